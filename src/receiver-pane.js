// The Receiver pane in the Satellites view: who the receiver is, where it
// is and how well it knows it, the health of its antenna and RF front end,
// and the RTCM base station and messages it receives. A pure model (frames
// and sentences in, one text per line out; no DOM, so it also runs in a
// bare context) and a thin view drawn through the frame scheduler.
//
//   const model = createReceiverModel();
//   model.reset(connectedAt)                       at each connect
//   model.feedSentence('$GPTXT,...*xx', now)       -> true: a line changed
//   model.feedSentence(sentence, now, 'TXT')       the same, its type known
//   model.feedFrame(frameBytes, now)               -> true: a line changed
//   model.feedFrame(frameBytes, now, decoded)      the same, decodeUbx's value known
//   model.takeJammingBaseline(now)                 the button
//   model.texts(now)    -> { identity, position, accuracy, solution, antenna,
//                            jamming, agc, noise, base, messages }, each a
//                            text, or null while nothing fed that line
//   model.identity()    -> { model, firmware, protocol (a number or null),
//                            family ('ublox', 'mtk', 'pair', 'pqtm' or null) }
//   model.identityRevision() -> a count that changes whenever the identity does
//
// Loaded after ubx-decode.js and rtcm-decode.js, whose decoders it uses, and
// after page-shared.js (the NMEA checksum).

