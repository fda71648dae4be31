// The Site Test's model: a timed test of a receiver and its antenna at one
// place, from the sentences and UBX values the page decodes to the figures of
// its report. Pure: no DOM and no window, so it also runs in a bare context.
// Loaded after satellites-model.js, whose createSatelliteModel reads the GSV
// and GSA sentences here as it does for the Satellites view, and whose signal
// table names the signals here too.
//
//   const test = createSiteTest({ minutes: 10, receiver: 'Simulated receiver' });
//   test.start({ cold: false, known: { lat: 48.1, lon: 11.5, height: 519 } })
//   test.feedSentence('$GNGGA,...')   every NMEA sentence as the decoder gets it
//   test.feedUbx(decodeUbx(frame))    NAV-PVT, NAV-SAT, NAV-SIG, NAV-DOP values
//   test.progress()   -> { seconds, durationSeconds, fixSeconds, fix3dPercent, finished, text }
//   test.stop()
//   test.summary()    -> every figure as plain values, and `texts` by report line
//   test.forEachEpoch(fn), test.forEachSignal(fn)   the kept rows, for the files
//
// Time is the receiver's. A sample is one UTC second that carries a GGA, RMC
// or NAV-PVT; at 5 or 10 Hz the last epoch of the second stands for it (a
// second is closed when a later one begins, or by `stop`). A second of the
// test with no epoch counts as a second without a fix. The date comes from
// RMC or NAV-PVT; a time of day that drops by more than 12 hours rolls over
// to the next day (a GGA-only receiver at midnight), one that rises by more
// than 12 hours without a date went back across midnight. Time that goes
// backwards starts a new segment: the seconds of each segment add up, never
// a negative duration. The test begins with the first second that starts
// after `start`, and ends after `minutes` (0: until stopped).
//
// Per second:
// - Fix: GGA quality 1 to 5 (the GN talker's over GP's over the others'),
//   else NAV-PVT's fix type 2 to 4 with gnssFixOK, else RMC status A. 2D
//   only when the receiver says so (NAV-PVT fix type 2, or GSA mode 2);
//   otherwise a fix is 3D.
// - Used satellites (seconds with a fix): NAV-SAT's used flags when it came
//   within the last 2 s, else the GSA's used set as the Satellites view
//   counts it (used and tracked) while GSV and GSA come, else the count of
//   GGA or NAV-PVT.
// - DOP (seconds with a fix): NAV-DOP, else GSA, else GGA's HDOP and
//   NAV-PVT's PDOP.
// - C/N0 per band: the mean of the band's four strongest signals used in the
//   fix (all tracked signals when the receiver says nothing of what it uses:
//   no GSA within 2 s and no NAV-SAT or NAV-SIG).
// - The sky: NAV-SAT (with NAV-SIG's signals) while it comes, else the GSV
//   sentences through the Satellites view's model.
//
// Over the test: medians and 95 % figures are nearest ranks (the
// ceil(p n / 100)-th smallest; a median of an even count is the lower of the
// two middle values) read from fixed-bin histograms (C/N0 in
// 0.01 dB-Hz, DOP in 0.01, band differences in 0.1 dB), so memory stays the
// same for any length.
// Positions and epochs are kept for the last 24 hours of seconds, signal rows
// for the last 2 hours (the report says when the table was cut).
//
// Rules are judged on the figures as the report shows them (C/N0 and fix
// percentages to 0.1, HDOP to 0.01, the blocked share in whole percent):
//   Good site: L1 C/N0 median 40 or more (grade Good or Excellent), blocked
//     at most 10 %, 3D fix at least 99 %, HDOP 95 % at most 1.5.
//   Poor site: L1 below 35, blocked above 25 %, 3D fix below 90 % or HDOP
//     95 % above 2.5.
//   Usable with limits: anything between. A figure the receiver did not give
//   (no C/N0, no satellite positions, no DOP) fails the Good rule only.

