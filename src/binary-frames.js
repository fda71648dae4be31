// Binary frames in a receiver's byte stream: UBX and RTCM 3 frames with a
// valid check are taken out before the bytes are decoded as text, so they
// neither garble the console nor count as lines. Everything else stays text
// exactly as received, so a wrong baud rate still looks like garbage.
//
// A plain script without DOM: it defines globals for the page and runs as it
// is in a bare context (it needs TextDecoder, and TransformStream and
// setTimeout for the stream).
//
//   UBX:    0xB5 0x62, class, id, payload length (16 bits, little-endian),
//           payload, CK_A CK_B (8-bit Fletcher over class..payload).
//   RTCM 3: 0xD3, six zero bits and a 10-bit payload length, payload,
//           CRC-24Q (3 bytes, most significant first) over header and payload.
//
// A frame's `bytes` is the whole frame: header, payload and check (a NAV-PVT
// frame, 92 bytes of payload, is 100 bytes).

// Longest UBX payload taken as a frame. The largest messages receivers send
// are RXM-RAWX (16 + 32 per measurement, at most 8176) and NAV-SAT/NAV-SIG
// (a few kB); a longer length field is taken as garbage, not waited for.
const UBX_MAX_PAYLOAD = 8192;

// How long a possible frame may stay incomplete before its bytes go back to
// being text (milliseconds of the clock handed to the finder).
const BINARY_FRAME_WAIT_MS = 1000;

// UBX names by (class << 8 | id).
const UBX_MESSAGE_NAMES = new Map([
    [0x0101, 'NAV-POSECEF'], [0x0102, 'NAV-POSLLH'], [0x0103, 'NAV-STATUS'], [0x0104, 'NAV-DOP'],
    [0x0106, 'NAV-SOL'], [0x0107, 'NAV-PVT'], [0x0109, 'NAV-ODO'], [0x0111, 'NAV-VELECEF'],
    [0x0112, 'NAV-VELNED'], [0x0113, 'NAV-HPPOSECEF'], [0x0114, 'NAV-HPPOSLLH'], [0x0120, 'NAV-TIMEGPS'],
    [0x0121, 'NAV-TIMEUTC'], [0x0122, 'NAV-CLOCK'], [0x0124, 'NAV-TIMEBDS'], [0x0125, 'NAV-TIMEGAL'],
    [0x0130, 'NAV-SVINFO'], [0x0132, 'NAV-SBAS'], [0x0134, 'NAV-ORB'], [0x0135, 'NAV-SAT'],
    [0x0136, 'NAV-COV'], [0x013B, 'NAV-SVIN'], [0x013C, 'NAV-RELPOSNED'], [0x013D, 'NAV-EELL'],
    [0x0143, 'NAV-SIG'], [0x0161, 'NAV-EOE'],
    [0x0213, 'RXM-SFRBX'], [0x0214, 'RXM-MEASX'], [0x0215, 'RXM-RAWX'], [0x0232, 'RXM-RTCM'],
    [0x0400, 'INF-ERROR'], [0x0401, 'INF-WARNING'], [0x0402, 'INF-NOTICE'], [0x0403, 'INF-TEST'],
    [0x0404, 'INF-DEBUG'], [0x0500, 'ACK-NAK'], [0x0501, 'ACK-ACK'],
    [0x0600, 'CFG-PRT'], [0x0601, 'CFG-MSG'], [0x0608, 'CFG-RATE'], [0x0609, 'CFG-CFG'],
    [0x068A, 'CFG-VALSET'], [0x068B, 'CFG-VALGET'],
    [0x0A02, 'MON-IO'], [0x0A04, 'MON-VER'], [0x0A07, 'MON-RXBUF'], [0x0A08, 'MON-TXBUF'],
    [0x0A09, 'MON-HW'], [0x0A0B, 'MON-HW2'], [0x0A31, 'MON-SPAN'], [0x0A36, 'MON-COMMS'],
    [0x0A38, 'MON-RF'], [0x0A39, 'MON-SYS'],
    [0x0D01, 'TIM-TP'], [0x0D03, 'TIM-TM2'],
    [0x1002, 'ESF-MEAS'], [0x1003, 'ESF-RAW'], [0x1010, 'ESF-STATUS'], [0x1015, 'ESF-INS'],
    [0x2703, 'SEC-UNIQID'], [0x2709, 'SEC-SIG'],
    [0x2800, 'HNR-PVT'], [0x2801, 'HNR-ATT'], [0x2802, 'HNR-INS'],
]);

const RTCM_CRC24Q_TABLE = (() => {
    const table = new Int32Array(256);
    for (let i = 0; i < 256; i++) {
        let crc = i << 16;
        for (let bit = 0; bit < 8; bit++) {
            crc <<= 1;
            if (crc & 0x1000000) crc ^= 0x1864CFB;
        }
        table[i] = crc & 0xFFFFFF;
    }
    return table;
})();

// CRC-24Q of bytes[from..to).
function rtcmCrc24q(bytes, from, to) {
    let crc = 0;
    for (let i = from; i < to; i++) {
        crc = ((crc << 8) & 0xFFFFFF) ^ RTCM_CRC24Q_TABLE[(crc >>> 16) ^ bytes[i]];
    }
    return crc;
}