// ---- Receiver pane: model ----
const { createReceiverModel } = (() => {
    // NAV-PVT takes over from GGA, RMC and GST while its last one is this
    // fresh, as in the metrics.
    const PVT_FRESH_MS = 2000;
    // The jamming indicator's baseline: the median of the first minute after
    // the connect; the button takes the median of the last minute.
    const JAMMING_BASELINE_MS = 60000;
    const JAMMING_SAMPLES = 1200;      // at most this many values kept for either median
    // An RTCM message type counts as stopped after more than this many of
    // its own intervals without one, and never before STOPPED_AT_LEAST_MS.
    const STOPPED_INTERVALS = 3;
    const STOPPED_AT_LEAST_MS = 5000;
    const RTCM_INTERVALS = 8;          // a type's interval: the median of its last intervals
    const RTCM_TYPES_SHOWN = 24;       // more types than a station sends: the rest are counted
    // Below walking pace a receiver's heading of motion is noise.
    const COURSE_LEAST_SPEED = 0.5;    // m/s

    // A receiver's own text with every character outside printable ASCII
    // replaced (it is shown as text, never as markup, in any case).
    function printable(text) {
        return text.replace(/[^\x20-\x7E]/g, '\uFFFD');
    }

    // The fields of an NMEA sentence without "$" and the checksum; null
    // for a sentence whose checksum fails.
    function fields(sentence) {
        if (nmeaChecksum(sentence) === CHECKSUM_BAD) return null;
        const star = sentence.indexOf('*');
        return sentence.slice(1, star === -1 ? sentence.length : star).split(',');
    }

    // "5221.2722" and "N" -> 52.35453667; null when either is not one.
    function nmeaDegrees(value, hemisphere) {
        if (!/^\d{3,5}(\.\d+)?$/.test(value ?? '')) return null;
        const dot = value.indexOf('.');
        const whole = dot === -1 ? value.length : dot;
        const degrees = parseInt(value.slice(0, whole - 2), 10) + parseFloat(value.slice(whole - 2)) / 60;
        if (hemisphere === 'N' || hemisphere === 'E') return degrees;
        if (hemisphere === 'S' || hemisphere === 'W') return -degrees;
        return null;
    }

    function number(value) {
        if (value === undefined || value.trim() === '') return null;
        const n = Number(value);
        return Number.isFinite(n) ? n : null;
    }

    const oneDecimal = (value) => (Math.round(value * 10) / 10).toFixed(1);
    // Centimetres where a receiver knows its place that well (RTK).
    const accuracyMetres = (value) => (value < 0.095 ? value.toFixed(2) : oneDecimal(value));

    function latLonText(latitude, longitude, decimals) {
        return `${Math.abs(latitude).toFixed(decimals)}° ${latitude < 0 ? 'S' : 'N'} `
            + `${Math.abs(longitude).toFixed(decimals)}° ${longitude < 0 ? 'W' : 'E'}`;
    }

    // WGS 84, for the distance to the base station.
    const WGS84_A = 6378137;
    const WGS84_E2 = (1 / 298.257223563) * (2 - 1 / 298.257223563);

    function geodeticToEcef(latitude, longitude, height) {
        const lat = latitude * Math.PI / 180;
        const lon = longitude * Math.PI / 180;
        const n = WGS84_A / Math.sqrt(1 - WGS84_E2 * Math.sin(lat) ** 2);
        return {
            x: (n + height) * Math.cos(lat) * Math.cos(lon),
            y: (n + height) * Math.cos(lat) * Math.sin(lon),
            z: (n * (1 - WGS84_E2) + height) * Math.sin(lat),
        };
    }

    function distanceText(metres) {
        if (metres < 10) return `${oneDecimal(metres)} m`;
        if (metres < 1000) return `${Math.round(metres)} m`;
        if (metres < 100000) return `${oneDecimal(metres / 1000)} km`;
        return `${Math.round(metres / 1000)} km`;
    }

    // 1 -> "1", 0.2 -> "0.2", 0.98 -> "1", 2.54 -> "2.5", 12.4 -> "12".
    function rateText(perSecond) {
        if (perSecond >= 10) return String(Math.round(perSecond));
        if (perSecond >= 0.95) return String(Number(perSecond.toFixed(1)));
        return String(Number(perSecond.toPrecision(1)));
    }

    function median(values) {
        if (values.length === 0) return null;
        const sorted = values.slice().sort((a, b) => a - b);
        const middle = sorted.length >> 1;
        return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
    }

    const medianText = (value) => (Number.isInteger(value) ? String(value) : value.toFixed(1));

    // Solution names by NAV-PVT and by GGA's quality field.
    function pvtSolution(pvt) {
        if (!pvt.gnssFixOk || pvt.fixType === 0 || pvt.fixType === 5) return 'No fix';
        if (pvt.fixType === 1) return 'Dead reckoning';
        if (pvt.carrierSolution === 'fixed') return 'RTK fixed';
        if (pvt.carrierSolution === 'float') return 'RTK float';
        if (pvt.diffSoln) return 'DGNSS';
        return 'GNSS';
    }

    const GGA_SOLUTIONS = {
        0: 'No fix', 1: 'GNSS', 2: 'DGNSS', 3: 'GNSS', 4: 'RTK fixed', 5: 'RTK float', 6: 'Dead reckoning', 7: 'No fix', 8: 'GNSS',
    };

    const ANTENNA_TEXTS = {
        OK: 'Antenna OK',
        OPEN: 'Antenna open circuit',
        SHORT: 'Antenna short circuit',
        INIT: 'Antenna status unknown',
        DONTKNOW: 'Antenna status unknown',
    };

    // u-blox boot text ($GxTXT): "MOD=NEO-M8N-0", "FWVER=SPG 3.01",
    // "PROTVER=18.00" (or with a space, as older firmware writes them),
    // "HW UBX-M8030 00080000", "ROM CORE 3.01 (107888)" (older firmware adds
    // its build date).
    const TXT_KEYED = /^(MOD|FWVER|PROTVER)[= ]\s*(.*\S)/;
    const TXT_HARDWARE = /^HW\s+(\S+)/;
    const TXT_ROM = /^ROM CORE\s+(.*?)(\s+[A-Z][a-z]{2}\s+\d{1,2}\s+\d{4}(\s+[\d:]+)?)?\s*$/;
    const TXT_ANTENNA = /ANTSTATUS=([A-Z]+)|^ANTENNA\s+(OK|OPEN|SHORT)\b/;
    // A Quectel module's name at the start of its version: "LC29H", "LG69T".
    const QUECTEL_MODULE = /^[A-Z]{2}\d{2}[A-Z]/;

    // UBX messages this pane reads, by (class << 8 | id).
    const UBX_READ = new Set([0x0107, 0x0A04, 0x0A38, 0x0A09]);

    function createReceiverModel() {
        let connectedAt = null;
        let identity;
        let identityRevision = 0;
        let pvt;                   // the last NAV-PVT: { at, ... } (position only with a fix)
        let pvtPosition;
        let nmeaPosition;          // { latitude, longitude, heightMsl, heightEllipsoid } from GGA or RMC
        let course;                // from RMC, degrees or null
        let ggaSeen;
        let ggaSolution;
        let gst;
        let antenna;
        let rf;                    // { jamming, agc, noise } of the first RF block
        let firstMinute;           // jamming values of the first minute after the connect
        let lastMinute;            // [{ at, value }] of the last minute
        let manualBaseline;
        let base;
        let rtcmTypes;             // number -> { last, intervals, satellites }

        function reset(now = null) {
            connectedAt = now;
            identity = null;
            identityRevision++;
            pvt = null;
            pvtPosition = null;
            nmeaPosition = null;
            course = null;
            ggaSeen = false;
            ggaSolution = null;
            gst = null;
            antenna = null;
            rf = null;
            firstMinute = [];
            lastMinute = [];
            manualBaseline = null;
            base = null;
            rtcmTypes = new Map();
        }
        reset();

        // Identity.
        function ubloxIdentity() {
            if (identity === null || identity.style !== 'u-blox') {
                identity = { style: 'u-blox', module: null, chip: null, hardware: null, software: null, firmware: null, protocol: null };
            }
            return identity;
        }

        function noteText(text) {
            const antennaMatch = TXT_ANTENNA.exec(text);
            if (antennaMatch) {
                const state = antennaMatch[1] ?? antennaMatch[2];
                if (ANTENNA_TEXTS[state]) antenna = ANTENNA_TEXTS[state];
                return true;
            }
            const keyed = TXT_KEYED.exec(text);
            if (keyed) {
                const id = ubloxIdentity();
                const value = printable(keyed[2]);
                if (keyed[1] === 'MOD') id.module = value;
                else if (keyed[1] === 'FWVER') id.firmware = value;
                else id.protocol = value;
                identityRevision++;
                return true;
            }
            const hardware = TXT_HARDWARE.exec(text);
            if (hardware) {
                ubloxIdentity().chip = printable(hardware[1]);
                identityRevision++;
                return true;
            }
            const rom = TXT_ROM.exec(text);
            if (rom && rom[1] !== '') {
                ubloxIdentity().software = printable(rom[1]);
                identityRevision++;
                return true;
            }
            return false;
        }

        function identityParts() {
            if (identity === null) return null;
            if (identity.style !== 'u-blox') {
                return { model: identity.model, firmware: identity.firmware, firmwareLabel: '', protocol: null, family: identity.family };
            }
            const id = identity;
            const model = 'u-blox' + (id.module ? ' ' + id.module : id.chip ? ' ' + id.chip : id.hardware ? ' HW ' + id.hardware : '');
            return { model, firmware: id.firmware ?? id.software, firmwareLabel: 'FW ', protocol: id.protocol, family: 'ublox' };
        }

        function identityText() {
            const parts = identityParts();
            if (parts === null) return null;
            const texts = [];
            if (parts.model) texts.push(parts.model);
            if (parts.firmware) texts.push(parts.firmwareLabel + parts.firmware);
            if (parts.protocol) texts.push('PROTVER ' + parts.protocol);
            return texts.length ? texts.join(' · ') : null;
        }

        function publicIdentity() {
            const parts = identityParts();
            if (parts === null) return { model: null, firmware: null, protocol: null, family: null };
            const protocol = parts.protocol === null ? NaN : parseFloat(parts.protocol);
            return {
                model: parts.model ?? null, firmware: parts.firmware ?? null, protocol: Number.isFinite(protocol) ? protocol : null,
                family: parts.family,
            };
        }

        // Sentences.
        // $PMTK705,AXN_2.51_3339_19071200,0000,QUECTEL-L70,*xx: release,
        // build ID, model.
        // $PQTMVERNO,LC29HDANR11A03S_RSA,2023/05/24,18:01:45*xx: version,
        // date and time of the build.
        // $PAIR021,AG3352Q_V2.5.0.AG3352_20230420,S,N,...*xx: the firmware,
        // which begins with the chip's name.
        function feedProprietary(f) {
            const name = f[0];
            if (name === 'PMTK705') {
                const release = printable(f[1] ?? '').trim();
                const model = printable(f[3] ?? '').trim();
                if (release === '' && model === '') return false;
                identity = { style: 'plain', model: model || null, firmware: release || null, family: 'mtk' };
                identityRevision++;
                return true;
            }
            if (name === 'PQTMVERNO') {
                const version = printable(f[1] ?? '').trim();
                if (version === '' || version === 'ERROR' || version === 'OK') return false;
                const module = QUECTEL_MODULE.exec(version);
                const built = [f[2], f[3]].map((v) => printable(v ?? '').trim()).filter((v) => v !== '').join(' ');
                identity = {
                    style: 'plain',
                    model: 'Quectel' + (module ? ' ' + module[0] : ''),
                    firmware: version + (built ? ` (${built})` : ''),
                    family: 'pqtm',
                };
                identityRevision++;
                return true;
            }
            if (name === 'PAIR021') {
                const firmware = printable(f[1] ?? '').trim();
                if (firmware === '') return false;
                const chip = firmware.split('_')[0];
                identity = { style: 'plain', model: chip && chip !== firmware ? chip : null, firmware, family: 'pair' };
                identityRevision++;
                return true;
            }
            return false;
        }

        // `type`, when the caller has it: the sentence's three characters
        // after "$" and the talker.
        function feedSentence(sentence, now, type) {
            if (sentence.length < 7 || sentence[0] !== '$') return false;
            if (sentence[1] === 'P') {
                if (!(sentence.startsWith('$PMTK705,') || sentence.startsWith('$PQTMVERNO,') || sentence.startsWith('$PAIR021,'))) return false;
                const f = fields(sentence);
                return f !== null && feedProprietary(f);
            }
            if (type === undefined) type = sentence.slice(3, 6);
            if (type !== 'GGA' && type !== 'RMC' && type !== 'GST' && type !== 'TXT') return false;
            const f = fields(sentence);
            if (f === null) return false;
            if (type === 'TXT') return f.length >= 5 && noteText(f.slice(4).join(','));
            if (type === 'GGA') {
                const quality = number(f[6]);
                if (quality === null) return false;
                ggaSeen = true;
                ggaSolution = GGA_SOLUTIONS[quality] ?? 'GNSS';
                const latitude = nmeaDegrees(f[2], f[3]);
                const longitude = nmeaDegrees(f[4], f[5]);
                if (quality !== 0 && latitude !== null && longitude !== null) {
                    const heightMsl = number(f[9]);
                    const separation = number(f[11]);
                    nmeaPosition = {
                        latitude, longitude, heightMsl,
                        heightEllipsoid: heightMsl === null ? null : heightMsl + (separation ?? 0),
                    };
                }
                return true;
            }
            if (type === 'RMC') {
                if (f[2] !== 'A') return false;
                const latitude = nmeaDegrees(f[3], f[4]);
                const longitude = nmeaDegrees(f[5], f[6]);
                course = number(f[8]);
                // The position from RMC only where no GGA gives it with its height.
                if (!ggaSeen && latitude !== null && longitude !== null) {
                    nmeaPosition = { latitude, longitude, heightMsl: null, heightEllipsoid: null };
                }
                return true;
            }
            // GST: time, RMS, the error ellipse's axes and orientation, then
            // the standard deviations of latitude, longitude and altitude (m).
            const sigmas = [number(f[6]), number(f[7]), number(f[8])];
            if (sigmas.every((s) => s === null)) return false;
            gst = sigmas;
            return true;
        }

        // Frames.
        function noteRf(block, now) {
            if (ANTENNA_TEXTS[block.antennaStatus]) antenna = ANTENNA_TEXTS[block.antennaStatus];
            rf = { jamming: block.jamming, agc: block.agcCount, noise: block.noisePerMs };
            if (connectedAt === null) connectedAt = now;
            if (now - connectedAt < JAMMING_BASELINE_MS && firstMinute.length < JAMMING_SAMPLES) firstMinute.push(block.jamming);
            lastMinute.push({ at: now, value: block.jamming });
            let drop = 0;
            while (drop < lastMinute.length && (lastMinute[drop].at <= now - JAMMING_BASELINE_MS || lastMinute.length - drop > JAMMING_SAMPLES)) drop++;
            if (drop) lastMinute.splice(0, drop);
        }

        // `decoded`, when the caller has it: decodeUbx(bytes).
        function feedUbx(bytes, now, decoded) {
            if (bytes.length < 8 || !UBX_READ.has((bytes[2] << 8) | bytes[3])) return false;
            const value = decoded === undefined ? decodeUbx(bytes) : decoded;
            if (value === null || value.malformed) return false;
            if (value.kind === 'nav-pvt') {
                pvt = { at: now, value };
                const fixed = value.gnssFixOk && value.fixType >= 2 && value.fixType <= 4;
                if (fixed) pvtPosition = value;
                return true;
            }
            if (value.kind === 'mon-ver') {
                identity = {
                    style: 'u-blox', module: value.module, chip: null, hardware: value.hardware || null,
                    software: value.software || null, firmware: value.firmware, protocol: value.protocol,
                };
                identityRevision++;
                return true;
            }
            if (value.blocks.length === 0) return false;
            noteRf(value.blocks[0], now);
            // The antenna's state is the worst any RF block reports.
            for (const block of value.blocks) {
                if (block.antennaStatus === 'SHORT' || block.antennaStatus === 'OPEN') antenna = ANTENNA_TEXTS[block.antennaStatus];
            }
            return true;
        }

        function feedRtcm(bytes, now) {
            const length = ((bytes[1] & 0x03) << 8) | bytes[2];
            if (length < 2 || bytes.length !== length + 6) return false;
            const type = (bytes[3] << 4) | (bytes[4] >> 4);
            let entry = rtcmTypes.get(type);
            if (entry === undefined) {
                entry = { last: now, intervals: [], satellites: null };
                rtcmTypes.set(type, entry);
            } else {
                entry.intervals.push(now - entry.last);
                if (entry.intervals.length > RTCM_INTERVALS) entry.intervals.shift();
                entry.last = now;
            }
            if (type === 1005 || type === 1006 || (type >= 1071 && type <= 1137)) {
                const value = decodeRtcm(bytes);
                if (value !== null && !value.malformed) {
                    if (value.kind === 'rtcm-station') base = value;
                    else if (value.kind === 'rtcm-msm') entry.satellites = value.satellites;
                }
            }
            return true;
        }

        function feedFrame(bytes, now, decoded) {
            if (!bytes || bytes.length < 6) return false;
            if (bytes[0] === 0xB5) return feedUbx(bytes, now, decoded);
            if (bytes[0] === 0xD3) return feedRtcm(bytes, now);
            return false;
        }

        function takeJammingBaseline(now) {
            const values = lastMinute.filter((sample) => sample.at > now - JAMMING_BASELINE_MS).map((sample) => sample.value);
            if (values.length === 0) return false;
            manualBaseline = median(values);
            return true;
        }

        // Texts.
        function currentPosition(now) {
            const pvtFresh = pvt !== null && now - pvt.at <= PVT_FRESH_MS;
            if (pvtPosition !== null && (pvtFresh || nmeaPosition === null)) {
                return {
                    latitude: pvtPosition.latitude,
                    longitude: pvtPosition.longitude,
                    heightMsl: pvtPosition.heightMsl,
                    heightEllipsoid: pvtPosition.heightEllipsoid,
                    course: pvtPosition.groundSpeed >= COURSE_LEAST_SPEED ? pvtPosition.headingOfMotion : null,
                };
            }
            if (nmeaPosition !== null) return { ...nmeaPosition, course };
            return null;
        }

        function positionText(position) {
            if (position === null) return null;
            const texts = [latLonText(position.latitude, position.longitude, 7)];
            if (position.heightMsl !== null) {
                texts.push(`${oneDecimal(Math.abs(position.heightMsl))} m ${position.heightMsl < 0 ? 'below' : 'above'} MSL`);
            }
            if (position.course !== null) texts.push(`course ${oneDecimal(position.course)}°`);
            return texts.join(' · ');
        }

        function accuracyText(now) {
            const pvtFixed = pvt !== null && pvt.value.gnssFixOk && pvt.value.fixType >= 1 && pvt.value.fixType <= 4;
            const pvtFresh = pvt !== null && now - pvt.at <= PVT_FRESH_MS;
            if (pvtFixed && (pvtFresh || gst === null)) {
                return `±${accuracyMetres(pvt.value.horizontalAccuracy)} m horizontal · ±${accuracyMetres(pvt.value.verticalAccuracy)} m vertical (receiver's estimate)`;
            }
            if (gst !== null) {
                const texts = [];
                ['lat', 'lon', 'alt'].forEach((name, k) => {
                    if (gst[k] !== null) texts.push(`σ ${name} ${accuracyMetres(gst[k])} m`);
                });
                return texts.join(' · ') + ' (GST)';
            }
            return null;
        }

        function solutionText(now) {
            const pvtFresh = pvt !== null && now - pvt.at <= PVT_FRESH_MS;
            if (pvt !== null && (pvtFresh || ggaSolution === null)) return pvtSolution(pvt.value);
            return ggaSolution;
        }

        function baseText(position) {
            if (base === null) return null;
            const texts = [`Base station ${base.stationId}`, latLonText(base.latitude, base.longitude, 4), `${oneDecimal(base.height)} m`];
            if (position !== null) {
                const height = position.heightEllipsoid ?? position.heightMsl ?? 0;
                const here = geodeticToEcef(position.latitude, position.longitude, height);
                const metres = Math.hypot(here.x - base.ecef.x, here.y - base.ecef.y, here.z - base.ecef.z);
                texts.push(`${distanceText(metres)} away`);
            }
            return texts.join(' · ');
        }

        function messagesText(now) {
            if (rtcmTypes.size === 0) return null;
            const texts = [];
            const types = [...rtcmTypes.keys()].sort((a, b) => a - b);
            for (const type of types.slice(0, RTCM_TYPES_SHOWN)) {
                const entry = rtcmTypes.get(type);
                const age = Math.max(0, now - entry.last);
                const interval = median(entry.intervals);
                if (interval === null) {
                    texts.push(`${type} once, ${Math.floor(age / 1000)} s ago`);
                } else if (age > STOPPED_INTERVALS * interval && age >= STOPPED_AT_LEAST_MS) {
                    texts.push(`${type} stopped ${Math.floor(age / 1000)} s ago`);
                } else {
                    const sats = entry.satellites === null ? '' : ` (${entry.satellites} ${entry.satellites === 1 ? 'sat' : 'sats'})`;
                    texts.push(interval > 0 ? `${type} ${rateText(1000 / interval)}/s${sats}` : `${type}${sats}`);
                }
            }
            if (types.length > RTCM_TYPES_SHOWN) texts.push(`${types.length - RTCM_TYPES_SHOWN} more types`);
            return texts.join(' · ');
        }

        function jammingText() {
            if (rf === null) return null;
            const baseline = manualBaseline ?? median(firstMinute);
            return `Jamming indicator ${rf.jamming} of 255` + (baseline === null ? '' : ` · baseline ${medianText(baseline)}`);
        }

        function texts(now) {
            const position = currentPosition(now);
            return {
                identity: identityText(),
                position: positionText(position),
                accuracy: accuracyText(now),
                solution: solutionText(now),
                antenna,
                jamming: jammingText(),
                agc: rf === null ? null : `AGC ${Math.round(rf.agc * 100 / 8191)} %`,
                noise: rf === null ? null : `Noise ${rf.noise} per ms`,
                base: baseText(position),
                messages: messagesText(now),
            };
        }

        // True while a line's text changes with time alone (the RTCM
        // messages' ages).
        const ticking = () => rtcmTypes.size > 0;

        return {
            reset, feedSentence, feedFrame, takeJammingBaseline, texts, identity: publicIdentity,
            identityRevision: () => identityRevision, ticking,
        };
    }

    return { createReceiverModel };
})();

