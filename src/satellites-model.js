// The Satellites view's model: every satellite by system and signal from GSV
// sentences and UBX NAV-SAT / NAV-SIG, what the fix uses from GSA, NAV-SAT
// and NAV-SIG, the fix mode and DOPs from GSA or NAV-PVT and NAV-DOP. Pure:
// sentences and decoded values in, plain data out, no DOM and no window, so
// it also runs in a bare context.
//
//   const model = createSatelliteModel();
//   model.feed('$GPGSV,1,1,01,10,45,120,42,7*xx', now)   -> true: redraw
//   model.feedUbx(decodeUbx(frame.data), now)           -> true: redraw
//   model.snapshot()                                     -> what the view draws
//   satelliteSummaryTexts(model.snapshot())              -> the summary's texts
//
// The page feeds it every sentence its decoder gets, calls `reset` at each
// connect and `expire` only while connected (after a disconnect the view
// keeps its last state). `snapshot` returns the same object until something
// changes, so a frame with nothing new costs nothing.
//
// Identity. A satellite is its system and its number; a signal is a satellite
// and the GSV's signal ID, one hex digit in the field after the last group
// (no such field, an empty one, or ID 0, "all signals": the signal is not
// named, and counts as L1). The talker gives the system: GP GPS, GL GLONASS,
// GA Galileo, GB and BD BeiDou, GQ and QZ QZSS, GI NavIC; under GP and GN
// the number does (1-32 GPS, 33-64 and 120-158 SBAS, 65-96 GLONASS, 193-202
// QZSS, 301-336 Galileo, 401-463 BeiDou; GP falls back to GPS, under GN
// other numbers are left out). The number held is the system's own (GPS PRN,
// SBAS PRN 120-158, GLONASS slot 1-32, Galileo 1-36, BeiDou 1-63, QZSS
// 1-10, NavIC 1-14): NMEA's extended numbers (GLONASS 65-96, SBAS 33-64,
// QZSS 193-202, Galileo 301-336, BeiDou 401-463) are converted, so GSA "7",
// GSV "07", GSV "65" under GL and UBX's gnssId/svId pairs name one satellite
// each, shown without leading zeros. Like the chart, a number field that is
// not one to three digits is line noise and left out, and at most
// MAX_SKY_SATELLITES satellites are held.
//
// Bands. L1: L1, E1, B1 and G1, and every signal not named. L5: L5, E5a,
// B2a, and the wide E5 and B2a+b signals centred near them. L2: every signal
// between those two: GPS and QZSS L2, GLONASS G2, Galileo E5b and E6, BeiDou
// B2I, B2b and B3, QZSS L6. A signal ID that no table below names ("signal
// C") and NavIC's S band belong to no band and leave the band figures alone.
// A band's mean takes its tracked signals (C/N0 above 0). The band
// difference is each system's own: for every band of the system beside its
// L1 (by the system's names: Galileo E5a, E5b, E6, ...), the mean over its
// satellites that have both of the satellite's mean C/N0 there less its mean
// on L1.
//
// Leaving. A GSV cycle is messages 1 to n of one talker and signal ID in
// order; when it completes, every signal of that talker and signal ID that it
// did not list leaves. A cut-off cycle (a message missing, repeated or out of
// order) removes nothing. 10 s without any GSV of a talker and signal ID
// removes its signals (`expire`, also run by every GSV and GSA). A satellite
// leaves with its last signal.
//
// Used. A GSA (fields 3-14 the numbers used, 2 the fix mode, 15-17 PDOP,
// HDOP, VDOP) replaces the used set of its system: field 18's system when
// present (1 GPS, 2 GLONASS, 3 Galileo, 4 BeiDou, 5 QZSS, 6 NavIC), else the
// talker's. For GPS (talker GP, or system 1) each number's range says its
// system as in a GSV, and the GSA replaces the GPS and SBAS sets and the set
// of every other system it lists; under GN without field 18 it replaces the
// set of every system it lists. A satellite counts as used only while it is
// tracked: one of its signals has a C/N0 above 0.
//
// UBX. A NAV-SIG lists every signal tracked, by its NMEA signal ID
// (ubxSignalToNmea): it replaces the signals of the satellites it lists, and
// like a whole GSV cycle, its next one removes the signals it no longer
// lists (a GSV without signal IDs then gives such a satellite no signal of
// its own). A NAV-SAT sets elevation, azimuth and used for every satellite it
// lists, and gives a satellite that no NAV-SIG or GSV feeds one signal of
// unknown kind (band L1). Used comes from GSA, NAV-SAT svUsed or NAV-SIG
// prUsed, whichever came last for that satellite. A GLONASS satellite whose
// slot is not known yet counts as tracked but has no row. NAV-PVT gives the
// fix mode and NAV-DOP the DOPs; while either came in the last 2 s, GSA
// leaves that part of the fix alone, so the summary does not flip between
// sources. The snapshot names each part's source ('GSA' or 'UBX').