// Only the functions below are globals; the tables and helpers stay inside.
const { createSiteTest, siteTestThousands, siteTestDistanceText } = (() => {
    // The built-ins the per-sentence and per-second work reads, held here:
    // in a bare context (node:vm, where the tests and the benchmark run the
    // page's scripts) every read of a global goes through the context's
    // interceptor and costs more than the work itself.
    const { Math, Number, NaN, Infinity, Date } = globalThis;
    const BANDS = ['L1', 'L2', 'L5'];
    const SYSTEMS = ['GPS', 'GLONASS', 'Galileo', 'BeiDou', 'QZSS', 'NavIC', 'SBAS'];
    const SYSTEM_INDEX = new Map(SYSTEMS.map((name, index) => [name, index]));
    const EARTH_RADIUS_M = 6371008.8;
    const DAY = 86400;
    const EPOCHS_KEPT = DAY;                 // 24 hours of seconds
    const SIGNAL_SECONDS_KEPT = 7200;        // 2 hours of signal rows
    const MAX_SIGNAL_ROWS = 1500000;         // ~200 signals a second for 2 hours
    const MAX_DIFF_SATELLITES = 300;
    const ELEVATION_BINS = 9;                // 0-10°, ..., 80-90°
    const SKY_COLUMNS = 24;                  // 15° of azimuth
    const SKY_ROWS = 9;                      // 10° of elevation
    const SKY_FLOOR = 15;                    // the sky that counts begins here
    const DIRECTIONS = ['N', 'NE', 'E', 'SE', 'S', 'SW', 'W', 'NW'];
    const GRADES = [[45, 'Excellent'], [40, 'Good'], [35, 'Marginal'], [-Infinity, 'Poor']];

    // The Satellites view's signal table (satellites-model.js) as slots by
    // system (in SYSTEMS' order): band and band name as indexes, -1 for none;
    // the first band name of a system is its L1.
    const SIGNALS = (() => {
        // [system] -> { names, slots: [slot] }; slot 0 is "no ID", 1 + n the hex digit n.
        return SKY_SIGNAL_TABLE.map(([names, table]) => {
            const slots = [{ id: '', name: '', band: 0, bandName: 0 }];
            for (let n = 0; n < 16; n++) {
                const id = n.toString(16).toUpperCase();
                const known = table[n];
                if (n === 0) slots.push({ id, name: '', band: 0, bandName: 0 });
                else if (known) slots.push({ id, name: known[0], band: known[1] === null ? -1 : BANDS.indexOf(known[1]), bandName: known[2] === null ? -1 : names.indexOf(known[2]) });
                else slots.push({ id, name: 'signal ' + id, band: -1, bandName: -1 });
            }
            return { names, slots };
        });
    })();

    function signalSlot(id) {
        if (id === null || id === undefined || id === '') return 0;
        const n = parseInt(id, 16);
        return n >= 0 && n < 16 ? 1 + n : 0;
    }

    // ---- Texts ----
    function siteTestThousands(n) {
        const text = String(Math.round(Math.abs(n)));
        return (n < 0 && Math.round(n) !== 0 ? '-' : '') + text.replace(/\B(?=(\d{3})+(?!\d))/g, ',');
    }

    // Two decimals below 1 m, one below 100 m, whole metres above (judged on
    // the rounded figure: 0.996 reads "1.0 m").
    function siteTestDistanceText(metres) {
        if (typeof metres !== 'number' || !Number.isFinite(metres)) return '- m';
        if (Math.round(metres * 100) / 100 < 1) return metres.toFixed(2) + ' m';
        if (Math.round(metres * 10) / 10 < 100) return metres.toFixed(1) + ' m';
        return siteTestThousands(metres) + ' m';
    }

    const percentText = (value) => (value === null ? '-' : value.toFixed(1)) + ' %';
    const shown = (value, decimals) => Number(value.toFixed(decimals));

    function clockText(seconds) {
        const h = Math.floor(seconds / 3600);
        const m = Math.floor((seconds % 3600) / 60);
        const s = seconds % 60;
        const two = (v) => String(v).padStart(2, '0');
        return h > 0 ? h + ':' + two(m) + ':' + two(s) : m + ':' + two(s);
    }

    function signedText(value) {
        const text = Math.abs(value).toFixed(1);
        if (text === '0.0') return text;
        return (value < 0 ? '\u2212' : '+') + text;
    }

    function gradeOf(median) {
        const value = shown(median, 1);
        for (const [limit, grade] of GRADES) if (value >= limit) return grade;
        return 'Poor';
    }

    // ---- Histograms: counts in fixed bins, nearest-rank percentiles ----
    // Values from `low` to `high` in steps of 1 / scale; outside, the end bins.
    function createHistogram(low, high, scale) {
        const offset = Math.round(low * scale);
        const counts = new Uint32Array(Math.round(high * scale) - offset + 1);
        let n = 0;
        return {
            add(value) {
                let i = Math.round(value * scale) - offset;
                if (i < 0) i = 0;
                else if (i >= counts.length) i = counts.length - 1;
                counts[i]++;
                n++;
            },
            count: () => n,
            // The ceil(p n / 100)-th smallest value; null when empty.
            rank(percent) {
                if (n === 0) return null;
                const target = Math.max(1, Math.ceil((percent * n) / 100));
                let seen = 0;
                for (let i = 0; i < counts.length; i++) {
                    seen += counts[i];
                    if (seen >= target) return (i + offset) / scale;
                }
                return (counts.length - 1 + offset) / scale;
            },
        };
    }

    // Nearest rank of a sorted array.
    const rankOf = (sorted, percent) => sorted[Math.max(1, Math.ceil((percent * sorted.length) / 100)) - 1];

    // ---- Rows kept in rings of typed arrays that grow up to their limit ----
    function createColumns(columnTypes, initial, limit) {
        let capacity = initial;
        let start = 0;
        let size = 0;
        const columns = {};
        for (const [name, Type] of columnTypes) columns[name] = new Type(capacity);
        function grow() {
            const next = Math.min(limit, capacity * 2);
            for (const [name, Type] of columnTypes) {
                const old = columns[name];
                const fresh = new Type(next);
                // The rows from `start` to the end, then those before it.
                const first = Math.min(size, capacity - start);
                fresh.set(old.subarray(start, start + first), 0);
                if (size > first) fresh.set(old.subarray(0, size - first), first);
                columns[name] = fresh;
            }
            start = 0;
            capacity = next;
        }
        return {
            columns,
            // The index to write the next row at; the oldest row goes when full.
            push() {
                if (size === capacity && capacity < limit) grow();
                if (size === capacity) {
                    start = (start + 1) % capacity;
                    size--;
                    this.dropped++;
                }
                const at = (start + size) % capacity;
                size++;
                return at;
            },
            dropOldest() {
                start = (start + 1) % capacity;
                size--;
                this.dropped++;
            },
            oldest: () => start,
            size: () => size,
            at: (k) => (start + k) % capacity,
            dropped: 0,
        };
    }

    // ---- NMEA fields ----
    function hexValue(c) {
        if (c >= 48 && c <= 57) return c - 48;
        if (c >= 65 && c <= 70) return c - 55;
        if (c >= 97 && c <= 102) return c - 87;
        return -1;
    }

    function checksumOk(s, star) {
        if (star === -1) return true;
        const high = hexValue(s.charCodeAt(star + 1));
        const low = hexValue(s.charCodeAt(star + 2));
        if (high < 0 || low < 0) return false;
        let sum = 0;
        for (let i = 1; i < star; i++) sum ^= s.charCodeAt(i);
        return sum === high * 16 + low;
    }

    // "hhmmss(.sss)" as seconds of the day; NaN when malformed.
    function timeOfDay(text) {
        const m = /^(\d{2})(\d{2})(\d{2})(?:\.\d*)?$/.exec(text);
        if (!m) return NaN;
        const h = Number(m[1]);
        const min = Number(m[2]);
        const s = Number(m[3]);
        if (h > 23 || min > 59 || s > 60) return NaN;
        return h * 3600 + min * 60 + Math.min(s, 59);
    }

    // "ddmmyy" as days since 1970-01-01; NaN when malformed.
    function dayOfDate(text) {
        const m = /^(\d{2})(\d{2})(\d{2})$/.exec(text);
        if (!m) return NaN;
        const d = Number(m[1]);
        const mo = Number(m[2]);
        if (d < 1 || d > 31 || mo < 1 || mo > 12) return NaN;
        return Date.UTC(2000 + Number(m[3]), mo - 1, d) / 86400000;
    }

    // "ddmm.mmmm" / "dddmm.mmmm" and its hemisphere as degrees; NaN when malformed.
    function angle(text, hemisphere, digits, positive, negative, limit) {
        const match = (digits === 2 ? /^(\d{2})(\d{2}(?:\.\d*)?)$/ : /^(\d{3})(\d{2}(?:\.\d*)?)$/).exec(text);
        if (!match || (hemisphere !== positive && hemisphere !== negative)) return NaN;
        const minutes = Number(match[2]);
        const degrees = Number(match[1]) + minutes / 60;
        if (minutes >= 60 || degrees > limit) return NaN;
        return hemisphere === negative ? -degrees : degrees;
    }

    function numberField(text) {
        return /^[-+]?\d+(?:\.\d*)?$/.test(text ?? '') ? Number(text) : NaN;
    }

    function createSiteTest(options = {}) {
        const minutes = Number(options.minutes);
        const durationSeconds = Number.isFinite(minutes) && minutes > 0 ? Math.round(minutes * 60) : 0;
        const receiver = typeof options.receiver === 'string' ? options.receiver : null;

        const sky = createSatelliteModel();

        // ---- Receiver time ----
        let tick = 0;                // a monotonic count of receiver seconds seen
        let currentKey = null;       // relative day * 86400 + second of the day
        let currentDay = 0;          // relative day
        let lastTod = null;
        let dateOrigin = null;       // days since 1970 of relative day 0, once a date came

        // ---- What the current second has said so far ----
        const epoch = {
            has: false, ggaRank: 0, ggaQuality: -1, rmcFix: null, pvtFix: null, pvt2d: false, pvtQuality: -1,
            lat: NaN, lon: NaN, alt: NaN, count: -1, hdop: NaN, pdop: NaN,
        };
        function clearEpoch() {
            epoch.has = false;
            epoch.ggaRank = 0;
            epoch.ggaQuality = -1;
            epoch.rmcFix = null;
            epoch.pvtFix = null;
            epoch.pvt2d = false;
            epoch.pvtQuality = -1;
            epoch.lat = epoch.lon = epoch.alt = NaN;
            epoch.count = -1;
            epoch.hdop = epoch.pdop = NaN;
        }
        clearEpoch();

        // The latest of what comes without a time, with the tick it came at.
        let gsaTick = -Infinity;
        let navDop = null;
        let navDopTick = -Infinity;
        let navSat = null;
        let navSatTick = -Infinity;
        let navSig = null;
        let navSigTick = -Infinity;

        // ---- The test ----
        let state = 'idle';          // idle, waiting (for its first second), running, finished
        let cold = false;
        let known = null;
        let startKey = null;
        let seconds = 0;
        let segments = 0;
        let fix3d = 0;
        let fix2d = 0;
        let firstFix = null;
        let firstNoFix = null;
        let fixAfterLoss = null;
        let firstKey = null;
        let lastKey = null;
        let usedHist;
        let hdopHist;
        let pdopHist;
        let bandHist;
        let elevationHist;
        let cellHist;
        let cellTracked;
        let cellInView;
        let diffs;
        let epochs;
        let signals;
        let signalsCut;

        function resetFigures() {
            seconds = 0;
            segments = 0;
            fix3d = 0;
            fix2d = 0;
            firstFix = firstNoFix = fixAfterLoss = null;
            firstKey = lastKey = null;
            usedHist = createHistogram(0, 255, 1);
            hdopHist = createHistogram(0, 100, 100);
            pdopHist = createHistogram(0, 100, 100);
            bandHist = BANDS.map(() => createHistogram(0, 99, 100));
            elevationHist = BANDS.map(() => Array.from({ length: ELEVATION_BINS }, () => createHistogram(0, 99, 100)));
            cellHist = Array.from({ length: SKY_ROWS * SKY_COLUMNS }, () => createHistogram(0, 99, 10));
            cellTracked = new Uint32Array(SKY_ROWS * SKY_COLUMNS);
            cellInView = new Uint32Array(SKY_ROWS * SKY_COLUMNS);
            diffs = new Map();
            epochs = createColumns([
                ['key', Float64Array], ['fix', Uint8Array], ['quality', Int8Array], ['lat', Float64Array],
                ['lon', Float64Array], ['alt', Float64Array], ['used', Int16Array], ['tracked', Int16Array],
                ['hdop', Float32Array], ['pdop', Float32Array], ['vdop', Float32Array],
                ['L1', Float32Array], ['L2', Float32Array], ['L5', Float32Array],
            ], 4096, EPOCHS_KEPT);
            signals = createColumns([
                ['tick', Int32Array], ['key', Float64Array], ['system', Int8Array], ['number', Int16Array],
                ['slot', Int8Array], ['elevation', Int8Array], ['azimuth', Int16Array], ['cn0', Float32Array],
                ['used', Uint8Array],
            ], 16384, MAX_SIGNAL_ROWS);
            signalsCut = false;
        }
        resetFigures();

        // ---- Feeding ----
        // A time from a GGA (no date), an RMC or a NAV-PVT (with a date, or NaN).
        function takeTime(tod, day) {
            let relDay;
            if (!Number.isNaN(day)) {
                if (dateOrigin === null) dateOrigin = day - currentDay;
                relDay = day - dateOrigin;
            } else {
                relDay = currentDay;
                if (lastTod !== null) {
                    if (tod < lastTod - DAY / 2) relDay = currentDay + 1;
                    else if (tod > lastTod + DAY / 2) relDay = currentDay - 1;
                }
            }
            const key = relDay * DAY + tod;
            if (currentKey === null) {
                currentKey = key;
            } else if (key !== currentKey) {
                closeSecond(key);
                currentKey = key;
            }
            currentDay = relDay;
            lastTod = tod;
            epoch.has = true;
        }

        // The current second ends; `next` is the one that begins.
        function closeSecond(next) {
            const forward = next > currentKey;
            const gap = forward ? next - currentKey - 1 : 0;
            if (state === 'running') {
                sample(currentKey);
                if (gap > 0) emptySeconds(currentKey, gap);
                if (!forward && state === 'running') segments++;
            } else if (state === 'waiting') {
                state = 'running';
                segments = 1;
                startKey = next;
            }
            tick += forward ? 1 + gap : 1;
            clearEpoch();
            sky.expire(tick * 1000);
        }

        function feedSentence(sentence) {
            if (typeof sentence !== 'string' || sentence.length < 7 || sentence.charCodeAt(0) !== 36) return;
            // The type from its letters, without a string made for every sentence.
            const t3 = sentence.charCodeAt(3);
            const t4 = sentence.charCodeAt(4);
            const t5 = sentence.charCodeAt(5);
            if (t3 === 71 && t4 === 83 && (t5 === 86 || t5 === 65)) {   // GSV, GSA
                if (t5 === 65) gsaTick = tick;
                sky.feed(sentence, tick * 1000);
                return;
            }
            const isGga = t3 === 71 && t4 === 71 && t5 === 65;
            if (!isGga && !(t3 === 82 && t4 === 77 && t5 === 67)) return;   // GGA, RMC
            let end = sentence.indexOf('*');
            if (!checksumOk(sentence, end)) return;
            if (end === -1) end = sentence.length;
            const fields = sentence.slice(0, end).trimEnd().split(',');
            const tod = timeOfDay(fields[1] ?? '');
            if (Number.isNaN(tod)) return;
            if (isGga) {
                if (fields.length < 7) return;
                const quality = numberField(fields[6]);
                if (!Number.isInteger(quality) || quality < 0 || quality > 9) return;
                takeTime(tod, NaN);
                const talker = sentence.slice(1, 3);
                const rank = talker === 'GN' ? 3 : talker === 'GP' ? 2 : 1;
                if (rank < epoch.ggaRank) return;
                epoch.ggaRank = rank;
                epoch.ggaQuality = quality;
                epoch.lat = angle(fields[2], fields[3], 2, 'N', 'S', 90);
                epoch.lon = angle(fields[4], fields[5], 3, 'E', 'W', 180);
                epoch.alt = numberField(fields[9]);
                const count = numberField(fields[7]);
                epoch.count = Number.isInteger(count) ? count : -1;
                epoch.hdop = numberField(fields[8]);
            } else {
                const status = fields[2];
                if (status !== 'A' && status !== 'V') return;
                takeTime(tod, dayOfDate(fields[9] ?? ''));
                const mode = fields[12];
                epoch.rmcFix = status === 'A' && mode !== 'N';
            }
        }

        function feedUbx(value) {
            if (value === null || typeof value !== 'object' || typeof value.kind !== 'string') return;
            switch (value.kind) {
                case 'nav-pvt': {
                    const utc = value.utc;
                    if (!utc || !utc.timeValid) return;
                    const tod = utc.hour * 3600 + utc.minute * 60 + Math.min(utc.second, 59);
                    if (!(tod >= 0 && tod < DAY)) return;
                    const day = utc.dateValid ? Date.UTC(utc.year, utc.month - 1, utc.day) / 86400000 : NaN;
                    takeTime(tod, day);
                    const fixed = value.gnssFixOk && value.fixType >= 2 && value.fixType <= 4;
                    epoch.pvtFix = fixed;
                    epoch.pvt2d = value.fixType === 2;
                    epoch.pvtQuality = !fixed ? 0 : value.carrierSolution === 'fixed' ? 4
                        : value.carrierSolution === 'float' ? 5 : value.diffSoln ? 2 : 1;
                    if (epoch.ggaRank === 0) {
                        epoch.lat = value.latitude;
                        epoch.lon = value.longitude;
                        epoch.alt = value.heightMsl;
                        epoch.count = value.satellitesUsed;
                    }
                    epoch.pdop = value.pDop;
                    return;
                }
                case 'nav-sat':
                    navSat = value.satellites;
                    navSatTick = tick;
                    return;
                case 'nav-sig':
                    navSig = value.signals;
                    navSigTick = tick;
                    return;
                case 'nav-dop':
                    navDop = value;
                    navDopTick = tick;
            }
        }

        // ---- One second ----
        // The sky of this second, in columns reused every second (no object
        // per satellite or signal): satellite k has signals
        // satFirst[k] .. satFirst[k + 1] - 1. NaN stands for unknown
        // (elevation, azimuth, C/N0); a slot of -1 for a signal of no ID.
        let satCapacity = 0;
        let sigCapacity = 0;
        let satSystem;
        let satNumber;
        let satElevation;
        let satAzimuth;
        let satCn0;
        let satUsed;
        let satFirst;
        let rowStarts;               // NAV-SIG's rows by satellite while they are sorted
        let sigSlot;
        let sigBand;
        let sigBandName;
        let sigCn0;
        let sigUsed;
        let satCount = 0;
        let sigCount = 0;
        // A column of `length` that starts with what `old` held.
        function grownColumn(Type, old, length) {
            const fresh = new Type(length);
            if (old) fresh.set(old);
            return fresh;
        }
        function sizeSatellites(n) {
            if (n <= satCapacity) return;
            const next = Math.max(256, satCapacity * 2, n);
            const grown = (Type, old) => grownColumn(Type, old, next + (Type === Int32Array ? 1 : 0));
            satSystem = grown(Int8Array, satSystem);
            satNumber = grown(Int32Array, satNumber);
            satElevation = grown(Float64Array, satElevation);
            satAzimuth = grown(Float64Array, satAzimuth);
            satCn0 = grown(Float64Array, satCn0);
            satUsed = grown(Uint8Array, satUsed);
            satFirst = grown(Int32Array, satFirst);
            rowStarts = grown(Int32Array, rowStarts);
            satCapacity = next;
        }
        function sizeSignals(n) {
            if (n <= sigCapacity) return;
            const next = Math.max(1024, sigCapacity * 2, n);
            const grown = (Type, old) => grownColumn(Type, old, next);
            sigSlot = grown(Int8Array, sigSlot);
            sigBand = grown(Int8Array, sigBand);
            sigBandName = grown(Int8Array, sigBandName);
            sigCn0 = grown(Float64Array, sigCn0);
            sigUsed = grown(Uint8Array, sigUsed);
            sigCapacity = next;
        }
        sizeSatellites(256);
        sizeSignals(1024);

        const orNaN = (v) => (v === null || v === undefined ? NaN : v);

        function addSatellite(system, number, elevation, azimuth, cn0, used) {
            sizeSatellites(satCount + 1);
            const k = satCount++;
            satSystem[k] = system;
            satNumber[k] = number;
            satElevation[k] = orNaN(elevation);
            satAzimuth[k] = orNaN(azimuth);
            satCn0[k] = cn0 > 0 ? cn0 : NaN;
            satUsed[k] = used ? 1 : 0;
            satFirst[k] = sigCount;
            satFirst[k + 1] = sigCount;
            return k;
        }

        function addSignal(k, slot, system, cn0, used) {
            sizeSignals(sigCount + 1);
            const j = sigCount++;
            const info = slot < 0 ? null : SIGNALS[system].slots[slot];
            sigSlot[j] = slot;
            sigBand[j] = info === null ? -1 : info.band;
            sigBandName[j] = info === null ? -1 : info.bandName;
            sigCn0[j] = cn0 > 0 ? cn0 : NaN;
            sigUsed[j] = used ? 1 : 0;
            satFirst[k + 1] = sigCount;
        }

        // A signal ID's slot: one hex digit (or none) read without parsing a number.
        function slotOfId(id) {
            if (typeof id === 'string' && id.length === 1) {
                const c = id.charCodeAt(0);
                if (c >= 48 && c <= 57) return 1 + c - 48;
                if (c >= 65 && c <= 70) return 11 + c - 65;
                if (c >= 97 && c <= 102) return 11 + c - 97;
            }
            return signalSlot(id);
        }

        // NAV-SAT's satellites by key while its sky is read, and per NAV-SIG
        // row the satellite it goes with (-1: none), so that each satellite's
        // signals follow one another in NAV-SIG's order.
        const navSatIndex = new Map();
        let rowSatellite = new Int32Array(1024);
        let rowOrder = new Int32Array(1024);

        // NAV-SAT (with NAV-SIG's signals) while it comes; the Satellites
        // view's model of the GSV sentences otherwise. Fills the columns and
        // returns whether used is known and how many are used (-1: unknown).
        let skyUsedKnown = false;
        let skyUsedCount = -1;
        function skyNow() {
            satCount = 0;
            sigCount = 0;
            if (navSat !== null && navSatTick >= tick - 1) {
                navSatIndex.clear();
                let usedCount = 0;
                for (const s of navSat) {
                    if (s.used) usedCount++;
                    const system = SYSTEM_INDEX.get(s.system) ?? -1;
                    if (system < 0 || s.number === null) continue;
                    const k = addSatellite(system, s.number, s.elevation, s.azimuth, s.cno, s.used);
                    navSatIndex.set(system * 1000 + s.number, k);
                }
                // NAV-SIG's signals go with their satellites (a satellite of
                // NAV-SIG alone comes after NAV-SAT's, in NAV-SIG's order).
                const rows = navSig !== null && navSigTick >= tick - 1 ? navSig : null;
                const rowCount = rows === null ? 0 : rows.length;
                if (rowCount > rowSatellite.length) {
                    rowSatellite = new Int32Array(rowCount * 2);
                    rowOrder = new Int32Array(rowCount * 2);
                }
                for (let r = 0; r < rowCount; r++) {
                    const g = rows[r];
                    rowSatellite[r] = -1;
                    const system = SYSTEM_INDEX.get(g.system) ?? -1;
                    if (system < 0 || g.number === null) continue;
                    const key = system * 1000 + g.number;
                    let k = navSatIndex.get(key);
                    if (k === undefined) {
                        k = addSatellite(system, g.number, null, null, 0, false);
                        navSatIndex.set(key, k);
                    }
                    rowSatellite[r] = k;
                }
                // Rows by satellite (a counting sort, so each keeps its order).
                const sats = satCount;
                const starts = rowStarts;   // counts, then where each satellite's rows begin in rowOrder
                starts.fill(0, 0, sats + 1);
                for (let r = 0; r < rowCount; r++) if (rowSatellite[r] >= 0) starts[rowSatellite[r] + 1]++;
                for (let k = 0; k < sats; k++) starts[k + 1] += starts[k];
                for (let r = 0; r < rowCount; r++) {
                    const k = rowSatellite[r];
                    if (k >= 0) rowOrder[starts[k]++] = r;
                }
                // starts[k] now ends satellite k's rows; satellite 0's begin at 0.
                let rowAt = 0;
                for (let k = 0; k < sats; k++) {
                    const rowEnd = starts[k];
                    satFirst[k] = sigCount;
                    satFirst[k + 1] = sigCount;
                    if (rowEnd === rowAt) {
                        addSignal(k, 0, satSystem[k], satCn0[k], satUsed[k] === 1);
                        continue;
                    }
                    for (; rowAt < rowEnd; rowAt++) {
                        const g = rows[rowOrder[rowAt]];
                        addSignal(k, g.signal === null ? -1 : slotOfId(g.signal), satSystem[k], g.cno, g.used);
                    }
                }
                skyUsedKnown = true;
                skyUsedCount = usedCount;
                return;
            }
            const usedKnown = gsaTick >= tick - 2;
            const used = sky.forEachSatellite(takeSkySatellite);
            skyUsedKnown = usedKnown;
            skyUsedCount = usedKnown && satCount > 0 ? used : -1;
        }

        function takeSkySatellite(s, used) {
            let strongest = null;
            for (const g of s.signals) if (g.cn0 !== null && (strongest === null || g.cn0 > strongest)) strongest = g.cn0;
            const k = addSatellite(s.system, s.number, s.elevation, s.azimuth, strongest, used);
            for (const g of s.signals) addSignal(k, g.sigSlot, s.system, g.cn0, used);
        }

        // The four strongest C/N0 per band this second, strongest first.
        const topCn0 = BANDS.map(() => new Float64Array(4));
        const topCount = new Int32Array(BANDS.length);
        function noteStrongest(band, cn0) {
            const top = topCn0[band];
            let n = topCount[band];
            if (n === 4) {
                if (!(cn0 > top[3])) return;
                n = 3;
            } else {
                topCount[band] = n + 1;
            }
            let k = n;
            while (k > 0 && top[k - 1] < cn0) {
                top[k] = top[k - 1];
                k--;
            }
            top[k] = cn0;
        }

        const means = new Float64Array(BANDS.length);
        const noMeans = new Float64Array(BANDS.length).fill(NaN);

        function sample(key) {
            const e = epoch;
            let fix;
            let quality;
            if (e.ggaRank > 0) {
                fix = e.ggaQuality >= 1 && e.ggaQuality <= 5;
                quality = e.ggaQuality;
            } else if (e.pvtFix !== null) {
                fix = e.pvtFix;
                quality = e.pvtQuality;
            } else {
                fix = e.rmcFix === true;
                quality = -1;
            }
            let dim = 0;
            if (fix) {
                const gsaMode = gsaTick >= tick - 2 ? sky.fixNow().mode : null;
                dim = (e.pvtFix !== null ? e.pvt2d : gsaMode === '2D') ? 2 : 3;
            }
            const index = seconds;
            countSecond(key, dim);

            skyNow();
            const usedKnown = skyUsedKnown;
            const usedCount = skyUsedCount;
            let used = -1;
            let hdop = NaN;
            let pdop = NaN;
            let vdop = NaN;
            if (navDop !== null && navDopTick >= tick - 1) {
                hdop = navDop.hDop;
                pdop = navDop.pDop;
                vdop = navDop.vDop;
            } else if (gsaTick >= tick - 2) {
                const f = sky.fixNow();
                hdop = numberField(f.hdop);
                pdop = numberField(f.pdop);
                vdop = numberField(f.vdop);
            }
            if (Number.isNaN(hdop)) hdop = e.hdop;
            if (Number.isNaN(pdop)) pdop = e.pdop;
            if (fix) {
                used = usedCount >= 0 ? usedCount : e.count;
                if (used >= 0) usedHist.add(used);
                if (Number.isFinite(hdop)) hdopHist.add(hdop);
                if (Number.isFinite(pdop)) pdopHist.add(pdop);
            }

            // C/N0 by band, by elevation, by cell of the sky, band differences.
            topCount.fill(0);
            let tracked = 0;
            if (satCount > 0) dropOldSignals();
            for (let k = 0; k < satCount; k++) {
                if (satCn0[k] === satCn0[k]) tracked++;
                const el = satElevation[k];
                const az = satAzimuth[k];
                const from = satFirst[k];
                const to = satFirst[k + 1];
                const placed = el === el && az === az && el >= 0 && el <= 90;
                const elevationBin = Math.min(ELEVATION_BINS - 1, Math.floor(el / 10));
                if (placed) {
                    const cell = Math.min(SKY_ROWS - 1, Math.floor(el / 10)) * SKY_COLUMNS + Math.floor((az % 360) / 15);
                    if (el >= SKY_FLOOR) cellInView[cell]++;
                    let best = -Infinity;
                    for (let j = from; j < to; j++) if (sigCn0[j] > best) best = sigCn0[j];
                    if (best !== -Infinity) {
                        cellTracked[cell]++;
                        cellHist[cell].add(best);
                    }
                }
                for (let j = from; j < to; j++) {
                    const cn0 = sigCn0[j];
                    const band = sigBand[j];
                    if (cn0 !== cn0 || band < 0) continue;
                    if (!usedKnown || sigUsed[j] === 1) noteStrongest(band, cn0);
                    if (placed) elevationHist[band][elevationBin].add(cn0);
                }
                noteBandDiffs(k);
                keepSignals(k, key);
            }
            for (let b = 0; b < BANDS.length; b++) {
                means[b] = NaN;
                const n = topCount[b];
                if (n === 0) continue;
                const top = topCn0[b];
                let sum = 0;
                for (let k = 0; k < n; k++) sum += top[k];
                means[b] = sum / n;
                bandHist[b].add(means[b]);
            }
            const hasPosition = fix && Number.isFinite(e.lat) && Number.isFinite(e.lon);
            keepEpoch(key, dim, fix ? quality : quality === -1 ? -1 : 0, hasPosition ? e : null, used,
                satCount > 0 ? tracked : -1, hdop, pdop, vdop, means);
            noteFixOrder(index, fix);
        }

        function countSecond(key, dim) {
            if (firstKey === null) firstKey = key;
            lastKey = key;
            seconds++;
            if (dim === 3) fix3d++;
            else if (dim === 2) fix2d++;
            if (durationSeconds > 0 && seconds >= durationSeconds) state = 'finished';
        }

        function noteFixOrder(index, fix) {
            if (fix && firstFix === null) firstFix = index;
            if (!fix && firstNoFix === null) firstNoFix = index;
            if (fix && firstNoFix !== null && fixAfterLoss === null) fixAfterLoss = index;
        }

        // `gap` seconds after `key` that had no epoch: no fix.
        function emptySeconds(key, gap) {
            let n = gap;
            if (durationSeconds > 0) n = Math.min(n, durationSeconds - seconds);
            if (n <= 0) return;
            const kept = Math.min(n, EPOCHS_KEPT);
            if (firstNoFix === null) firstNoFix = seconds;
            seconds += n;
            lastKey = key + n;
            for (let k = n - kept + 1; k <= n; k++) keepEpoch(key + k, 0, -1, null, -1, -1, NaN, NaN, NaN, noMeans);
            if (durationSeconds > 0 && seconds >= durationSeconds) state = 'finished';
        }

        function keepEpoch(key, dim, quality, position, used, tracked, hdop, pdop, vdop, bandMeans) {
            const at = epochs.push();
            const c = epochs.columns;
            c.key[at] = key;
            c.fix[at] = dim;
            c.quality[at] = quality;
            c.lat[at] = position ? position.lat : NaN;
            c.lon[at] = position ? position.lon : NaN;
            c.alt[at] = position ? position.alt : NaN;
            c.used[at] = used;
            c.tracked[at] = tracked;
            c.hdop[at] = hdop;
            c.pdop[at] = pdop;
            c.vdop[at] = vdop;
            c.L1[at] = bandMeans[0];
            c.L2[at] = bandMeans[1];
            c.L5[at] = bandMeans[2];
        }

        // Signal rows older than 2 hours of seconds go.
        function dropOldSignals() {
            const oldestKept = tick - SIGNAL_SECONDS_KEPT;
            const ticks = signals.columns.tick;
            while (signals.size() > 0 && ticks[signals.oldest()] <= oldestKept) {
                signals.dropOldest();
                signalsCut = true;
            }
        }

        function keepSignals(k, key) {
            const c = signals.columns;
            const elevation = satElevation[k];
            const azimuth = satAzimuth[k];
            for (let j = satFirst[k]; j < satFirst[k + 1]; j++) {
                const before = signals.dropped;
                const at = signals.push();
                if (signals.dropped !== before) signalsCut = true;
                c.tick[at] = tick;
                c.key[at] = key;
                c.system[at] = satSystem[k];
                c.number[at] = satNumber[k];
                c.slot[at] = sigSlot[j];
                c.elevation[at] = elevation !== elevation ? -128 : elevation;
                c.azimuth[at] = azimuth !== azimuth ? -1 : azimuth;
                c.cn0[at] = sigCn0[j];
                c.used[at] = sigUsed[j];
            }
        }

        // Per satellite and band name beside its L1: the difference of the
        // satellite's mean C/N0 there and on its L1, this second.
        const nameSum = new Float64Array(8);
        const nameCount = new Int32Array(8);
        function noteBandDiffs(k) {
            const system = satSystem[k];
            const names = SIGNALS[system].names.length;
            for (let b = 0; b < names; b++) {
                nameSum[b] = 0;
                nameCount[b] = 0;
            }
            for (let j = satFirst[k]; j < satFirst[k + 1]; j++) {
                const cn0 = sigCn0[j];
                const name = sigBandName[j];
                if (cn0 !== cn0 || name < 0) continue;
                nameSum[name] += cn0;
                nameCount[name]++;
            }
            if (nameCount[0] === 0) return;
            const l1 = nameSum[0] / nameCount[0];
            const key = system * 1000 + satNumber[k];
            for (let b = 1; b < names; b++) {
                if (nameCount[b] === 0) continue;
                let entry = diffs.get(key);
                if (entry === undefined) {
                    if (diffs.size >= MAX_DIFF_SATELLITES) return;
                    entry = { system, bands: new Array(names).fill(null) };
                    diffs.set(key, entry);
                }
                let hist = entry.bands[b];
                if (hist === null) {
                    hist = createHistogram(-50, 50, 10);
                    entry.bands[b] = hist;
                }
                hist.add(nameSum[b] / nameCount[b] - l1);
            }
        }

        // ---- Control ----
        function start({ cold: coldStart = false, known: knownPosition = null } = {}) {
            resetFigures();
            cold = coldStart === true;
            known = null;
            if (knownPosition && Number.isFinite(knownPosition.lat) && Number.isFinite(knownPosition.lon)) {
                known = {
                    lat: knownPosition.lat, lon: knownPosition.lon,
                    height: Number.isFinite(knownPosition.height) ? knownPosition.height : null,
                };
            }
            startKey = null;
            // A second already begun belongs to before the test.
            if (currentKey === null) {
                state = 'running';
                segments = 1;
            } else {
                state = 'waiting';
            }
        }

        function stop() {
            if (state === 'running' && epoch.has && currentKey !== null) sample(currentKey);
            if (state === 'running' || state === 'waiting') state = 'finished';
        }

        function reset() {
            sky.reset();
            tick = 0;
            currentKey = null;
            currentDay = 0;
            lastTod = null;
            dateOrigin = null;
            clearEpoch();
            gsaTick = navDopTick = navSatTick = navSigTick = -Infinity;
            navDop = navSat = navSig = null;
            state = 'idle';
            resetFigures();
        }

        // ---- Reading ----
        // The last key written and its text: rows of one second share it.
        let textKey = null;
        let textOrigin = null;
        let textValue = null;
        function utcText(key) {
            if (key === null) return null;
            if (key === textKey && dateOrigin === textOrigin) return textValue;
            textKey = key;
            textOrigin = dateOrigin;
            textValue = utcTextOf(key);
            return textValue;
        }

        function utcTextOf(key) {
            const tod = ((key % DAY) + DAY) % DAY;
            const two = (v) => String(v).padStart(2, '0');
            const time = two(Math.floor(tod / 3600)) + ':' + two(Math.floor((tod % 3600) / 60)) + ':' + two(tod % 60);
            if (dateOrigin === null) return time + 'Z';
            const date = new Date((dateOrigin + Math.floor(key / DAY)) * 86400000).toISOString().slice(0, 10);
            return date + 'T' + time + 'Z';
        }

        function progress() {
            const fixSeconds = fix3d + fix2d;
            const fix3dPercent = seconds > 0 ? (100 * fix3d) / seconds : null;
            const text = clockText(seconds) + (durationSeconds > 0 ? ' of ' + clockText(durationSeconds) : '') +
                ' · ' + siteTestThousands(fixSeconds) + ' s with a fix · 3D fix ' +
                (fix3dPercent === null ? '-' : fix3dPercent.toFixed(1) + ' %');
            return { seconds, durationSeconds, fixSeconds, fix3dPercent, running: state === 'running' || state === 'waiting', finished: state === 'finished', text };
        }

        function positionFigures(center, height) {
            const c = epochs.columns;
            const cosLat = Math.cos((center.lat * Math.PI) / 180);
            const rad = Math.PI / 180;
            // Typed columns sized for every kept epoch, sorted natively.
            const all = epochs.size();
            let distances = new Float64Array(all);
            let verticals = new Float64Array(all);
            let count = 0;
            let verticalCount = 0;
            let squares = 0;
            let east = 0;
            let north = 0;
            for (let k = 0; k < all; k++) {
                const i = epochs.at(k);
                if (Number.isNaN(c.lat[i])) continue;
                let dLon = c.lon[i] - center.lon;
                if (dLon > 180) dLon -= 360;
                else if (dLon < -180) dLon += 360;
                const e = EARTH_RADIUS_M * cosLat * dLon * rad;
                const n = EARTH_RADIUS_M * (c.lat[i] - center.lat) * rad;
                const d = Math.hypot(e, n);
                distances[count++] = d;
                squares += d * d;
                east += e;
                north += n;
                if (height !== null && Number.isFinite(c.alt[i])) verticals[verticalCount++] = Math.abs(c.alt[i] - height);
            }
            if (count === 0) return null;
            distances = distances.subarray(0, count).sort();
            verticals = verticals.subarray(0, verticalCount).sort();
            return {
                n: distances.length,
                cep50: rankOf(distances, 50),
                cep95: rankOf(distances, 95),
                drms2: 2 * Math.sqrt(squares / distances.length),
                vertical50: verticals.length ? rankOf(verticals, 50) : null,
                vertical95: verticals.length ? rankOf(verticals, 95) : null,
                meanEast: east / distances.length,
                meanNorth: north / distances.length,
            };
        }

        function meanPosition() {
            const c = epochs.columns;
            let x = 0;
            let y = 0;
            let z = 0;
            let altSum = 0;
            let altCount = 0;
            let n = 0;
            for (let k = 0; k < epochs.size(); k++) {
                const i = epochs.at(k);
                if (Number.isNaN(c.lat[i])) continue;
                const phi = c.lat[i] * Math.PI / 180;
                const lambda = c.lon[i] * Math.PI / 180;
                x += Math.cos(phi) * Math.cos(lambda);
                y += Math.cos(phi) * Math.sin(lambda);
                z += Math.sin(phi);
                n++;
                if (Number.isFinite(c.alt[i])) {
                    altSum += c.alt[i];
                    altCount++;
                }
            }
            if (n === 0) return null;
            return {
                lat: Math.atan2(z, Math.hypot(x, y)) * 180 / Math.PI,
                lon: Math.atan2(y, x) * 180 / Math.PI,
                height: altCount ? altSum / altCount : null,
            };
        }

        function positionText(f, withOffset) {
            let text = 'CEP50 ' + siteTestDistanceText(f.cep50) + ' · CEP95 ' + siteTestDistanceText(f.cep95) +
                ' · 2DRMS ' + siteTestDistanceText(f.drms2);
            if (f.vertical50 !== null) {
                text += ' · vertical 50 % ' + siteTestDistanceText(f.vertical50) + ' · 95 % ' + siteTestDistanceText(f.vertical95);
            }
            if (withOffset) text += ' · mean ' + siteTestDistanceText(f.offset) + ' towards ' + f.bearing + '°';
            return text + (withOffset ? ' (against the known position)' : ' (around the mean position)');
        }

        function skyFigures() {
            const cells = [];
            const rowArea = (row) => {
                const low = Math.max(SKY_FLOOR, row * 10);
                const high = (row + 1) * 10;
                return high <= low ? 0 : (Math.sin(high * Math.PI / 180) - Math.sin(low * Math.PI / 180)) / SKY_COLUMNS;
            };
            const skyArea = 1 - Math.sin(SKY_FLOOR * Math.PI / 180);
            let crossed = 0;
            let blocked = 0;
            const byDirection = DIRECTIONS.map(() => ({ area: 0, low: 90, high: 0 }));
            for (let row = 0; row < SKY_ROWS; row++) {
                for (let col = 0; col < SKY_COLUMNS; col++) {
                    const i = row * SKY_COLUMNS + col;
                    const inView = cellInView[i] > 0;
                    const isBlocked = inView && cellTracked[i] === 0;
                    if (!inView && cellTracked[i] === 0) continue;
                    cells.push({
                        azimuth: col * 15, elevation: row * 10,
                        median: cellHist[i].rank(50), blocked: isBlocked,
                    });
                    if (inView) crossed += rowArea(row);
                    if (isBlocked) {
                        const area = rowArea(row);
                        blocked += area;
                        const d = byDirection[Math.floor(((col * 15 + 7.5 + 22.5) % 360) / 45)];
                        d.area += area;
                        d.low = Math.min(d.low, Math.max(SKY_FLOOR, row * 10));
                        d.high = Math.max(d.high, (row + 1) * 10);
                    }
                }
            }
            let most = null;
            if (blocked > 0) {
                let best = 0;
                for (let d = 1; d < DIRECTIONS.length; d++) if (byDirection[d].area > byDirection[best].area) best = d;
                most = { direction: DIRECTIONS[best], from: byDirection[best].low, to: byDirection[best].high };
            }
            return {
                cells,
                crossedPercent: crossed > 0 ? (100 * crossed) / skyArea : (cells.length ? 0 : null),
                blockedPercent: crossed > 0 ? (100 * blocked) / crossed : null,
                most,
            };
        }

        function summary() {
            const fixSeconds = fix3d + fix2d;
            const pct = (n) => (seconds > 0 ? (100 * n) / seconds : null);
            const fix3dPercent = pct(fix3d);
            const fix2dPercent = pct(fix2d);
            const noFixPercent = pct(seconds - fixSeconds);

            let ttffSeconds = null;
            let ttffFrom = 'none';
            if (cold) {
                if (fixAfterLoss !== null) {
                    ttffSeconds = fixAfterLoss;
                    ttffFrom = 'cold start';
                } else if (firstFix !== null && firstNoFix === null) {
                    ttffFrom = 'held';
                }
            } else if (firstFix === 0) {
                ttffFrom = 'held';
            } else if (firstFix !== null) {
                ttffSeconds = firstFix;
                ttffFrom = 'start';
            }

            const usedFig = usedHist.count() ? { min: usedHist.rank(0), median: usedHist.rank(50), max: usedHist.rank(100) } : null;
            const hdop = hdopHist.count() ? { median: hdopHist.rank(50), p95: hdopHist.rank(95) } : null;
            const pdop = pdopHist.count() ? { median: pdopHist.rank(50), p95: pdopHist.rank(95) } : null;

            const cn0 = [];
            for (let b = 0; b < BANDS.length; b++) {
                const median = bandHist[b].rank(50);
                if (median !== null) cn0.push({ band: BANDS[b], median, grade: gradeOf(median) });
            }

            const bandDiffs = [];
            for (let system = 0; system < SYSTEMS.length; system++) {
                const names = SIGNALS[system].names;
                for (let b = 1; b < names.length; b++) {
                    const medians = [];
                    for (const entry of diffs.values()) {
                        if (entry.system !== system) continue;
                        const hist = entry.bands[b];
                        if (hist) medians.push(hist.rank(50));
                    }
                    if (medians.length === 0) continue;
                    medians.sort((p, q) => p - q);
                    bandDiffs.push({ system: SYSTEMS[system], band: names[b], reference: names[0], median: rankOf(medians, 50), satellites: medians.length });
                }
            }

            const elevation = [];
            for (let b = 0; b < BANDS.length; b++) {
                const medians = elevationHist[b].map((h) => h.rank(50));
                if (medians.some((m) => m !== null)) elevation.push({ band: BANDS[b], medians });
            }

            const skyFig = skyFigures();

            const mean = meanPosition();
            let position = null;
            let positionKnown = null;
            if (mean !== null) {
                position = { mean, ...positionFigures(mean, mean.height) };
                if (known !== null) {
                    const f = positionFigures(known, known.height);
                    const offset = Math.hypot(f.meanEast, f.meanNorth);
                    let bearing = Math.round((Math.atan2(f.meanEast, f.meanNorth) * 180) / Math.PI);
                    if (bearing < 0) bearing += 360;
                    if (bearing === 360) bearing = 0;
                    positionKnown = { known, ...f, offset, bearing };
                }
            }

            // The verdict.
            const reasons = [];
            let poor = false;
            let good = true;
            const l1 = cn0.find((c) => c.band === 'L1');
            function rule(value, failsGood, failsPoor, text, goodLimit, poorLimit) {
                if (value === null) {
                    good = false;
                    reasons.push(text);
                } else if (failsPoor) {
                    poor = true;
                    good = false;
                    reasons.push(text + poorLimit);
                } else if (failsGood) {
                    good = false;
                    reasons.push(text + goodLimit);
                }
            }
            if (l1) {
                const v = shown(l1.median, 1);
                rule(v, v < 40, v < 35, 'L1 C/N0 median ' + v.toFixed(1) + ' dB-Hz: ', 'below 40', 'below 35');
            } else {
                rule(null, true, false, 'L1 C/N0: not reported');
            }
            if (skyFig.blockedPercent !== null) {
                const v = Math.round(skyFig.blockedPercent);
                rule(v, v > 10, v > 25, 'Blocked ' + v + ' % of the sky crossed: ', 'above 10 %', 'above 25 %');
            } else {
                rule(null, true, false, 'Blocked sky: no satellite positions reported');
            }
            if (fix3dPercent !== null) {
                const v = shown(fix3dPercent, 1);
                rule(v, v < 99, v < 90, '3D fix ' + v.toFixed(1) + ' % of the time: ', 'below 99 %', 'below 90 %');
            } else {
                rule(null, true, false, '3D fix: no second tested');
            }
            if (hdop !== null) {
                const v = shown(hdop.p95, 2);
                rule(v, v > 1.5, v > 2.5, 'HDOP 95 % ' + v.toFixed(2) + ': ', 'above 1.5', 'above 2.5');
            } else {
                rule(null, true, false, 'HDOP: not reported');
            }
            const verdict = poor ? 'Poor site' : good ? 'Good site' : 'Usable with limits';

            const signalsFrom = signals.size() > 0 ? utcText(signals.columns.key[signals.oldest()]) : null;

            const texts = {
                'report-ttff': ttffFrom === 'cold start' ? 'Time to first fix ' + siteTestThousands(ttffSeconds) + ' s after the cold start'
                    : ttffFrom === 'start' ? 'Time to first fix ' + siteTestThousands(ttffSeconds) + ' s from the start of the test'
                        : ttffFrom === 'held' ? 'Fix held from the start'
                            : 'No fix in ' + siteTestThousands(seconds) + ' s',
                'report-availability': '3D fix ' + percentText(fix3dPercent) + ' · 2D ' + percentText(fix2dPercent) +
                    ' · no fix ' + percentText(noFixPercent) + ' of ' + siteTestThousands(seconds) + ' s',
                'report-used': usedFig ? 'Satellites used: min ' + usedFig.min + ' · median ' + usedFig.median + ' · max ' + usedFig.max
                    : 'Satellites used: -',
                'report-dop': 'HDOP median ' + (hdop ? hdop.median.toFixed(2) + ' · 95 % ' + hdop.p95.toFixed(2) : '- · 95 % -') +
                    ' · PDOP median ' + (pdop ? pdop.median.toFixed(2) + ' · 95 % ' + pdop.p95.toFixed(2) : '- · 95 % -'),
                'report-cn0': cn0.length ? cn0.map((c) => c.band + ' ' + c.median.toFixed(1) + ' dB-Hz ' + c.grade).join(' · ') : 'No C/N0 reported',
                'report-band-diff': bandDiffs.map((d) => d.system + ' ' + d.band + ' \u2212 ' + d.reference + ' ' +
                    signedText(d.median) + ' dB (' + d.satellites + ')').join(' · '),
                'report-sky-coverage': skyFig.crossedPercent === null ? 'No satellite positions reported'
                    : 'Satellites crossed ' + Math.round(skyFig.crossedPercent) + ' % of the sky above 15° · ' +
                    (skyFig.most === null ? 'none of it blocked'
                        : Math.round(skyFig.blockedPercent) + ' % of that blocked, most in ' + skyFig.most.direction + ' ' +
                        skyFig.most.from + '–' + skyFig.most.to + '°'),
                'report-position': position ? positionText(position, false) : 'No position: no second with a fix',
                'report-position-known': positionKnown ? positionText(positionKnown, true) : '',
                'report-verdict': verdict,
                'report-reasons': reasons.slice(),
                'report-rules': 'Good site: L1 C/N0 median 40 dB-Hz or more, at most 10 % of the sky crossed blocked, ' +
                    '3D fix at least 99 % of the time, HDOP 95 % at most 1.5. Poor site: L1 C/N0 median below 35 dB-Hz, ' +
                    'more than 25 % blocked, 3D fix below 90 % or HDOP 95 % above 2.5. Anything between is usable with limits.',
                'report-sky-note': 'A test shorter than a few hours maps only the part of the sky that the satellites crossed.',
                'report-signals-cut': signalsCut ? 'The signal table holds the last 2 hours, from ' + signalsFrom + '.' : '',
            };

            return {
                receiver,
                cold,
                known,
                startUtc: utcText(firstKey),
                endUtc: utcText(lastKey),
                dateKnown: dateOrigin !== null,
                seconds,
                segments,
                durationSeconds,
                finished: state === 'finished',
                fixSeconds,
                fix3dSeconds: fix3d,
                fix2dSeconds: fix2d,
                fix3dPercent,
                fix2dPercent,
                noFixPercent,
                ttffSeconds,
                ttffFrom,
                used: usedFig,
                hdop,
                pdop,
                cn0,
                bandDiffs,
                elevation,
                sky: skyFig,
                position,
                positionKnown,
                verdict,
                reasons,
                epochsKept: epochs.size(),
                signalRowsKept: signals.size(),
                signalsCut,
                signalsFromUtc: signalsFrom,
                texts,
            };
        }

        // The kept epochs, oldest first: fn({ utc, fix: 'none' | '2d' | '3d',
        // quality (null: unknown), lat, lon, alt (null without a position),
        // used, tracked (null: unknown), hdop, pdop, vdop, bands: { L1, L2, L5 } (null: none) }).
        function forEachEpoch(fn) {
            const c = epochs.columns;
            const value = (v) => (Number.isFinite(v) ? v : null);
            for (let k = 0; k < epochs.size(); k++) {
                const i = epochs.at(k);
                fn({
                    utc: utcText(c.key[i]),
                    fix: c.fix[i] === 3 ? '3d' : c.fix[i] === 2 ? '2d' : 'none',
                    quality: c.quality[i] < 0 ? null : c.quality[i],
                    lat: value(c.lat[i]), lon: value(c.lon[i]), alt: value(c.alt[i]),
                    used: c.used[i] < 0 ? null : c.used[i],
                    tracked: c.tracked[i] < 0 ? null : c.tracked[i],
                    hdop: value(c.hdop[i]), pdop: value(c.pdop[i]), vdop: value(c.vdop[i]),
                    bands: { L1: value(c.L1[i]), L2: value(c.L2[i]), L5: value(c.L5[i]) },
                });
            }
        }

        // The kept signal rows, oldest first: fn({ utc, system, number, signal
        // (its name, else its ID, else ''), band ('L1', 'L2', 'L5' or ''),
        // elevation, azimuth, cn0 (null: unknown), used }).
        function forEachSignal(fn) {
            const c = signals.columns;
            for (let k = 0; k < signals.size(); k++) {
                const i = signals.at(k);
                const system = c.system[i];
                const slot = c.slot[i];
                const info = slot < 0 ? null : SIGNALS[system].slots[slot];
                fn({
                    utc: utcText(c.key[i]),
                    system: SYSTEMS[system],
                    number: c.number[i],
                    signal: info === null ? '' : info.name || info.id,
                    band: info === null || info.band < 0 ? '' : BANDS[info.band],
                    elevation: c.elevation[i] === -128 ? null : c.elevation[i],
                    azimuth: c.azimuth[i] < 0 ? null : c.azimuth[i],
                    cn0: Number.isFinite(c.cn0[i]) ? c.cn0[i] : null,
                    used: c.used[i] === 1,
                });
            }
        }

        return { feedSentence, feedUbx, start, stop, reset, progress, summary, forEachEpoch, forEachSignal };
    }

    return { createSiteTest, siteTestThousands, siteTestDistanceText };
})();