// ---- Receiver pane: view ----
const RECEIVER_STYLE = `
    /* Under the table, in the middle column; the sky and the plots over
       time take both rows. */
    .sat-view {
        grid-template-rows: minmax(min-content, 1fr) min-content;
    }

    .sat-view > .sat-sky-pane {
        grid-column: 1;
        grid-row: 1 / span 2;
    }

    .sat-view > .sat-time-pane {
        grid-column: 3;
        grid-row: 1 / span 2;
    }

    .sat-view > .sat-table-pane {
        grid-column: 2;
        grid-row: 1;
    }

    .sat-view > .receiver-pane {
        grid-column: 2;
        grid-row: 2;
        gap: 2px;
    }

    @media (max-width: 1100px) {
        .sat-view {
            grid-template-rows: minmax(min-content, 1fr) minmax(min-content, 1fr);
        }

        .sat-view > .sat-sky-pane {
            grid-column: 1;
            grid-row: 1;
        }

        .sat-view > .sat-time-pane {
            grid-column: 1;
            grid-row: 2;
        }

        .sat-view > .sat-table-pane {
            grid-column: 2;
            grid-row: 1;
        }
    }

    .receiver-line {
        font-size: 12px;
        font-weight: 600;
        color: #1f2937;
        font-variant-numeric: tabular-nums;
        overflow-wrap: anywhere;
    }

    .receiver-line[hidden] {
        display: none;
    }

    .receiver-empty {
        color: #6b7280;
        font-weight: 400;
    }
`;