// Length of the frame starting at bytes[at] (a 0xB5 or 0xD3 byte): the whole
// frame's length when it is complete and its check holds, 0 when it is not a
// frame, -1 when it could still become one (too few bytes so far).
function binaryFrameLength(bytes, at) {
    const have = bytes.length - at;
    if (have < 2) return -1;
    if (bytes[at] === 0xB5) {
        if (bytes[at + 1] !== 0x62) return 0;
        if (have < 6) return -1;
        const length = bytes[at + 4] | (bytes[at + 5] << 8);
        if (length > UBX_MAX_PAYLOAD) return 0;
        const end = at + 6 + length;
        if (bytes.length < end + 2) return -1;
        let a = 0;
        let b = 0;
        for (let i = at + 2; i < end; i++) {
            a = (a + bytes[i]) & 0xFF;
            b = (b + a) & 0xFF;
        }
        return a === bytes[end] && b === bytes[end + 1] ? length + 8 : 0;
    }
    if (bytes[at + 1] & 0xFC) return 0;
    if (have < 3) return -1;
    const end = at + 3 + (((bytes[at + 1] & 0x03) << 8) | bytes[at + 2]);
    if (bytes.length < end + 3) return -1;
    const check = (bytes[end] << 16) | (bytes[end + 1] << 8) | bytes[end + 2];
    return rtcmCrc24q(bytes, at, end) === check ? end + 3 - at : 0;
}

function hexByte(value) {
    return '0x' + value.toString(16).toUpperCase().padStart(2, '0');
}

// What the page knows of a complete frame of `length` bytes at bytes[at]:
// { protocol, name (the console's), type (the sentence mix's), bytes (its
// length), data (a copy of the whole frame, for the decoders of
// ubx-decode.js and rtcm-decode.js) }. An RTCM 3 frame's number is the first
// 12 bits of its payload; a frame with less payload than that (an empty
// keep-alive frame) has none and is named "RTCM 3".
function binaryFrameRecord(bytes, at, length) {
    const data = bytes.slice(at, at + length);
    if (bytes[at] === 0xB5) {
        const messageClass = bytes[at + 2];
        const messageId = bytes[at + 3];
        const known = UBX_MESSAGE_NAMES.get((messageClass << 8) | messageId);
        const name = 'UBX ' + (known || hexByte(messageClass) + ' ' + hexByte(messageId));
        return { protocol: 'UBX', name: name, type: name, bytes: length, data };
    }
    if (length < 8) return { protocol: 'RTCM 3', name: 'RTCM 3', type: 'RTCM 3', bytes: length, data };
    const number = (bytes[at + 3] << 4) | (bytes[at + 4] >> 4);
    return { protocol: 'RTCM 3', name: 'RTCM 3 ' + number, type: 'RTCM ' + number, bytes: length, data };
}

// The console's line for a frame: "[UBX NAV-PVT · 100 bytes]".
function binaryFrameText(frame) {
    return '[' + frame.name + ' · ' + frame.bytes + ' bytes]';
}

function asByteArray(chunk) {
    if (chunk instanceof Uint8Array) return chunk;
    if (ArrayBuffer.isView(chunk)) return new Uint8Array(chunk.buffer, chunk.byteOffset, chunk.byteLength);
    return new Uint8Array(chunk);
}