// Signal names, bands and band names by system (GPS, GLONASS, Galileo,
// BeiDou, QZSS, NavIC, SBAS: SKY_SYSTEMS' order below) and NMEA signal ID:
// [band names, { ID: [name, band, band name] }]. A band name is the system's
// own name of the frequency a signal is sent on (Galileo E5b and E6 are both
// in band L2); the first of each system's names is its L1; a band of null is
// none (NavIC's S band). The one table of signals: the Satellites view's
// model and the Site Test's model each build their own slots from it.
const SKY_SIGNAL_TABLE = (() => {
    const gps = [['L1', 'L2', 'L5'], {
        1: ['L1 C/A', 'L1', 'L1'], 2: ['L1 P(Y)', 'L1', 'L1'], 3: ['L1 M', 'L1', 'L1'], 4: ['L2 P(Y)', 'L2', 'L2'],
        5: ['L2C-M', 'L2', 'L2'], 6: ['L2C-L', 'L2', 'L2'], 7: ['L5-I', 'L5', 'L5'], 8: ['L5-Q', 'L5', 'L5'],
    }];
    const systems = [
        gps,
        [['G1', 'G2'], { 1: ['L1 OF', 'L1', 'G1'], 2: ['L1 SF', 'L1', 'G1'], 3: ['L2 OF', 'L2', 'G2'], 4: ['L2 SF', 'L2', 'G2'] }],
        [['E1', 'E5b', 'E6', 'E5a', 'E5'], {
            1: ['E5a', 'L5', 'E5a'], 2: ['E5b', 'L2', 'E5b'], 3: ['E5', 'L5', 'E5'], 4: ['E6-A', 'L2', 'E6'],
            5: ['E6-BC', 'L2', 'E6'], 6: ['E1-A', 'L1', 'E1'], 7: ['E1', 'L1', 'E1'],
        }],
        [['B1', 'B2I', 'B2b', 'B3', 'B2a', 'B2a+b'], {
            1: ['B1I', 'L1', 'B1'], 2: ['B1Q', 'L1', 'B1'], 3: ['B1C', 'L1', 'B1'], 4: ['B1A', 'L1', 'B1'],
            5: ['B2a', 'L5', 'B2a'], 6: ['B2b', 'L2', 'B2b'], 7: ['B2a+b', 'L5', 'B2a+b'], 8: ['B3I', 'L2', 'B3'],
            9: ['B3Q', 'L2', 'B3'], 10: ['B3A', 'L2', 'B3'], 11: ['B2I', 'L2', 'B2I'], 12: ['B2Q', 'L2', 'B2I'],
        }],
        [['L1', 'L2', 'L5'], {
            1: ['L1 C/A', 'L1', 'L1'], 5: ['L2C', 'L2', 'L2'], 6: ['L2C', 'L2', 'L2'], 7: ['L5', 'L5', 'L5'], 8: ['L5', 'L5', 'L5'],
        }],
        [['L1', 'L5'], {
            1: ['L5-SPS', 'L5', 'L5'], 2: ['S-SPS', null, null], 3: ['L5-RS', 'L5', 'L5'], 4: ['S-RS', null, null],
            5: ['L1-SPS', 'L1', 'L1'],
        }],
        gps,   // SBAS satellites come with the GPS signal IDs
    ];
    return Object.freeze(systems.map(([names, table]) => Object.freeze([Object.freeze(names.slice()), Object.freeze({ ...table })])));
})();

