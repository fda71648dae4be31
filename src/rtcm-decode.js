// RTCM 3 frames into values, and how often each message arrives. Pure: a
// frame's bytes in, plain values out, no DOM and no window, so it also runs
// in a bare context. Loaded after ubx-decode.js, whose receiverText it uses.
//
//   decodeRtcm(bytes)   -> { kind: 'rtcm-station', ... }, { malformed: 'RTCM 1005', reason }, or null
//   const rates = new RtcmRates();
//   rates.note('RTCM 1077', pageClock());  rates.rows(pageClock()) -> [{ type, count, rate, ageMs }]
//   ecefToGeodetic(x, y, z)                -> { latitude, longitude, height } on WGS 84
//
// `bytes` is a whole frame as the frame finder took it out of the stream
// (its record's `data`: 0xD3, length, payload, CRC). Fields are read most significant bit first,
// from the payload's first bit on. A payload whose length does not fit its
// message (1005 and 1006 of fixed length; 1033 whose string lengths, or an
// MSM whose masks, call for another length) is malformed and not read at
// all. Messages not decoded here give null; every message still counts in
// RtcmRates.

// Only the names below are globals; the helpers stay inside.
const { decodeRtcm, ecefToGeodetic, RtcmRates } = (() => {
    // `length` bits of the payload (p is the frame, the payload starts at
    // byte 3) from bit `at`, unsigned; up to 53 bits.
    function bits(p, at, length) {
        let value = 0;
        for (let i = at; i < at + length; i++) value = value * 2 + ((p[3 + (i >> 3)] >> (7 - (i & 7))) & 1);
        return value;
    }

    function signedBits(p, at, length) {
        const value = bits(p, at, length);
        const half = 2 ** (length - 1);
        return value >= half ? value - 2 * half : value;
    }

    function malformed(number, reason) {
        return { malformed: 'RTCM ' + number, reason };
    }

    // WGS 84.
    const WGS84_A = 6378137;
    const WGS84_F = 1 / 298.257223563;
    const WGS84_E2 = WGS84_F * (2 - WGS84_F);
    const WGS84_B = WGS84_A * (1 - WGS84_F);
    const DEGREES = 180 / Math.PI;

    // Earth-centred coordinates (m) to latitude and longitude (degrees) and
    // height above the ellipsoid (m): Bowring's start, then the fixed-point
    // iteration of the latitude until it stands still (two or three turns
    // for points near the Earth's surface; well below 1e-9° and 1 mm).
    function ecefToGeodetic(x, y, z) {
        const p = Math.hypot(x, y);
        const longitude = Math.atan2(y, x) * DEGREES;
        if (p < 1e-9) {
            return { latitude: z >= 0 ? 90 : -90, longitude: 0, height: Math.abs(z) - WGS84_B };
        }
        const ep2 = WGS84_E2 / (1 - WGS84_E2);
        const theta = Math.atan2(z * WGS84_A, p * WGS84_B);
        let lat = Math.atan2(z + ep2 * WGS84_B * Math.sin(theta) ** 3, p - WGS84_E2 * WGS84_A * Math.cos(theta) ** 3);
        for (let turn = 0; turn < 10; turn++) {
            const sin = Math.sin(lat);
            const n = WGS84_A / Math.sqrt(1 - WGS84_E2 * sin * sin);
            const next = Math.atan2(z + WGS84_E2 * n * sin, p);
            if (Math.abs(next - lat) < 1e-15) {
                lat = next;
                break;
            }
            lat = next;
        }
        const sin = Math.sin(lat);
        const height = p * Math.cos(lat) + z * sin - WGS84_A * Math.sqrt(1 - WGS84_E2 * sin * sin);
        return { latitude: lat * DEGREES, longitude, height };
    }

    // 1005 (19 bytes) and 1006 (21 bytes): the base station's antenna
    // reference point.
    //   bit 0 number 12, 12 station ID 12, 24 ITRF year 6, 30 GPS, GLONASS,
    //   Galileo, reference-station indicator (1 bit each), 34 ECEF-X 38
    //   signed 0.1 mm, 72 oscillator, reserved, 74 ECEF-Y 38, 112 quarter
    //   cycle 2, 114 ECEF-Z 38; 1006: 152 antenna height 16 (0.1 mm).
    //   3E D0 01 ... -> 1005 from station 1, at 3923453.4855 301032.2744
    //   5002834.8659 m: 52° N, 4.3875° E, 40 m above the ellipsoid
    function station(p, number, length) {
        const expected = number === 1005 ? 19 : 21;
        if (length !== expected) return malformed(number, `${expected} bytes expected, ${length} received`);
        const x = signedBits(p, 34, 38) / 1e4;
        const y = signedBits(p, 74, 38) / 1e4;
        const z = signedBits(p, 114, 38) / 1e4;
        const { latitude, longitude, height } = ecefToGeodetic(x, y, z);
        return {
            kind: 'rtcm-station',
            number,
            stationId: bits(p, 12, 12),
            systems: ['GPS', 'GLONASS', 'Galileo'].filter((name, k) => bits(p, 30 + k, 1) === 1),
            ecef: { x, y, z },
            latitude,
            longitude,
            height,
            antennaHeight: number === 1006 ? bits(p, 152, 16) / 1e4 : null,
        };
    }

    // 1033: the receiver and antenna descriptors, each a length byte and
    // that many characters: antenna descriptor, setup ID (one byte), antenna
    // serial number, receiver type, receiver firmware, receiver serial
    // number; 9 bytes besides the characters.
    //   1033, station 3, 20 "TRM57971.00     NONE", setup 1, 10 "1440911917",
    //   11 "TRIMBLE R10", 4 "5.45", 10 "5314K80553" -> antenna
    //   'TRM57971.00     NONE', receiver 'TRIMBLE R10', firmware '5.45', ...
    function descriptors(p, number, length) {
        let at = 24;
        let setupId = 0;
        const texts = [];
        for (let k = 0; k < 5; k++) {
            if (at + 8 > length * 8) return malformed(number, `the strings run past the ${length} bytes received`);
            const count = bits(p, at, 8);
            at += 8;
            if (at + count * 8 > length * 8) return malformed(number, `the strings run past the ${length} bytes received`);
            texts.push([3 + at / 8, count]);
            at += count * 8;
            if (k === 0) {
                if (at + 8 > length * 8) return malformed(number, `the strings run past the ${length} bytes received`);
                setupId = bits(p, at, 8);
                at += 8;
            }
        }
        if (at !== length * 8) return malformed(number, `${at / 8} bytes expected, ${length} received`);
        const [antenna, antennaSerial, receiver, firmware, receiverSerial] =
            texts.map(([from, count]) => receiverText(p, from, count, true));
        return {
            kind: 'rtcm-descriptors',
            number,
            stationId: bits(p, 12, 12),
            antenna,
            antennaSetupId: setupId,
            antennaSerial,
            receiver,
            firmware,
            receiverSerial,
        };
    }

    // MSM systems by the tens of the message number (107x GPS ... 113x
    // NavIC), and the bits each satellite and each cell (a satellite's
    // signal) takes in MSM1 to MSM7.
    const MSM_SYSTEMS = { 107: 'GPS', 108: 'GLONASS', 109: 'Galileo', 110: 'SBAS', 111: 'QZSS', 112: 'BeiDou', 113: 'NavIC' };
    const MSM_SATELLITE_BITS = [0, 10, 10, 10, 18, 36, 18, 36];
    const MSM_CELL_BITS = [0, 15, 27, 42, 48, 63, 65, 80];
    const MSM_HEADER_BITS = 169;   // up to the cell mask: 73 bits, the satellite mask 64, the signal mask 32

    // MSM1 to MSM7 (1071-1137): which satellites and signals it carries.
    //   bit 0 number 12, 12 station ID 12, 24 epoch 30, 54 multiple message,
    //   ... 73 satellite mask 64 (bit n: satellite n + 1; SBAS: PRN 120 + n),
    //   137 signal mask 32 (bit n: signal ID n + 1), 169 cell mask (satellites
    //   × signals), then the satellite and cell data.
    function msm(p, number, length) {
        const type = number % 10;
        if (length * 8 < MSM_HEADER_BITS) return malformed(number, `at least ${Math.ceil(MSM_HEADER_BITS / 8)} bytes expected, ${length} received`);
        const satelliteNumbers = [];
        const system = MSM_SYSTEMS[Math.floor(number / 10)];
        for (let n = 0; n < 64; n++) {
            if (bits(p, 73 + n, 1)) satelliteNumbers.push(system === 'SBAS' ? 120 + n : n + 1);
        }
        const signalIds = [];
        for (let n = 0; n < 32; n++) if (bits(p, 137 + n, 1)) signalIds.push(n + 1);
        const maskBits = satelliteNumbers.length * signalIds.length;
        if (maskBits > 64) return malformed(number, `${satelliteNumbers.length} satellites × ${signalIds.length} signals is more than 64 cells`);
        if (length * 8 < MSM_HEADER_BITS + maskBits) return malformed(number, `the cell mask runs past the ${length} bytes received`);
        let cells = 0;
        for (let n = 0; n < maskBits; n++) cells += bits(p, MSM_HEADER_BITS + n, 1);
        const total = MSM_HEADER_BITS + maskBits + satelliteNumbers.length * MSM_SATELLITE_BITS[type] + cells * MSM_CELL_BITS[type];
        const expected = Math.ceil(total / 8);
        if (length !== expected) {
            return malformed(number, `${expected} bytes expected for ${satelliteNumbers.length} satellites and ${cells} cells, ${length} received`);
        }
        return {
            kind: 'rtcm-msm',
            number,
            msm: type,
            system,
            stationId: bits(p, 12, 12),
            satellites: satelliteNumbers.length,
            signals: signalIds.length,
            cells,
            satelliteNumbers,
            signalIds,
        };
    }

    function decodeRtcm(bytes) {
        if (!bytes || bytes.length < 6 || bytes[0] !== 0xD3) return null;
        const length = ((bytes[1] & 0x03) << 8) | bytes[2];
        if (bytes.length !== length + 6 || length < 2) return null;
        const number = bits(bytes, 0, 12);
        if (number === 1005 || number === 1006) return station(bytes, number, length);
        if (number === 1033) return descriptors(bytes, number, length);
        if (number >= 1071 && number <= 1137 && number % 10 >= 1 && number % 10 <= 7) return msm(bytes, number, length);
        return null;
    }

    // How often each message type arrives: fed (type, page clock ms) for
    // every frame, it gives per type the count since it was made (or reset),
    // the rate over the last RTCM_RATE_WINDOW_MS (the intervals between the
    // messages in it over the time they span, so a steady 1 Hz reads 1; null
    // while fewer than two) and the age of the last one. The clock is the page's, not the
    // receiver's, so a receiver's own time never matters.
    const RTCM_RATE_WINDOW_MS = 10000;

    class RtcmRates {
        constructor() {
            this.types = new Map();   // type -> { count, times (the window's, oldest first), last }
        }

        note(type, now) {
            let entry = this.types.get(type);
            if (entry === undefined) {
                entry = { count: 0, times: [], last: now };
                this.types.set(type, entry);
            }
            entry.count++;
            entry.last = now;
            entry.times.push(now);
            this.prune(entry, now);
        }

        prune(entry, now) {
            let drop = 0;
            while (drop < entry.times.length && entry.times[drop] <= now - RTCM_RATE_WINDOW_MS) drop++;
            if (drop) entry.times.splice(0, drop);
        }

        // [{ type, count, rate (per second, or null), ageMs }] by type, the
        // shorter first ("RTCM 999" before "RTCM 1005").
        rows(now) {
            const rows = [];
            for (const [type, entry] of this.types) {
                this.prune(entry, now);
                const times = entry.times;
                const span = times.length >= 2 ? times[times.length - 1] - times[0] : 0;
                rows.push({
                    type,
                    count: entry.count,
                    rate: span > 0 ? (times.length - 1) * 1000 / span : null,
                    ageMs: now - entry.last,
                });
            }
            return rows.sort((a, b) => a.type.length - b.type.length || (a.type < b.type ? -1 : a.type > b.type ? 1 : 0));
        }

        reset() {
            this.types.clear();
        }
    }

    return { decodeRtcm, ecefToGeodetic, RtcmRates };
})();