{
    const sheet = new CSSStyleSheet();
    sheet.replaceSync(RECEIVER_STYLE);
    document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
}

// The lines in the order shown: [element id, the model's text].
const RECEIVER_LINES = [
    ['receiver-identity', 'identity'], ['pvt-position', 'position'], ['pvt-accuracy', 'accuracy'], ['pvt-solution', 'solution'],
    ['rf-antenna', 'antenna'], ['rf-jamming', 'jamming'], ['rf-agc', 'agc'], ['rf-noise', 'noise'],
    ['rtcm-base', 'base'], ['rtcm-messages', 'messages'],
];

function buildReceiverPane(view) {
    const pane = htmlElement('div', { id: 'receiver-pane', className: 'sat-pane receiver-pane' });
    const head = htmlElement('div', { className: 'sat-pane-head' }, pane);
    htmlElement('h2', { textContent: 'Receiver' }, head);
    const baselineButton = htmlElement('button', { id: 'rfBaselineBtn', type: 'button', className: 'sat-open-btn', textContent: 'New Baseline', hidden: true }, head);
    baselineButton.title = 'Take the median jamming indicator of the last 60 s as the baseline';
    const empty = htmlElement('div', { className: 'receiver-line receiver-empty', textContent: 'Nothing received from the receiver yet' }, pane);
    const lines = {};
    for (const [id, key] of RECEIVER_LINES) lines[key] = htmlElement('div', { id, className: 'receiver-line', hidden: true }, pane);
    view.insertBefore(pane, view.querySelector('.sat-time-pane'));
    return { pane, baselineButton, empty, lines };
}

