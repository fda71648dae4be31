// UBX frames into values, and who a satellite and a signal are, whichever
// protocol named them. Pure: a frame's bytes in, plain values out, no DOM and
// no window, so it also runs in a bare context. Loaded after binary-frames.js,
// whose UBX message names it uses.
//
//   decodeUbx(bytes)                 -> { kind: 'nav-pvt', ... }, { malformed: 'NAV-SAT', reason }, or null
//   satelliteIdentity('GL', 70)      -> { system: 'GLONASS', number: 6 }
//   ubxSignalToNmea(2, 1)            -> '7' (Galileo E1 B is the NMEA signal ID 7)
//   extendedNmeaNumber('Galileo', 5) -> 305 (the chart's bar for a satellite fed from UBX)
//
// `bytes` is a whole frame as the frame finder took it out of the stream
// (its record's `data`: sync, class, id, length, payload, check; a
// Uint8Array or an array of byte values). Numbers are little-endian and offsets count from the payload's
// start. A payload whose length does not fit its message (a fixed length
// that differs, a repeated block whose count read from the payload does not
// match the length) is malformed and not read at all. Values that the
// message itself calls unknown are no fault: an elevation outside ±90° is
// null (the receiver does not know where the satellite is yet), a GLONASS
// svId of 255 has the number null (slot not known yet: tracked, but no row
// and no marker). Messages not decoded here give null.
//
// Satellites are named as the model holds them: a system ('GPS', 'GLONASS',
// 'Galileo', 'BeiDou', 'QZSS', 'NavIC', 'SBAS') and the system's own number
// (GPS PRN, SBAS PRN 120-158, GLONASS slot 1-32, Galileo 1-36, BeiDou 1-63,
// QZSS 1-10, NavIC 1-14); signals by their NMEA signal ID (one hex digit as
// text), so a satellite fed by a GSV and one fed by a NAV-SIG are the same.
// Texts the receiver sends come back with every byte that is not printable
// ASCII replaced by U+FFFD, to be written as text.