// Only the two functions below are globals (with the signal table above); the
// other tables and helpers stay inside.
const { createSatelliteModel, satelliteSummaryTexts } = (() => {
    // The built-ins the per-sentence and per-second work reads, held here:
    // in a bare context (node:vm, where the tests and the benchmark run the
    // page's scripts) every read of a global goes through the context's
    // interceptor and costs more than the work itself.
    const { Math, Number, NaN, Infinity, parseInt } = globalThis;
    const MAX_SKY_SATELLITES = 300;
    const SKY_SYSTEMS = ['GPS', 'GLONASS', 'Galileo', 'BeiDou', 'QZSS', 'NavIC', 'SBAS'];
    const SKY_BANDS = ['L1', 'L2', 'L5'];

    // The signal table's slots by system (in SKY_SYSTEMS' order).
    const SKY_SIGNALS = (() => {
        // [system] -> { names: its band names, slots: [slot] }; slot 0 is "no
        // ID", slot 1 + n the hex digit n. ID 0 ("all signals") says no more
        // than no ID: an L1 signal of no name.
        return SKY_SIGNAL_TABLE.map(([names, table]) => {
            const unnamed = (id) => ({ id, name: '', band: 'L1', bandName: 0 });
            const slots = [unnamed(null)];
            for (let n = 0; n < 16; n++) {
                const id = n.toString(16).toUpperCase();
                const known = table[n];
                if (n === 0) slots.push(unnamed(id));
                else if (known) slots.push({ id, name: known[0], band: known[1], bandName: known[2] === null ? -1 : names.indexOf(known[2]) });
                else slots.push({ id, name: 'signal ' + id, band: null, bandName: -1 });
            }
            return { names, slots };
        });
    })();

    const MAX_BAND_NAMES = Math.max(...SKY_SIGNALS.map((system) => system.names.length));

    // GPS, GLONASS, ... as SKY_SYSTEMS indexes; what a number under GP or GN says.
    function skySystemOfNumber(n) {
        if (n >= 1 && n <= 32) return 0;
        if ((n >= 33 && n <= 64) || (n >= 120 && n <= 158)) return 6;
        if (n >= 65 && n <= 96) return 1;
        if (n >= 193 && n <= 202) return 4;
        if (n >= 301 && n <= 336) return 2;
        if (n >= 401 && n <= 463) return 3;
        return -1;
    }

    // Talkers, in the order of their slots: GP, GN, GL, GA, GB, BD, GQ, QZ, GI.
    const SKY_TALKER_SYSTEM = [-2, -1, 1, 2, 3, 3, 4, 4, 5];   // -2: by number, else GPS; -1: by number only

    function skyTalkerSlot(a, b) {
        if (a === 71) {   // G
            switch (b) {
                case 80: return 0;   // P
                case 78: return 1;   // N
                case 76: return 2;   // L
                case 65: return 3;   // A
                case 66: return 4;   // B
                case 81: return 6;   // Q
                case 73: return 8;   // I
            }
            return -1;
        }
        if (a === 66 && b === 68) return 5;   // BD
        if (a === 81 && b === 90) return 7;   // QZ
        return -1;
    }

    // The system's own number of NMEA number n of a satellite of `system`.
    function skyOwnNumber(system, n) {
        switch (system) {
            case 1: return n >= 65 && n <= 96 ? n - 64 : n;
            case 2: return n >= 301 && n <= 336 ? n - 300 : n;
            case 3: return n >= 401 && n <= 463 ? n - 400 : n;
            case 4: return n >= 193 && n <= 202 ? n - 192 : n;
            case 6: return n >= 33 && n <= 64 ? n + 87 : n;
        }
        return n;
    }

    // UBX gnssId -> SKY_SYSTEMS index (-1: none the view shows).
    const UBX_SKY_SYSTEM = [0, 6, 2, 3, -1, 4, 1, 5];

    // The system of satellite number n reported by a talker slot's rule.
    function skySystemFor(rule, n) {
        if (rule >= 0) return rule;
        const system = skySystemOfNumber(n);
        return system === -1 && rule === -2 ? 0 : system;
    }

    // s[a, b) as a satellite number: one to three digits, else -1.
    function skyFieldId(s, a, b) {
        if (b <= a || b - a > 3) return -1;
        let n = 0;
        for (let i = a; i < b; i++) {
            const c = s.charCodeAt(i);
            if (c < 48 || c > 57) return -1;
            n = n * 10 + c - 48;
        }
        return n;
    }

    // s[a, b) as digits with an optional fraction ("45", "38.5"), at most
    // `whole` digits before the point; NaN for anything else.
    function skyFieldNumber(s, a, b, whole) {
        let i = a;
        let value = 0;
        while (i < b) {
            const c = s.charCodeAt(i);
            if (c < 48 || c > 57) break;
            value = value * 10 + c - 48;
            i++;
        }
        if (i === a || i - a > whole) return NaN;
        if (i === b) return value;
        if (s.charCodeAt(i) !== 46 || i + 1 === b || b - i > 5) return NaN;
        let fraction = 0;
        let scale = 1;
        for (i++; i < b; i++) {
            const c = s.charCodeAt(i);
            if (c < 48 || c > 57) return NaN;
            fraction = fraction * 10 + c - 48;
            scale *= 10;
        }
        return value + fraction / scale;
    }

    function holds(numbers, size, n) {
        for (let k = 0; k < size; k++) if (numbers[k] === n) return true;
        return false;
    }

    function skyHexDigit(c) {
        if (c >= 48 && c <= 57) return c - 48;
        if (c >= 65 && c <= 70) return c - 55;
        if (c >= 97 && c <= 102) return c - 87;
        return -1;
    }

    function createSatelliteModel() {
        const SLOTS_PER_TALKER = 17;                  // no ID, then the 16 hex digits
        const SIG_SLOT = 9 * SLOTS_PER_TALKER;        // the signals NAV-SIG feeds
        const SAT_SLOT = SIG_SLOT + 1;                // the signals of unknown kind NAV-SAT feeds
        const CYCLE_SLOTS = SAT_SLOT + 1;
        const UBX_FRESH_MS = 2000;                    // NAV-PVT / NAV-DOP keep GSA off the fix this long
        const EXPIRE_MS = 10000;
        const MAX_FIELDS = 256;                       // a longer GSV is noise and is ignored

        // Where each field of the sentence being read starts and ends.
        const fieldStart = new Int32Array(MAX_FIELDS);
        const fieldEnd = new Int32Array(MAX_FIELDS);

        // Per GSV cycle slot (talker and signal ID).
        const cycleSerial = new Int32Array(CYCLE_SLOTS);
        const cycleNext = new Int32Array(CYCLE_SLOTS);     // the message number expected next; 0: cut off
        const cycleTotal = new Int32Array(CYCLE_SLOTS);
        const cycleLast = new Float64Array(CYCLE_SLOTS);   // page clock of its last GSV; -1: none held
        const cycleSignals = new Int32Array(CYCLE_SLOTS);  // signals held for it
        // No slot held has a cycleLast older than this (Infinity: none held),
        // so expire() looks through the slots only once one may be due.
        let cycleOldest = Infinity;
        const cycleMarked = new Int32Array(CYCLE_SLOTS);   // of those, the ones its current cycle named

        // key (system * 1000 + own number) -> { system, number, text, elevation, azimuth, signals }
        const satellites = new Map();
        let ordered = null;                           // the satellites by system and number, once asked for
        let expiredAt = NaN;                          // the time `expire` last looked at
        const USED_MAX = 64;                          // per system
        const used = SKY_SYSTEMS.map(() => new Int16Array(USED_MAX));
        const usedCount = new Int8Array(SKY_SYSTEMS.length);
        const gsaNumbers = new Int16Array(12);
        const gsaSystems = new Int8Array(12);
        const fresh = new Int16Array(12);
        const replaces = new Uint8Array(SKY_SYSTEMS.length);
        const fix = { mode: null, pdop: null, hdop: null, vdop: null, modeSource: null, dopSource: null, usedSource: null };
        let ubxModeAt = -Infinity;                    // page clock of the last NAV-PVT
        let ubxDopAt = -Infinity;                     // of the last NAV-DOP
        let unknownSlots = 0;                         // GLONASS satellites tracked whose slot is not known yet
        let unknownSlotsAt = -Infinity;

        // A satellite's sums by band name while the snapshot is made.
        const namedSum = new Float64Array(MAX_BAND_NAMES);
        const namedCount = new Int32Array(MAX_BAND_NAMES);

        let version = 0;
        let cached = null;
        let cachedVersion = -1;

        function reset() {
            cycleSerial.fill(0);
            cycleNext.fill(0);
            cycleTotal.fill(0);
            cycleLast.fill(-1);
            cycleOldest = Infinity;
            cycleSignals.fill(0);
            cycleMarked.fill(0);
            satellites.clear();
            ordered = null;
            expiredAt = NaN;
            usedCount.fill(0);
            fix.mode = fix.pdop = fix.hdop = fix.vdop = fix.modeSource = fix.dopSource = fix.usedSource = null;
            ubxModeAt = ubxDopAt = unknownSlotsAt = -Infinity;
            unknownSlots = 0;
            version++;
        }
        reset();

        // Splits s up to `end` (the checksum's "*") at commas into fieldStart
        // and fieldEnd; the number of fields, or 0 when there are more than
        // MAX_FIELDS.
        function splitFields(s, end) {
            let count = 0;
            let at = 0;
            while (count < MAX_FIELDS) {
                let comma = s.indexOf(',', at);
                if (comma === -1 || comma > end) comma = end;
                fieldStart[count] = at;
                fieldEnd[count] = comma;
                count++;
                if (comma === end) return count;
                at = comma + 1;
            }
            return 0;
        }

        // Removes the signals of a cycle slot not seen since `serial` (all of
        // them when serial is -1); true when any left.
        function sweep(slot, serial) {
            if (cycleSignals[slot] === 0) return false;
            // Every signal it holds was named in this cycle: none to remove.
            if (serial === cycleSerial[slot] && cycleMarked[slot] === cycleSignals[slot]) return false;
            let removed = false;
            satellites.forEach((sat, key) => {
                const signals = sat.signals;
                for (let k = signals.length - 1; k >= 0; k--) {
                    const signal = signals[k];
                    if (signal.slot === slot && signal.mark !== serial) {
                        signals.splice(k, 1);
                        cycleSignals[slot]--;
                        removed = true;
                    }
                }
                if (signals.length === 0) {
                    satellites.delete(key);
                    ordered = null;
                }
            });
            if (serial !== cycleSerial[slot]) cycleMarked[slot] = 0;
            return removed;
        }

        // A GSV (or NAV-SIG, NAV-SAT) of a cycle slot came at `now`.
        function noteCycle(slot, now) {
            cycleLast[slot] = now;
            if (now < cycleOldest) cycleOldest = now;
        }

        // Drops what no GSV has refreshed for 10 s; true when anything left.
        // A second look at the same time finds nothing more: what is fed at
        // `now` is fresh then.
        function expire(now) {
            if (now === expiredAt) return false;
            expiredAt = now;
            let removed = false;
            if (now - cycleOldest >= EXPIRE_MS) {
                let oldest = Infinity;
                for (let slot = 0; slot < CYCLE_SLOTS; slot++) {
                    if (cycleLast[slot] < 0) continue;
                    if (now - cycleLast[slot] >= EXPIRE_MS) {
                        cycleLast[slot] = -1;
                        cycleNext[slot] = 0;
                        if (sweep(slot, -1)) removed = true;
                    } else if (cycleLast[slot] < oldest) {
                        oldest = cycleLast[slot];
                    }
                }
                cycleOldest = oldest;
            }
            if (unknownSlots > 0 && now - unknownSlotsAt >= EXPIRE_MS) {
                unknownSlots = 0;
                removed = true;
            }
            if (removed) version++;
            return removed;
        }

        function findSignal(sat, sigSlot) {
            const signals = sat.signals;
            for (let k = 0; k < signals.length; k++) if (signals[k].sigSlot === sigSlot) return signals[k];
            return null;
        }

        // Signals of a satellite stay in band order (L1, L2, L5, none), then by ID.
        function signalOrder(signal) {
            const band = signal.band === null ? 3 : SKY_BANDS.indexOf(signal.band);
            return band * 32 + signal.sigSlot;
        }

        function addSignal(sat, sigSlot) {
            const info = SKY_SIGNALS[sat.system].slots[sigSlot];
            const signal = { sigSlot, id: info.id, name: info.name, band: info.band, bandName: info.bandName, cn0: null, slot: -1, mark: 0 };
            const order = signalOrder(signal);
            let k = sat.signals.length;
            while (k > 0 && signalOrder(sat.signals[k - 1]) > order) k--;
            sat.signals.splice(k, 0, signal);
            return signal;
        }

        // The satellite of a system's own number, added when new (with no
        // signal yet: the caller gives it one); null when the model is full.
        function satelliteFor(system, number) {
            const key = system * 1000 + number;
            let sat = satellites.get(key);
            if (sat === undefined) {
                if (satellites.size >= MAX_SKY_SATELLITES) return null;
                sat = { system, number, text: String(number), elevation: null, azimuth: null, signals: [] };
                satellites.set(key, sat);
                ordered = null;
            }
            return sat;
        }

        // Whether a signal counts among its cycle slot's marked ones.
        const marked = (signal) => signal.slot >= 0 && signal.mark === cycleSerial[signal.slot];

        // Gives a signal to the cycle slot that fed it last (`serial` being
        // that slot's current cycle).
        function feedSignal(signal, slot, serial) {
            if (signal.slot === slot && signal.mark === serial) return;
            if (marked(signal)) cycleMarked[signal.slot]--;
            cycleMarked[slot]++;
            if (signal.slot !== slot) {
                if (signal.slot >= 0) cycleSignals[signal.slot]--;
                cycleSignals[slot]++;
                signal.slot = slot;
            }
            signal.mark = serial;
        }

        // Takes a signal away from the satellite and its cycle slot.
        function dropSignal(sat, k) {
            const signal = sat.signals[k];
            if (marked(signal)) cycleMarked[signal.slot]--;
            if (signal.slot >= 0) cycleSignals[signal.slot]--;
            sat.signals.splice(k, 1);
        }

        function sameText(text, s, a, b) {
            if (text.length !== b - a) return false;
            for (let i = 0; i < text.length; i++) if (text.charCodeAt(i) !== s.charCodeAt(a + i)) return false;
            return true;
        }

        //   $GPGSV,3,1,11,10,45,120,42,...,7*xx   message 1 of 3, 11 in view, then
        //   groups of number, elevation, azimuth, C/N0, then the signal ID
        function feedGSV(s, end, talker, now) {
            const count = splitFields(s, end);
            if (count < 4) return false;
            const extra = (count - 4) % 4;
            if (extra > 1) return false;   // a group cut short or run over: no telling what is what
            let sigSlot = 0;
            if (extra === 1) {
                const a = fieldStart[count - 1];
                const b = fieldEnd[count - 1];
                if (b - a === 1) {
                    const digit = skyHexDigit(s.charCodeAt(a));
                    if (digit < 0) return false;
                    sigSlot = 1 + digit;
                } else if (b !== a) {
                    return false;
                }
            }
            const slot = talker * SLOTS_PER_TALKER + sigSlot;
            const rule = SKY_TALKER_SYSTEM[talker];
            let changed = false;

            // Where the message stands in its cycle.
            const total = skyFieldId(s, fieldStart[1], fieldEnd[1]);
            const number = skyFieldId(s, fieldStart[2], fieldEnd[2]);
            if (number === 1 && total >= 1) {
                cycleSerial[slot]++;
                cycleMarked[slot] = 0;
                cycleTotal[slot] = total;
                cycleNext[slot] = 2;
            } else if (number >= 2 && number === cycleNext[slot] && total === cycleTotal[slot]) {
                cycleNext[slot]++;
            } else {
                cycleNext[slot] = 0;
            }
            const serial = cycleSerial[slot];
            noteCycle(slot, now);

            for (let f = 4; f + 3 < count - extra; f += 4) {
                const n = skyFieldId(s, fieldStart[f], fieldEnd[f]);
                if (n < 0) continue;
                const system = skySystemFor(rule, n);
                if (system < 0) continue;
                const sat = satelliteFor(system, skyOwnNumber(system, n));
                if (sat === null) continue;
                if (sat.signals.length === 0) changed = true;
                let elevation = skyFieldNumber(s, fieldStart[f + 1], fieldEnd[f + 1], 2);
                if (!(elevation <= 90)) elevation = null;
                let azimuth = skyFieldNumber(s, fieldStart[f + 2], fieldEnd[f + 2], 3);
                if (!(azimuth < 360)) azimuth = null;
                let cn0 = skyFieldNumber(s, fieldStart[f + 3], fieldEnd[f + 3], 2);
                if (Number.isNaN(cn0)) cn0 = null;
                if (sat.elevation !== elevation || sat.azimuth !== azimuth) {
                    sat.elevation = elevation;
                    sat.azimuth = azimuth;
                    changed = true;
                }
                // A GSV that names no signal says less than NAV-SIG about a
                // satellite NAV-SIG feeds: its signals stay NAV-SIG's.
                if (sigSlot === 0 && fedByNavSig(sat)) continue;
                let signal = findSignal(sat, sigSlot);
                if (signal === null) {
                    signal = addSignal(sat, sigSlot);
                    changed = true;
                }
                if (signal.cn0 !== cn0) {
                    signal.cn0 = cn0;
                    changed = true;
                }
                feedSignal(signal, slot, serial);
            }

            if (cycleNext[slot] > cycleTotal[slot]) {   // the last message of an unbroken cycle
                cycleNext[slot] = 0;
                if (sweep(slot, serial)) changed = true;
            }
            return changed;
        }

        // Replaces a system's used set by the `count` numbers of gsaNumbers that
        // belong to it; true when the set changed.
        function replaceUsed(system, count) {
            const set = used[system];
            const before = usedCount[system];
            let size = 0;
            let same = true;
            for (let k = 0; k < count; k++) {
                if (gsaSystems[k] !== system) continue;
                const n = gsaNumbers[k];
                if (holds(fresh, size, n)) continue;
                fresh[size++] = n;
                if (!holds(set, before, n)) same = false;
            }
            for (let k = 0; k < size; k++) set[k] = fresh[k];
            usedCount[system] = size;
            return !same || size !== before;
        }

        //   $GNGSA,A,3,10,12,,,,,,,,,,,1.8,1.0,1.5,1*xx   mode, used numbers,
        //   PDOP, HDOP, VDOP, then (NMEA 4.10 on) the system ID
        function feedGSA(s, end, talker, now) {
            const count = splitFields(s, end);
            if (count < 3) return false;
            let changed = false;

            const ubxMode = now - ubxModeAt <= UBX_FRESH_MS;
            const ubxDop = now - ubxDopAt <= UBX_FRESH_MS;
            const a = fieldStart[2];
            if (!ubxMode && fieldEnd[2] - a === 1) {
                const c = s.charCodeAt(a);
                const mode = c === 49 ? 'No fix' : c === 50 ? '2D' : c === 51 ? '3D' : null;
                if (mode !== null && (mode !== fix.mode || fix.modeSource !== 'GSA')) {
                    fix.mode = mode;
                    fix.modeSource = 'GSA';
                    changed = true;
                }
            }
            const dops = ['pdop', 'hdop', 'vdop'];
            for (let k = 0; k < 3 && !ubxDop; k++) {
                const f = 15 + k;
                if (f >= count || Number.isNaN(skyFieldNumber(s, fieldStart[f], fieldEnd[f], 4))) continue;
                const old = fix[dops[k]];
                if (old === null || fix.dopSource !== 'GSA' || !sameText(old, s, fieldStart[f], fieldEnd[f])) {
                    fix[dops[k]] = s.slice(fieldStart[f], fieldEnd[f]);
                    fix.dopSource = 'GSA';
                    changed = true;
                }
            }

            // Whose numbers these are.
            let rule = SKY_TALKER_SYSTEM[talker];
            if (count > 18 && fieldEnd[18] > fieldStart[18]) {
                const id = skyFieldId(s, fieldStart[18], fieldEnd[18]);
                if (id < 1 || id > 6) return changed;   // a system no table knows: its numbers say nothing
                rule = id === 1 ? -2 : id - 1;
            }
            replaces.fill(0);
            if (rule === -2) replaces[0] = replaces[6] = 1;
            else if (rule >= 0) replaces[rule] = 1;
            let numbers = 0;
            for (let f = 3; f <= 14 && f < count; f++) {
                const n = skyFieldId(s, fieldStart[f], fieldEnd[f]);
                if (n < 0) continue;
                const system = skySystemFor(rule, n);
                if (system < 0) continue;
                gsaNumbers[numbers] = skyOwnNumber(system, n);
                gsaSystems[numbers] = system;
                replaces[system] = 1;
                numbers++;
            }
            for (let system = 0; system < SKY_SYSTEMS.length; system++) {
                if (replaces[system] && replaceUsed(system, numbers)) changed = true;
            }
            if (fix.usedSource !== 'GSA') {
                fix.usedSource = 'GSA';
                changed = true;
            }
            return changed;
        }

        // One sentence as the page's decoder gets it. Returns true when what the
        // view shows changed. Anything but a GSV or GSA returns at once.
        function feed(sentence, now) {
            if (typeof sentence !== 'string' || sentence.length < 8 || sentence.charCodeAt(0) !== 36 ||
                sentence.charCodeAt(6) !== 44 || sentence.charCodeAt(3) !== 71 || sentence.charCodeAt(4) !== 83) return false;
            const kind = sentence.charCodeAt(5);
            if (kind !== 86 && kind !== 65) return false;   // GSV, GSA
            const talker = skyTalkerSlot(sentence.charCodeAt(1), sentence.charCodeAt(2));
            if (talker < 0) return false;
            let end = sentence.indexOf('*');
            if (end === -1) end = sentence.length;
            while (end > 7 && sentence.charCodeAt(end - 1) <= 32) end--;
            let changed = expire(now);
            if (kind === 86 ? feedGSV(sentence, end, talker, now) : feedGSA(sentence, end, talker, now)) {
                version++;
                changed = true;
            }
            return changed;
        }

        // Sets one satellite's used flag; true when it changed.
        function setUsed(system, number, flag) {
            const set = used[system];
            const size = usedCount[system];
            for (let k = 0; k < size; k++) {
                if (set[k] !== number) continue;
                if (flag) return false;
                set[k] = set[size - 1];
                usedCount[system] = size - 1;
                return true;
            }
            if (!flag || size >= USED_MAX) return false;
            set[size] = number;
            usedCount[system] = size + 1;
            return true;
        }

        function setCn0(signal, cn0) {
            if (signal.cn0 === cn0) return false;
            signal.cn0 = cn0;
            return true;
        }

        // The satellites a NAV-SIG lists (key -> used by any of its signals).
        const listed = new Map();

        function feedNavSig(message, now) {
            const serial = ++cycleSerial[SIG_SLOT];
            cycleMarked[SIG_SLOT] = 0;
            noteCycle(SIG_SLOT, now);
            let changed = false;
            listed.clear();
            for (const row of message.signals) {
                const system = UBX_SKY_SYSTEM[row.gnssId] ?? -1;
                if (system < 0 || row.number === null || row.signal === null) continue;
                const sat = satelliteFor(system, row.number);
                if (sat === null) continue;
                const key = system * 1000 + row.number;
                listed.set(key, (listed.get(key) ?? false) || row.used);
                const sigSlot = 1 + parseInt(row.signal, 16);
                let signal = findSignal(sat, sigSlot);
                if (signal === null) {
                    signal = addSignal(sat, sigSlot);
                    changed = true;
                }
                if (setCn0(signal, row.cno > 0 ? row.cno : null)) changed = true;
                feedSignal(signal, SIG_SLOT, serial);
            }
            // Its satellites' signals are what it lists, and nothing else.
            for (const [key, usedNow] of listed) {
                const sat = satellites.get(key);
                for (let k = sat.signals.length - 1; k >= 0; k--) {
                    const signal = sat.signals[k];
                    if (signal.slot === SIG_SLOT && signal.mark === serial) continue;
                    dropSignal(sat, k);
                    changed = true;
                }
                if (setUsed(sat.system, sat.number, usedNow)) changed = true;
            }
            if (sweep(SIG_SLOT, serial)) changed = true;
            if (listed.size > 0 && fix.usedSource !== 'UBX') {
                fix.usedSource = 'UBX';
                changed = true;
            }
            return changed;
        }

        function fedByNavSig(sat) {
            for (const signal of sat.signals) if (signal.slot === SIG_SLOT) return true;
            return false;
        }

        // Whether a satellite has no signal but the one NAV-SAT gives it.
        function fedByNavSatOnly(sat) {
            for (const signal of sat.signals) if (signal.slot !== SAT_SLOT) return false;
            return true;
        }

        function feedNavSat(message, now) {
            const serial = ++cycleSerial[SAT_SLOT];
            cycleMarked[SAT_SLOT] = 0;
            noteCycle(SAT_SLOT, now);
            let changed = false;
            let unknown = 0;
            for (const entry of message.satellites) {
                const system = UBX_SKY_SYSTEM[entry.gnssId] ?? -1;
                if (system < 0) continue;
                if (entry.number === null) {
                    if (entry.cno > 0) unknown++;
                    continue;
                }
                let sat = satellites.get(system * 1000 + entry.number);
                if (sat === undefined || fedByNavSatOnly(sat)) {
                    sat ??= satelliteFor(system, entry.number);
                    if (sat === null) continue;
                    let signal = findSignal(sat, 0);
                    if (signal === null) {
                        signal = addSignal(sat, 0);
                        changed = true;
                    }
                    if (setCn0(signal, entry.cno > 0 ? entry.cno : null)) changed = true;
                    feedSignal(signal, SAT_SLOT, serial);
                }
                if (sat.elevation !== entry.elevation || sat.azimuth !== entry.azimuth) {
                    sat.elevation = entry.elevation;
                    sat.azimuth = entry.azimuth;
                    changed = true;
                }
                if (setUsed(system, entry.number, entry.used)) changed = true;
            }
            if (sweep(SAT_SLOT, serial)) changed = true;
            if (unknown !== unknownSlots) {
                unknownSlots = unknown;
                changed = true;
            }
            unknownSlotsAt = now;
            if (fix.usedSource !== 'UBX') {
                fix.usedSource = 'UBX';
                changed = true;
            }
            return changed;
        }

        // NAV-PVT's fix type as the summary's fix mode.
        function navPvtMode(message) {
            if (message.fixType === 5) return 'Time only';
            if (message.fixType === 0 || !message.gnssFixOk) return 'No fix';
            if (message.fixType === 1) return 'Dead reckoning';
            if (message.fixType === 2) return '2D';
            if (message.fixType === 3) return '3D';
            if (message.fixType === 4) return '3D + dead reckoning';
            return null;
        }

        // A decoded UBX message (decodeUbx) as the page gets it. Returns true
        // when what the view shows changed; anything but NAV-SAT, NAV-SIG,
        // NAV-PVT and NAV-DOP (and malformed or unknown messages) returns at once.
        function feedUbx(message, now) {
            if (!message || typeof message.kind !== 'string') return false;
            let changed;
            switch (message.kind) {
                case 'nav-sig':
                    changed = expire(now) | feedNavSig(message, now);
                    break;
                case 'nav-sat':
                    changed = expire(now) | feedNavSat(message, now);
                    break;
                case 'nav-pvt': {
                    ubxModeAt = now;
                    const mode = navPvtMode(message);
                    changed = mode !== fix.mode || fix.modeSource !== 'UBX';
                    fix.mode = mode;
                    fix.modeSource = 'UBX';
                    break;
                }
                case 'nav-dop': {
                    ubxDopAt = now;
                    const pdop = message.pDop.toFixed(2);
                    const hdop = message.hDop.toFixed(2);
                    const vdop = message.vDop.toFixed(2);
                    changed = pdop !== fix.pdop || hdop !== fix.hdop || vdop !== fix.vdop || fix.dopSource !== 'UBX';
                    fix.pdop = pdop;
                    fix.hdop = hdop;
                    fix.vdop = vdop;
                    fix.dopSource = 'UBX';
                    break;
                }
                default:
                    return false;
            }
            if (changed) version++;
            return Boolean(changed);
        }

        function isUsed(system, number) {
            return holds(used[system], usedCount[system], number);
        }

        // The state as plain data, the same object until something changes (read
        // it, don't change it).
        function snapshot() {
            if (cached !== null && cachedVersion === version) return cached;
            const sats = orderedSatellites();
            const systemUsed = new Array(SKY_SYSTEMS.length).fill(0);
            const systemTracked = new Array(SKY_SYSTEMS.length).fill(0);
            const systemSeen = new Array(SKY_SYSTEMS.length).fill(false);
            const bandSum = [0, 0, 0];
            const bandCount = [0, 0, 0];
            // By system and band name: the sum of the satellites' differences
            // to the system's L1, and how many satellites have both.
            const diffSum = SKY_SIGNALS.map((system) => new Array(system.names.length).fill(0));
            const diffCount = SKY_SIGNALS.map((system) => new Array(system.names.length).fill(0));
            let usedTotal = 0;
            let trackedTotal = unknownSlots;
            if (unknownSlots > 0) {
                systemSeen[1] = true;
                systemTracked[1] = unknownSlots;
            }

            const satelliteList = sats.map((sat) => {
                let strongest = null;
                const satSum = [0, 0, 0];
                const satCount = [0, 0, 0];
                const nameSum = namedSum.fill(0);
                const nameCount = namedCount.fill(0);
                const signals = sat.signals.map((signal) => {
                    if (signal.cn0 !== null && (strongest === null || signal.cn0 > strongest)) strongest = signal.cn0;
                    const band = SKY_BANDS.indexOf(signal.band);
                    if (band >= 0 && signal.cn0 > 0) {
                        satSum[band] += signal.cn0;
                        satCount[band]++;
                    }
                    if (signal.bandName >= 0 && signal.cn0 > 0) {
                        nameSum[signal.bandName] += signal.cn0;
                        nameCount[signal.bandName]++;
                    }
                    return { signal: signal.name, id: signal.id, band: signal.band, cn0: signal.cn0 };
                });
                const tracked = strongest > 0;
                const isUsedNow = tracked && isUsed(sat.system, sat.number);
                systemSeen[sat.system] = true;
                if (tracked) {
                    trackedTotal++;
                    systemTracked[sat.system]++;
                }
                if (isUsedNow) {
                    usedTotal++;
                    systemUsed[sat.system]++;
                }
                for (let b = 0; b < 3; b++) {
                    bandSum[b] += satSum[b];
                    bandCount[b] += satCount[b];
                }
                if (nameCount[0] > 0) {
                    const l1 = nameSum[0] / nameCount[0];
                    for (let b = 1; b < diffSum[sat.system].length; b++) {
                        if (nameCount[b] === 0) continue;
                        diffSum[sat.system][b] += nameSum[b] / nameCount[b] - l1;
                        diffCount[sat.system][b]++;
                    }
                }
                const system = SKY_SYSTEMS[sat.system];
                return {
                    key: system + ':' + sat.text, system, number: sat.text,
                    elevation: sat.elevation, azimuth: sat.azimuth,
                    used: isUsedNow, tracked, cn0: strongest, signals,
                };
            });

            const systems = [];
            for (let k = 0; k < SKY_SYSTEMS.length; k++) {
                if (systemSeen[k]) systems.push({ system: SKY_SYSTEMS[k], used: systemUsed[k], tracked: systemTracked[k] });
            }
            const bands = [];
            for (let b = 0; b < 3; b++) {
                if (bandCount[b] > 0) bands.push({ band: SKY_BANDS[b], mean: bandSum[b] / bandCount[b], count: bandCount[b] });
            }
            const bandDiffs = [];
            for (let k = 0; k < SKY_SYSTEMS.length; k++) {
                const names = SKY_SIGNALS[k].names;
                for (let b = 1; b < names.length; b++) {
                    if (diffCount[k][b] === 0) continue;
                    bandDiffs.push({
                        system: SKY_SYSTEMS[k], band: names[b], reference: names[0],
                        mean: diffSum[k][b] / diffCount[k][b], satellites: diffCount[k][b],
                    });
                }
            }
            cached = {
                satellites: satelliteList,
                fix: { ...fix },
                used: usedTotal,
                tracked: trackedTotal,
                systems,
                bands,
                bandDiffs,
            };
            cachedVersion = version;
            return cached;
        }

        // The satellites by system and number, as the snapshot lists them.
        function orderedSatellites() {
            if (ordered === null) ordered = [...satellites.values()].sort((p, q) => p.system - q.system || p.number - q.number);
            return ordered;
        }

        // Each satellite in the snapshot's order without making one, for a
        // reader that looks at every second (the Site Test):
        // fn(sat, used, tracked), sat being the model's own { system (index
        // in GPS, GLONASS, Galileo, BeiDou, QZSS, NavIC, SBAS), number,
        // elevation, azimuth, signals: [{ sigSlot (0: no ID, 1 + n: hex
        // digit n), band, bandName, cn0 }] }: read it, don't keep or change
        // it. `used` and `tracked` are the snapshot's. Returns how many
        // satellites are used.
        function forEachSatellite(fn) {
            const sats = orderedSatellites();
            let usedTotal = 0;
            for (let k = 0; k < sats.length; k++) {
                const sat = sats[k];
                let strongest = null;
                for (const signal of sat.signals) if (signal.cn0 !== null && (strongest === null || signal.cn0 > strongest)) strongest = signal.cn0;
                const tracked = strongest > 0;
                const usedNow = tracked && isUsed(sat.system, sat.number);
                if (usedNow) usedTotal++;
                fn(sat, usedNow, tracked);
            }
            return usedTotal;
        }

        // The fix mode and DOPs as the snapshot's `fix` has them (read it, don't change it).
        const fixNow = () => fix;

        return { feed, feedUbx, reset, expire, snapshot, forEachSatellite, fixNow };
    }

    // The fix summary's texts for a snapshot:
    //   { fixMode: "3D", dopP: "1.8", dopH: "1.0", dopV: "1.5",
    //     modeSource: "UBX", dopSource: "GSA", usedSource: "GSA" (whence each came; "GSA" before any),
    //     usedOfTracked: "8 used of 11 tracked", perSystem: "GPS 8/11 · Galileo 6/9",
    //     perBand: "L1 38.4 dB-Hz (21) · L5 33.0 dB-Hz (12)",
    //     bandDiffs: "GPS L5 − L1 −6.6 dB (8) · Galileo E5a − E1 +6.8 dB (7)" }
    // "-" for what is not known yet; an empty text for a list with nothing in it.
    function satelliteSummaryTexts(snapshot) {
        const signed = (value) => {
            const text = Math.abs(value).toFixed(1);
            if (text === '0.0') return text;
            return (value < 0 ? '\u2212' : '+') + text;
        };
        return {
            fixMode: snapshot.fix.mode ?? '-',
            dopP: snapshot.fix.pdop ?? '-',
            dopH: snapshot.fix.hdop ?? '-',
            dopV: snapshot.fix.vdop ?? '-',
            modeSource: snapshot.fix.modeSource ?? 'GSA',
            dopSource: snapshot.fix.dopSource ?? 'GSA',
            usedSource: snapshot.fix.usedSource ?? 'GSA',
            usedOfTracked: snapshot.used + ' used of ' + snapshot.tracked + ' tracked',
            perSystem: snapshot.systems.map((s) => s.system + ' ' + s.used + '/' + s.tracked).join(' · '),
            perBand: snapshot.bands.map((b) => b.band + ' ' + b.mean.toFixed(1) + ' dB-Hz (' + b.count + ')').join(' · '),
            bandDiffs: snapshot.bandDiffs.map((d) => d.system + ' ' + d.band + ' \u2212 ' + d.reference + ' ' +
                signed(d.mean) + ' dB (' + d.satellites + ')').join(' · '),
        };
    }

    return { createSatelliteModel, satelliteSummaryTexts };
})();