const receiverView = buildReceiverPane(satellitesView.view);
const receiverModel = createReceiverModel();

// The connection the model was last fed under (link-health.js makes a new
// record at each connect): the first data of a new connection starts the
// pane afresh; after a disconnect it keeps what it shows.
let receiverConnection = null;
let receiverTimer = null;
let receiverIdentitySeen = 0;       // the model's identity revision last told to the command menu

function receiverConnectionCheck() {
    if (typeof linkHealth === 'undefined' || linkHealth === receiverConnection) return;
    receiverConnection = linkHealth;
    receiverModel.reset(linkHealth === null ? pageClock() : linkHealth.connected);
}

// Once a second while connected and a line's text changes with time.
function receiverSecond() {
    receiverTimer = null;
    if (typeof linkHealthTimer !== 'undefined' && linkHealthTimer === null) return;
    if (satellitesOpen) markForFrame(receiverDrawing);
    receiverTimer = setTimeout(receiverSecond, 1000);
}

// A connect starts the pane afresh: nothing of the last receiver stays.
function startReceiverPane() {
    receiverConnectionCheck();
    receiverChanged();
}

function receiverChanged() {
    if (satellitesOpen) markForFrame(receiverDrawing);
    if (receiverModel.identityRevision() !== receiverIdentitySeen) {
        receiverIdentitySeen = receiverModel.identityRevision();
        // The command menu takes the receiver's family from its identity.
        if (typeof receiverIdentityChanged === 'function') receiverIdentityChanged();
    }
    if (receiverTimer === null && receiverModel.ticking()) receiverTimer = setTimeout(receiverSecond, 1000);
}