// Only the functions below are globals; the tables and helpers stay inside.
const { decodeUbx, satelliteIdentity, ubxSignalToNmea, ubxSystemName, extendedNmeaNumber, receiverText } = (() => {
    // The built-in the per-signal work reads, held here: in a bare context
    // (node:vm, where the tests and the benchmarks run the page's scripts)
    // every read of a global goes through the context's interceptor.
    const { parseInt } = globalThis;
    // UBX gnssId -> system (4, IMES, is none of them).
    const UBX_SYSTEMS = ['GPS', 'SBAS', 'Galileo', 'BeiDou', null, 'QZSS', 'GLONASS', 'NavIC'];

    function ubxSystemName(gnssId) {
        return UBX_SYSTEMS[gnssId] ?? null;
    }

    // NMEA signal IDs by gnssId and sigId. Signals that NMEA does not tell
    // apart (Galileo E1 C and E1 B, the I and Q or pilot and data parts, a
    // BeiDou satellite's D1 or D2 message) share one ID.
    const UBX_SIGNALS = [
        { 0: '1', 3: '6', 4: '5', 6: '7', 7: '8' },                          // GPS: L1 C/A, L2 CL, L2 CM, L5 I, L5 Q
        { 0: '1' },                                                           // SBAS: L1 C/A
        { 0: '7', 1: '7', 3: '1', 4: '1', 5: '2', 6: '2' },                   // Galileo: E1 C, E1 B, E5a I, Q, E5b I, Q
        { 0: '1', 1: '1', 2: 'B', 3: 'B', 5: '3', 6: '3', 7: '5', 8: '5' },   // BeiDou: B1I D1, D2, B2I D1, D2, B1C, B2a
        {},                                                                   // IMES
        { 0: '1', 1: '4', 4: '5', 5: '6', 8: '7', 9: '8' },                   // QZSS: L1 C/A, L1 S, L2 CM, L2 CL, L5 I, Q
        { 0: '1', 2: '3' },                                                   // GLONASS: L1 OF, L2 OF
        { 0: '1' },                                                           // NavIC: L5 A
    ];

    function ubxSignalToNmea(gnssId, sigId) {
        const table = UBX_SIGNALS[gnssId];
        return (table && table[sigId]) ?? null;
    }

    // An NMEA satellite number under a talker as { system, number }, or null
    // when it names no system (under GN, a number of no range).
    //   GL 65-96 -> GLONASS 1-32, GA 301-336 -> Galileo 1-36, GB/BD 401-463 ->
    //   BeiDou 1-63, GQ/QZ 193-202 -> QZSS 1-10; other numbers under these
    //   talkers (and under GI) stay as they are. Under GP and GN the range
    //   decides: 1-32 GPS, 33-64 SBAS 120-151, 120-158 SBAS, 65-96 GLONASS,
    //   193-202 QZSS, 301-336 Galileo, 401-463 BeiDou; GP keeps any other
    //   number as GPS.
    function byRange(n) {
        if (n >= 1 && n <= 32) return { system: 'GPS', number: n };
        if (n >= 33 && n <= 64) return { system: 'SBAS', number: n + 87 };
        if (n >= 120 && n <= 158) return { system: 'SBAS', number: n };
        if (n >= 65 && n <= 96) return { system: 'GLONASS', number: n - 64 };
        if (n >= 193 && n <= 202) return { system: 'QZSS', number: n - 192 };
        if (n >= 301 && n <= 336) return { system: 'Galileo', number: n - 300 };
        if (n >= 401 && n <= 463) return { system: 'BeiDou', number: n - 400 };
        return null;
    }

    function satelliteIdentity(talker, number) {
        switch (talker) {
            case 'GP': return byRange(number) ?? { system: 'GPS', number };
            case 'GN': return byRange(number);
            case 'GL': return { system: 'GLONASS', number: number >= 65 && number <= 96 ? number - 64 : number };
            case 'GA': return { system: 'Galileo', number: number >= 301 && number <= 336 ? number - 300 : number };
            case 'GB':
            case 'BD': return { system: 'BeiDou', number: number >= 401 && number <= 463 ? number - 400 : number };
            case 'GQ':
            case 'QZ': return { system: 'QZSS', number: number >= 193 && number <= 202 ? number - 192 : number };
            case 'GI': return { system: 'NavIC', number };
        }
        return null;
    }

    // The chart's bar number for a satellite fed from UBX, in the extended
    // NMEA numbering receivers use under GN: GPS 1-32, SBAS 120-151 as 33-64
    // (152-158 as they are), GLONASS 65-96, QZSS 193-202, Galileo 301-336,
    // BeiDou 401-463. null for a satellite it has no number for.
    function extendedNmeaNumber(system, number) {
        switch (system) {
            case 'GPS': return number >= 1 && number <= 32 ? number : null;
            case 'SBAS':
                if (number >= 120 && number <= 151) return number - 87;
                return number >= 152 && number <= 158 ? number : null;
            case 'GLONASS': return number >= 1 && number <= 32 ? number + 64 : null;
            case 'QZSS': return number >= 1 && number <= 10 ? number + 192 : null;
            case 'Galileo': return number >= 1 && number <= 36 ? number + 300 : null;
            case 'BeiDou': return number >= 1 && number <= 63 ? number + 400 : null;
        }
        return null;
    }

    // The system's own number for a UBX svId: null for GLONASS 255 (slot
    // not known yet).
    function ubxNumber(gnssId, svId) {
        return gnssId === 6 && svId === 255 ? null : svId;
    }

    // bytes[from, from + length) as text: up to the first NUL (the whole
    // field when it has none; with `counted`, a NUL is a byte like any
    // other), every byte outside printable ASCII U+FFFD.
    function receiverText(bytes, from = 0, length = bytes.length - from, counted = false) {
        let text = '';
        for (let i = from; i < from + length; i++) {
            const c = bytes[i];
            if (c === 0 && !counted) break;
            text += c >= 0x20 && c < 0x7F ? String.fromCharCode(c) : '\uFFFD';
        }
        return text;
    }

    // Little-endian readers at payload offset `at` (p is the frame, o the
    // payload's start in it).
    const u1 = (p, o, at) => p[o + at];
    const i1 = (p, o, at) => (p[o + at] << 24) >> 24;
    const u2 = (p, o, at) => p[o + at] | (p[o + at + 1] << 8);
    const i2 = (p, o, at) => (u2(p, o, at) << 16) >> 16;
    const i4 = (p, o, at) => p[o + at] | (p[o + at + 1] << 8) | (p[o + at + 2] << 16) | (p[o + at + 3] << 24);
    const u4 = (p, o, at) => i4(p, o, at) >>> 0;

    function malformed(name, reason) {
        return { malformed: name, reason };
    }

    function fixedLength(name, length, expected) {
        return length === expected ? null : malformed(name, `${expected} bytes expected, ${length} received`);
    }

    // A payload of `head` bytes and `count` blocks of `block` bytes.
    function blockLength(name, length, head, block, count, what) {
        const expected = head + block * count;
        if (length === expected) return null;
        return malformed(name, `${head} + ${block} × ${count} = ${expected} bytes expected for ${count} ${what}, ${length} received`);
    }

    const FIX_TYPES = ['none', 'dead reckoning', '2D', '3D', 'GNSS + dead reckoning', 'time only'];
    const CARRIER_SOLUTIONS = ['none', 'float', 'fixed'];

    // NAV-PVT (01 07), 92 bytes: the fix once per epoch.
    //   @0 iTOW U4 ms; @4 year U2, @6 month, @7 day, @8 hour, @9 min, @10 sec,
    //   @11 valid (bit 0 date, bit 1 time, bit 2 fully resolved), @16 nano I4;
    //   @20 fixType, @21 flags (bit 0 gnssFixOK, bit 1 diffSoln, bits 6-7
    //   carrSoln), @23 numSV; @24 lon, @28 lat I4 1e-7°; @32 height (above the
    //   ellipsoid), @36 hMSL I4 mm; @40 hAcc, @44 vAcc U4 mm; @60 gSpeed I4
    //   mm/s; @64 headMot I4 1e-5°; @76 pDOP U2 0.01.
    //   @0 1A 38 40 05, @4 EA 07 0C 12 0E 05 1E 07, @20 03 81 .. 0E,
    //   @24 C0 F2 EA 02, @28 00 36 37 1F, @36 70 30 00 00, @40 2C 03 00 00
    //     iTOW 88094746, 2026-12-18 14:05:30 UTC (date, time and fully
    //     resolved), 3D, gnssFixOK and carrSoln fixed, 14 satellites,
    //     lon 4.8952°, lat 52.3712°, 12.4 m above sea level, hAcc 0.812 m
    function navPvt(p, o, length) {
        const bad = fixedLength('NAV-PVT', length, 92);
        if (bad) return bad;
        const valid = u1(p, o, 11);
        const fixType = u1(p, o, 20);
        const flags = u1(p, o, 21);
        return {
            kind: 'nav-pvt',
            iTOW: u4(p, o, 0),
            utc: {
                year: u2(p, o, 4), month: u1(p, o, 6), day: u1(p, o, 7),
                hour: u1(p, o, 8), minute: u1(p, o, 9), second: u1(p, o, 10), nano: i4(p, o, 16),
                dateValid: (valid & 1) !== 0, timeValid: (valid & 2) !== 0, fullyResolved: (valid & 4) !== 0,
            },
            fixType,
            fixMode: FIX_TYPES[fixType] ?? 'unknown',
            gnssFixOk: (flags & 1) !== 0,
            diffSoln: (flags & 2) !== 0,
            carrierSolution: CARRIER_SOLUTIONS[(flags >> 6) & 3] ?? 'unknown',
            satellitesUsed: u1(p, o, 23),
            longitude: i4(p, o, 24) / 1e7,
            latitude: i4(p, o, 28) / 1e7,
            heightEllipsoid: i4(p, o, 32) / 1e3,
            heightMsl: i4(p, o, 36) / 1e3,
            horizontalAccuracy: u4(p, o, 40) / 1e3,
            verticalAccuracy: u4(p, o, 44) / 1e3,
            groundSpeed: i4(p, o, 60) / 1e3,
            headingOfMotion: i4(p, o, 64) / 1e5,
            pDop: u2(p, o, 76) / 100,
        };
    }

    // NAV-SAT (01 35), 8 + 12 n bytes, n @5: every satellite tracked.
    //   per satellite from @8: +0 gnssId, +1 svId, +2 cno dB-Hz, +3 elev I1 °,
    //   +4 azim I2 °, +8 flags X4 (bits 0-2 qualityInd, bit 3 svUsed).
    //   ... 0C 00 00 | 00 0A 2A 2D 78 00 .. .. 0F 00 00 00 | 06 FF 1C A5 00 00 .. .. 04 ..
    //     12 satellites; GPS 10 42 dB-Hz at 45° 120°, quality 7, used;
    //     GLONASS slot unknown 28 dB-Hz, elevation unknown, not used.
    function navSat(p, o, length) {
        if (length < 8) return malformed('NAV-SAT', `at least 8 bytes expected, ${length} received`);
        const count = u1(p, o, 5);
        const bad = blockLength('NAV-SAT', length, 8, 12, count, 'satellites');
        if (bad) return bad;
        const satellites = [];
        for (let k = 0, at = 8; k < count; k++, at += 12) {
            const gnssId = u1(p, o, at);
            const svId = u1(p, o, at + 1);
            const elevation = i1(p, o, at + 3);
            const azimuth = i2(p, o, at + 4);
            const known = elevation >= -90 && elevation <= 90;
            const flags = u4(p, o, at + 8);
            satellites.push({
                system: ubxSystemName(gnssId),
                number: ubxNumber(gnssId, svId),
                gnssId,
                svId,
                cno: u1(p, o, at + 2),
                elevation: known ? elevation : null,
                azimuth: known && azimuth >= 0 && azimuth <= 360 ? azimuth : null,
                quality: flags & 7,
                used: (flags & 8) !== 0,
            });
        }
        return { kind: 'nav-sat', iTOW: u4(p, o, 0), satellites };
    }

    // NAV-SIG (01 43), 8 + 16 n bytes, n @5: every signal tracked.
    //   per signal from @8: +0 gnssId, +1 svId, +2 sigId, +6 cno dB-Hz,
    //   +7 qualityInd, +10 sigFlags X2 (bit 3 prUsed).
    //   ... 02 00 00 | 02 05 00 00 .. .. 26 07 .. .. 08 00 ... | 02 05 01 00 .. .. 2B 07 .. .. 00 00 ...
    //     Galileo 5 E1 C 38 dB-Hz used and E1 B 43 dB-Hz: one row, signal
    //     '7', 43 dB-Hz, used.
    // Signals that map to one NMEA signal ID are one row, the stronger one's
    // C/N0 and quality, used when either is; signals without an NMEA ID keep
    // their row with the signal null.
    function navSig(p, o, length) {
        if (length < 8) return malformed('NAV-SIG', `at least 8 bytes expected, ${length} received`);
        const count = u1(p, o, 5);
        const bad = blockLength('NAV-SIG', length, 8, 16, count, 'signals');
        if (bad) return bad;
        const signals = [];
        const rows = new Map();
        for (let k = 0, at = 8; k < count; k++, at += 16) {
            const gnssId = u1(p, o, at);
            const svId = u1(p, o, at + 1);
            const sigId = u1(p, o, at + 2);
            const signal = ubxSignalToNmea(gnssId, sigId);
            const row = {
                system: ubxSystemName(gnssId),
                number: ubxNumber(gnssId, svId),
                signal,
                gnssId,
                svId,
                sigId,
                cno: u1(p, o, at + 6),
                quality: u1(p, o, at + 7),
                used: (u2(p, o, at + 10) & 8) !== 0,
            };
            if (signal === null) {
                signals.push(row);
                continue;
            }
            const key = (gnssId << 16) | (svId << 8) | parseInt(signal, 16);
            const earlier = rows.get(key);
            if (earlier === undefined) {
                rows.set(key, row);
                signals.push(row);
            } else {
                const used = earlier.used || row.used;
                if (row.cno > earlier.cno) {
                    earlier.sigId = row.sigId;
                    earlier.cno = row.cno;
                    earlier.quality = row.quality;
                }
                earlier.used = used;
            }
        }
        return { kind: 'nav-sig', iTOW: u4(p, o, 0), signals };
    }

    // NAV-DOP (01 04), 18 bytes: @6 pDOP, @10 vDOP, @12 hDOP, U2 0.01.
    //   ... 8C 00 | .. .. 6E 00 5A 00 ... -> PDOP 1.4, VDOP 1.1, HDOP 0.9
    function navDop(p, o, length) {
        const bad = fixedLength('NAV-DOP', length, 18);
        if (bad) return bad;
        return {
            kind: 'nav-dop', iTOW: u4(p, o, 0),
            pDop: u2(p, o, 6) / 100, vDop: u2(p, o, 10) / 100, hDop: u2(p, o, 12) / 100,
        };
    }

    // NAV-STATUS (01 03), 16 bytes: @8 ttff U4 ms (the receiver's own time to
    // first fix, 0 until it has one: null here), @12 msss U4 ms (since its
    // start-up).
    //   @8 2C 7C 00 00, @12 10 26 01 00 -> ttff 31.788 s, 75.28 s since start-up
    function navStatus(p, o, length) {
        const bad = fixedLength('NAV-STATUS', length, 16);
        if (bad) return bad;
        const ttff = u4(p, o, 8);
        return { kind: 'nav-status', iTOW: u4(p, o, 0), ttffMs: ttff === 0 ? null : ttff, sinceStartupMs: u4(p, o, 12) };
    }

    // The keyed extensions of MON-VER, new style "KEY=value" and older
    // "KEY value" ("PROTVER 16.00", "MOD LEA-M8F-0").
    const VERSION_KEYS = /^(FWVER|PROTVER|MOD)[= ](.*)$/;
    // The GNSS list: names joined by ";" ("GPS;GLO;GAL;BDS", "SBAS;QZSS").
    const GNSS_LIST = /^[A-Z]+(;[A-Z]+)*$/;
    const GNSS_NAMES = new Set(['GPS', 'GLO', 'GAL', 'BDS', 'SBAS', 'IMES', 'QZSS', 'NAVIC', 'IRNSS']);

    // MON-VER (0A 04), 40 + 30 n bytes: @0 swVersion (30 characters), @30
    // hwVersion (10), then n extensions of 30; each ends at its first NUL
    // (or fills its field).
    //   "ROM CORE 3.01 (107888)" "00080000" "FWVER=SPG 3.01" "PROTVER=18.00"
    //   "MOD=NEO-M8N-0" "GPS;GLO;GAL;BDS" "SBAS;IMES;QZSS"
    //     -> firmware 'SPG 3.01', protocol '18.00', module 'NEO-M8N-0',
    //        gnss GPS, GLO, GAL, BDS, SBAS, IMES, QZSS
    function monVer(p, o, length) {
        if (length < 40 || (length - 40) % 30 !== 0) {
            return malformed('MON-VER', `40 + 30 × n bytes expected, ${length} received`);
        }
        const extensions = [];
        for (let at = 40; at < length; at += 30) extensions.push(receiverText(p, o + at, 30));
        const result = {
            kind: 'mon-ver',
            software: receiverText(p, o, 30),
            hardware: receiverText(p, o + 30, 10),
            extensions,
            firmware: null,
            protocol: null,
            module: null,
            gnss: [],
        };
        for (const text of extensions) {
            const keyed = VERSION_KEYS.exec(text);
            if (keyed) {
                const value = keyed[2].trim();
                if (keyed[1] === 'FWVER') result.firmware = value;
                else if (keyed[1] === 'PROTVER') result.protocol = value;
                else result.module = value;
            } else if (GNSS_LIST.test(text) && text.split(';').every((name) => GNSS_NAMES.has(name))) {
                for (const name of text.split(';')) if (!result.gnss.includes(name)) result.gnss.push(name);
            }
        }
        return result;
    }

    const ANTENNA_STATES = ['INIT', 'DONTKNOW', 'OK', 'SHORT', 'OPEN'];

    function rfBlock(block, antStatus, noisePerMs, agcCount, jamming) {
        return {
            block,
            antennaStatus: ANTENNA_STATES[antStatus] ?? 'unknown',
            noisePerMs,
            agcCount,                          // 0-8191
            jamming,                           // 0-255
        };
    }

    // MON-RF (0A 38), 4 + 24 n bytes, n @1: per RF block from @4: +0 blockId,
    // +2 antStatus (0 INIT, 1 DONTKNOW, 2 OK, 3 SHORT, 4 OPEN), +12 noisePerMS
    // U2, +14 agcCnt U2 (0-8191), +16 jamInd (0-255).
    //   00 01 00 00 | 00 .. 04 .. ... 52 00 | 9A 0F | 0C ... -> block 0 OPEN,
    //     noise 82, AGC 3994, jamming 12
    function monRf(p, o, length) {
        if (length < 4) return malformed('MON-RF', `at least 4 bytes expected, ${length} received`);
        const count = u1(p, o, 1);
        const bad = blockLength('MON-RF', length, 4, 24, count, 'RF blocks');
        if (bad) return bad;
        const blocks = [];
        for (let k = 0, at = 4; k < count; k++, at += 24) {
            blocks.push(rfBlock(u1(p, o, at), u1(p, o, at + 2), u2(p, o, at + 12), u2(p, o, at + 14), u1(p, o, at + 16)));
        }
        return { kind: 'mon-rf', blocks };
    }

    // MON-HW (0A 09), 60 bytes: the same from older receivers, one block:
    // @16 noisePerMS U2, @18 agcCnt U2, @20 aStatus, @45 jamInd.
    function monHw(p, o, length) {
        const bad = fixedLength('MON-HW', length, 60);
        if (bad) return bad;
        return { kind: 'mon-hw', blocks: [rfBlock(0, u1(p, o, 20), u2(p, o, 16), u2(p, o, 18), u1(p, o, 45))] };
    }

    // ACK-ACK (05 01) and ACK-NAK (05 00), 2 bytes: @0 class, @1 id of the
    // message acknowledged or refused.
    //   06 01 -> CFG-MSG
    function ack(p, o, length, kind, name) {
        const bad = fixedLength(name, length, 2);
        if (bad) return bad;
        const messageClass = u1(p, o, 0);
        const messageId = u1(p, o, 1);
        return {
            kind,
            messageClass,
            messageId,
            name: UBX_MESSAGE_NAMES.get((messageClass << 8) | messageId) ?? hexByte(messageClass) + ' ' + hexByte(messageId),
        };
    }

    function decodeUbx(bytes) {
        if (!bytes || bytes.length < 8 || bytes[0] !== 0xB5 || bytes[1] !== 0x62) return null;
        const length = bytes[4] | (bytes[5] << 8);
        if (bytes.length !== length + 8) return null;
        const o = 6;
        switch ((bytes[2] << 8) | bytes[3]) {
            case 0x0107: return navPvt(bytes, o, length);
            case 0x0135: return navSat(bytes, o, length);
            case 0x0143: return navSig(bytes, o, length);
            case 0x0104: return navDop(bytes, o, length);
            case 0x0103: return navStatus(bytes, o, length);
            case 0x0A04: return monVer(bytes, o, length);
            case 0x0A38: return monRf(bytes, o, length);
            case 0x0A09: return monHw(bytes, o, length);
            case 0x0501: return ack(bytes, o, length, 'ack-ack', 'ACK-ACK');
            case 0x0500: return ack(bytes, o, length, 'ack-nak', 'ACK-NAK');
        }
        return null;
    }

    return { decodeUbx, satelliteIdentity, ubxSignalToNmea, ubxSystemName, extendedNmeaNumber, receiverText };
})();