// The frame finder: bytes in (push, in order), text and frame records out
// through `emit`, in order. Text is decoded by one streaming TextDecoder, as a
// TextDecoderStream would decode the same bytes; before a frame the decoder
// is flushed, so a character cut by the frame becomes U+FFFD like any broken
// sequence. Text before a possible frame is emitted at once; the possible
// frame's bytes are held until it is complete (then it is a frame or text),
// until BINARY_FRAME_WAIT_MS after its first byte arrived (then it is text,
// and the bytes after its first are looked at again), or until flush().
// `clock` gives milliseconds (the page's pageClock).
function createBinaryFrameFinder(clock, emit) {
    let decoder = new TextDecoder();
    let held = null;              // bytes from a possible frame on (held[0..heldLength)), or null
    let heldLength = 0;
    let heldNeeds = 0;            // the possible frame's whole length, 0 while its header is incomplete
    let heldArrivals = [];        // [offset in held, clock when it arrived] per chunk

    function emitText(bytes, flushDecoder) {
        const text = flushDecoder ? decoder.decode(bytes) : decoder.decode(bytes, { stream: true });
        if (text) emit(text);
        if (flushDecoder) {
            // Past the stream's start a byte order mark is a character,
            // as it is to a TextDecoderStream.
            decoder = new TextDecoder('utf-8', { ignoreBOM: true });
        }
    }

    function arrivalOf(offset, arrivals) {
        let time = arrivals[0][1];
        for (let i = 1; i < arrivals.length && arrivals[i][0] <= offset; i++) time = arrivals[i][1];
        return time;
    }

    function hold(bytes, start, arrivals, since) {
        held = bytes.slice(start);
        heldLength = held.length;
        heldArrivals = [[0, since]];
        for (const [offset, time] of arrivals) {
            if (offset > start) heldArrivals.push([offset - start, time]);
        }
        heldNeeds = 0;
        if (held[0] === 0xB5 && heldLength >= 6) heldNeeds = (held[4] | (held[5] << 8)) + 8;
        else if (held[0] === 0xD3 && heldLength >= 3) heldNeeds = (((held[1] & 0x03) << 8) | held[2]) + 6;
    }

    // Looks through bytes (held bytes and what came after them); `final`
    // gives up on every incomplete frame.
    function scan(bytes, arrivals, final) {
        held = null;
        let textFrom = 0;
        let nextB5 = -2;
        let nextD3 = -2;
        let at = 0;
        let now = null;
        for (;;) {
            if (nextB5 !== -1 && nextB5 < at) nextB5 = bytes.indexOf(0xB5, at);
            if (nextD3 !== -1 && nextD3 < at) nextD3 = bytes.indexOf(0xD3, at);
            const start = nextB5 < 0 ? nextD3 : nextD3 < 0 ? nextB5 : Math.min(nextB5, nextD3);
            if (start < 0) break;
            const length = binaryFrameLength(bytes, start);
            if (length > 0) {
                emitText(bytes.subarray(textFrom, start), true);
                emit(binaryFrameRecord(bytes, start, length));
                at = textFrom = start + length;
                continue;
            }
            if (length < 0 && !final) {
                if (now === null) now = clock();
                const since = arrivalOf(start, arrivals);
                if (now - since < BINARY_FRAME_WAIT_MS) {
                    if (start > textFrom) emitText(bytes.subarray(textFrom, start), false);
                    hold(bytes, start, arrivals, since);
                    return;
                }
            }
            at = start + 1;
        }
        if (bytes.length > textFrom) emitText(bytes.subarray(textFrom), false);
    }

    return {
        push(chunk) {
            const bytes = asByteArray(chunk);
            if (held === null) {
                // The text path: no byte that can start a frame.
                if (bytes.indexOf(0xB5) < 0 && bytes.indexOf(0xD3) < 0) {
                    if (bytes.length) emitText(bytes, false);
                    return;
                }
                scan(bytes, [[0, clock()]], false);
                return;
            }
            if (!bytes.length) return;
            if (heldLength + bytes.length > held.length) {
                const grown = new Uint8Array(Math.max(2 * held.length, heldLength + bytes.length));
                grown.set(held.subarray(0, heldLength));
                held = grown;
            }
            held.set(bytes, heldLength);
            const now = clock();
            heldArrivals.push([heldLength, now]);
            heldLength += bytes.length;
            // Still too short and not yet given up on: nothing to look at.
            if (heldNeeds > heldLength && now - heldArrivals[0][1] < BINARY_FRAME_WAIT_MS) return;
            scan(held.subarray(0, heldLength), heldArrivals, false);
        },
        // Gives back a possible frame that has waited long enough.
        expire() {
            if (held !== null) scan(held.subarray(0, heldLength), heldArrivals, false);
        },
        // The end of the stream: whatever is held is text, and the decoder
        // hands on what it kept.
        flush() {
            if (held !== null) scan(held.subarray(0, heldLength), heldArrivals, true);
            emitText(new Uint8Array(0), true);
        },
        // When the possible frame held now is given back (clock time), or null.
        deadline() {
            return held === null ? null : heldArrivals[0][1] + BINARY_FRAME_WAIT_MS;
        },
    };
}

// A frame finder with its own timer: a possible frame held when no more
// bytes come is given back as text on time. end() gives back what is held
// at once; stop() only stops the timer.
function timedFrameFinder(clock, emit) {
    const finder = createBinaryFrameFinder(clock, emit);
    let timer = null;
    function stop() {
        if (timer !== null) clearTimeout(timer);
        timer = null;
    }
    function arm() {
        const due = finder.deadline();
        if (due === null || timer !== null) return;
        timer = setTimeout(() => {
            timer = null;
            try {
                finder.expire();
            } catch (error) {
                return;  // its reader was closed or cancelled meanwhile
            }
            arm();
        }, Math.max(0, due - clock()));
    }
    return {
        push(bytes) {
            finder.push(bytes);
            arm();
        },
        end() {
            stop();
            finder.flush();
        },
        stop,
    };
}

// The read path's stream: Uint8Array (or ArrayBuffer) chunks in; strings and
// frame records out, in order. `keep`, when given, sees every chunk as a
// Uint8Array before it is looked at (the page keeping the bytes for Save
// Log). Closing the stream gives a held possible frame back at once.
function frameAwareTextStream(clock, keep) {
    let finder = null;
    return new TransformStream({
        start(controller) {
            finder = timedFrameFinder(clock, (item) => controller.enqueue(item));
        },
        transform(chunk) {
            const bytes = asByteArray(chunk);
            if (keep) keep(bytes);
            finder.push(bytes);
        },
        flush() {
            finder.end();
        },
        cancel() {
            finder.stop();
        },
    });
}