// Every sentence the decoder gets, with its type (the three characters
// after "$" and the talker) and the page clock when it came.
function noteReceiverSentence(sentence, type = sentence.slice(3, 6), now = pageClock()) {
    try {
        receiverConnectionCheck();
        if (receiverModel.feedSentence(sentence, now, type)) receiverChanged();
    } catch (error) {
        console.error('Could not read line for the Receiver pane:', sentence, error);
    }
}

// Every binary frame found (binary-frames.js), as its record, with the
// value the page decoded from it (decodeUbx; undefined: not decoded) and
// the page clock when it came.
function noteReceiverFrame(frame, decoded, now = pageClock()) {
    try {
        receiverConnectionCheck();
        if (receiverModel.feedFrame(frame.data, now, decoded)) receiverChanged();
    } catch (error) {
        console.error('Could not read frame for the Receiver pane:', frame.name, error);
    }
}

// What the receiver said of itself, for the command menu: its model,
// firmware, protocol version (a number or null) and family (null until it
// said who it is).
function receiverIdentity() {
    return receiverModel.identity();
}

const receiverDrawing = {
    write() {
        const texts = receiverModel.texts(pageClock());
        let any = false;
        for (const [, key] of RECEIVER_LINES) {
            const element = receiverView.lines[key];
            const text = texts[key];
            element.hidden = text === null;
            if (text !== null) {
                setText(element, text);
                any = true;
            }
        }
        receiverView.empty.hidden = any;
        receiverView.baselineButton.hidden = texts.jamming === null;
    },
};

satellitesView.button.addEventListener('click', () => {
    if (satellitesOpen) markForFrame(receiverDrawing);
});

receiverView.baselineButton.addEventListener('click', () => {
    if (receiverModel.takeJammingBaseline(pageClock())) markForFrame(receiverDrawing);
});
