// Commands to the receiver: what the user types or picks, as the bytes one
// write() sends, and the replies that answer them. Nothing here writes: the
// page sends a command only when the user asks for it, never on its own.
//
// A plain script without DOM: it defines globals for the page and runs as it
// is in a bare context (it needs TextEncoder).
//
// A command is { name, label, bytes, expect }:
//   name    what the console calls it in replies ("CFG-RATE", "PMTK220")
//   label   the console's line for it after "→ " ("$PMTK220,100*2F",
//           "[UBX CFG-RATE · 14 bytes]")
//   bytes   a Uint8Array, line ending included
//   expect  the answer its maker documents, or null when there is none (a
//           restart: its effect is what shows it was taken)
//
// Typed text (parseCommandInput):
//   PMTK220,100         NMEA: "$" and "*hh" and CR LF are added
//   $PMTK220,100        the checksum is added
//   $PMTK220,100*2F     the checksum is checked; a wrong one is refused
//   UBX 06 08 64 00 01 00 01 00   class, id, payload: a whole UBX frame
//   HEX b5 62 ...       bytes sent as typed
// Anything that cannot be sent is refused with the console line saying why.

// ---- Receiver commands ----

// Only these names become the page's; the helpers stay inside, so none of
// them can take the place of another script's function of the same name.
const {
    parseCommandInput, RECEIVER_FAMILIES, matchNmeaReply, matchUbxReply, createCommandReplies,
    commandSentText, commandReplyText, commandTimeoutText, COMMAND_REPLY_WAIT_MS,
} = (() => {
'use strict';

// Typed text as bytes.

// How long replies to a command are looked for (milliseconds).
const COMMAND_REPLY_WAIT_MS = 1500;
// Longest NMEA text, and most bytes of a UBX payload or a HEX command.
const COMMAND_TEXT_MAX = 200;
const COMMAND_BYTES_MAX = 1024;

// Names of the UBX messages the commands send or poll, by (class << 8 | id).
const UBX_COMMAND_NAMES = new Map([
    [0x0500, 'ACK-NAK'], [0x0501, 'ACK-ACK'],
    [0x0600, 'CFG-PRT'], [0x0601, 'CFG-MSG'], [0x0604, 'CFG-RST'], [0x0608, 'CFG-RATE'],
    [0x0609, 'CFG-CFG'], [0x0617, 'CFG-NMEA'], [0x0624, 'CFG-NAV5'], [0x063E, 'CFG-GNSS'],
    [0x068A, 'CFG-VALSET'], [0x068B, 'CFG-VALGET'], [0x068C, 'CFG-VALDEL'],
    [0x0A04, 'MON-VER'], [0x0A09, 'MON-HW'], [0x2703, 'SEC-UNIQID'],
]);

// MediaTek restarts: answered by the receiver starting again, not by PMTK001.
const PMTK_RESTARTS = new Set(['101', '102', '103', '104']);
// Airoha commands answered by a sentence of their own after PAIR001.
const PAIR_QUERIES = new Set(['021']);

function commandHex(byte) {
    return (byte < 16 ? '0' : '') + byte.toString(16).toUpperCase();
}

function ubxName(cls, id) {
    return UBX_COMMAND_NAMES.get((cls << 8) | id) || commandHex(cls) + ' ' + commandHex(id);
}

// The NMEA checksum of the text between "$" and "*", as two hex digits.
function nmeaChecksum(body) {
    let sum = 0;
    for (let i = 0; i < body.length; i++) sum ^= body.charCodeAt(i);
    return commandHex(sum);
}

// What answers an NMEA command, from its first field ("PMTK220", "PAIR021",
// "PQTMVERNO"); null when nothing documented does.
function nmeaExpect(word) {
    let m = /^PMTK(\d{3})$/.exec(word);
    if (m) {
        if (PMTK_RESTARTS.has(m[1])) return null;
        // Queries (4xx, 6xx) are answered by the message 100 above.
        const n = Number(m[1]);
        const answer = (n >= 400 && n < 500) || (n >= 600 && n < 700) ? 'PMTK' + (n + 100) : null;
        return { family: 'PMTK', name: word, cmd: m[1], answer };
    }
    m = /^PAIR(\d{3})$/.exec(word);
    if (m) return { family: 'PAIR', name: word, cmd: m[1], answer: PAIR_QUERIES.has(m[1]) ? word : null };
    if (/^PQTM[A-Z0-9]+$/.test(word)) return { family: 'PQTM', name: word, cmd: word, answer: null };
    return null;
}

// The command for an NMEA body (the text between "$" and "*").
function nmeaCommand(body) {
    const sentence = '$' + body + '*' + nmeaChecksum(body);
    return {
        name: body.split(',')[0],
        label: sentence,
        bytes: new TextEncoder().encode(sentence + '\r\n'),
        expect: nmeaExpect(body.split(',')[0]),
    };
}

// The UBX frame of class, id and payload (an array of byte values): sync
// bytes, little-endian length, 8-bit Fletcher checksum over class..payload.
function ubxFrame(cls, id, payload) {
    const bytes = new Uint8Array(payload.length + 8);
    bytes[0] = 0xB5;
    bytes[1] = 0x62;
    bytes[2] = cls;
    bytes[3] = id;
    bytes[4] = payload.length & 0xFF;
    bytes[5] = payload.length >> 8;
    bytes.set(payload, 6);
    let a = 0;
    let b = 0;
    for (let i = 2; i < bytes.length - 2; i++) {
        a = (a + bytes[i]) & 0xFF;
        b = (b + a) & 0xFF;
    }
    bytes[bytes.length - 2] = a;
    bytes[bytes.length - 1] = b;
    return bytes;
}

// What answers a UBX message: configuration (class 06) is acknowledged by
// ACK-ACK or refused by ACK-NAK, except CFG-RST, which restarts instead; a
// poll (no payload) is answered by the message itself.
function ubxExpect(cls, id, payloadLength) {
    const name = ubxName(cls, id);
    if (payloadLength === 0) return { family: 'UBX', name, poll: true, cls, id };
    if (cls === 0x06 && id !== 0x04) return { family: 'UBX', name, poll: false, cls, id };
    return null;
}

function ubxCommand(cls, id, payload) {
    const bytes = ubxFrame(cls, id, payload);
    return {
        name: ubxName(cls, id),
        label: '[UBX ' + ubxName(cls, id) + ' · ' + bytes.length + ' bytes]',
        bytes,
        expect: ubxExpect(cls, id, payload.length),
    };
}

function refusal(why) {
    return { refused: '--- ' + why + '; nothing sent ---' };
}

// Space-separated pairs of hex digits as byte values, or a refusal.
function hexBytes(text, what) {
    const tokens = text.split(/\s+/).filter(Boolean);
    const bytes = [];
    for (const token of tokens) {
        if (!/^[0-9A-Fa-f]+$/.test(token)) return refusal('"' + token + '" is not hex');
        if (token.length % 2 === 1) return refusal('"' + token + '" has an odd number of hex digits');
        if (token.length !== 2) return refusal(what + ' takes bytes as pairs of hex digits separated by spaces, not "' + token + '"');
        bytes.push(parseInt(token, 16));
    }
    return { bytes };
}

// The first character that is not printable ASCII, as the refusal names it.
function unprintable(text) {
    for (const ch of text) {
        const code = ch.codePointAt(0);
        if (code < 0x20 || code > 0x7E) {
            const hex = code.toString(16).toUpperCase().padStart(4, '0');
            return code < 0x20 || code === 0x7F ? 'U+' + hex : '"' + ch + '" (U+' + hex + ')';
        }
    }
    return null;
}

// Typed text as a command, or { refused: line } saying why it is not sent.
function parseCommandInput(text) {
    const typed = String(text).trim();
    if (typed === '') return refusal('Nothing to send');
    const word = /^(\S+)(?:\s+([\s\S]*))?$/.exec(typed);
    const keyword = word[1].toUpperCase();

    if (keyword === 'UBX') {
        const parsed = hexBytes(word[2] || '', 'UBX');
        if (parsed.refused) return parsed;
        if (parsed.bytes.length < 2) return refusal('UBX needs a class and an id, then the payload\'s bytes');
        const payload = parsed.bytes.slice(2);
        if (payload.length > COMMAND_BYTES_MAX) {
            return refusal('A UBX payload of ' + payload.length + ' bytes is over ' + COMMAND_BYTES_MAX.toLocaleString('en-US'));
        }
        return ubxCommand(parsed.bytes[0], parsed.bytes[1], payload);
    }

    if (keyword === 'HEX') {
        const parsed = hexBytes(word[2] || '', 'HEX');
        if (parsed.refused) return parsed;
        if (parsed.bytes.length === 0) return refusal('HEX needs the bytes to send');
        if (parsed.bytes.length > COMMAND_BYTES_MAX) {
            return refusal(parsed.bytes.length + ' bytes are over ' + COMMAND_BYTES_MAX.toLocaleString('en-US'));
        }
        const bytes = Uint8Array.from(parsed.bytes);
        // Bytes that make one whole UBX frame are matched with its replies.
        const frame = parseUbxFrame(bytes);
        if (frame && frame.length === bytes.length) {
            return { ...ubxCommand(frame.cls, frame.id, [...frame.payload]), bytes };
        }
        return { name: 'HEX', label: '[HEX · ' + bytes.length + ' bytes]', bytes, expect: null };
    }

    const bad = unprintable(typed);
    if (bad) return refusal('Only printable ASCII can be sent, not ' + bad);
    if (typed.length > COMMAND_TEXT_MAX) {
        return refusal(typed.length + ' characters are over ' + COMMAND_TEXT_MAX);
    }
    let body = typed.startsWith('$') ? typed.slice(1) : typed;
    const star = body.indexOf('*');
    if (star >= 0) {
        const given = body.slice(star + 1);
        body = body.slice(0, star);
        if (!/^[0-9A-Fa-f]{2}$/.test(given)) return refusal('"*' + given + '" is not a checksum of two hex digits');
        const wanted = nmeaChecksum(body);
        if (given.toUpperCase() !== wanted) return refusal('Checksum *' + given + ' is wrong (*' + wanted + ')');
    }
    if (body === '') return refusal('Nothing to send after "$"');
    if (body.includes('$')) return refusal('"$" may only start a sentence');
    return nmeaCommand(body);
}

// A UBX frame with a valid checksum at the start of bytes: { cls, id,
// payload, length } or null.
function parseUbxFrame(bytes) {
    if (bytes.length < 8 || bytes[0] !== 0xB5 || bytes[1] !== 0x62) return null;
    const length = bytes[4] | (bytes[5] << 8);
    if (bytes.length < length + 8) return null;
    const payload = bytes.subarray(6, 6 + length);
    const check = ubxFrame(bytes[2], bytes[3], payload);
    if (check[length + 6] !== bytes[length + 6] || check[length + 7] !== bytes[length + 7]) return null;
    return { cls: bytes[2], id: bytes[3], payload, length: length + 8 };
}

// Each family's actions.

function u16(value) { return [value & 0xFF, (value >> 8) & 0xFF]; }
function u32(value) { return [value & 0xFF, (value >>> 8) & 0xFF, (value >>> 16) & 0xFF, (value >>> 24) & 0xFF]; }

// Configuration keys and layers of CFG-VALSET (u-blox generation 9 and on).
const UBX_KEY_RATE_MEAS = 0x30210001;       // U2, milliseconds between measurements
const UBX_KEY_UART1_BAUDRATE = 0x40520001;  // U4
const UBX_LAYER_RAM = 0x01;

// CFG-RST: which battery-backed data a restart clears, and the reset mode
// (0x02: controlled restart of GNSS only).
const UBX_RESTART_MASKS = { hot: 0x0000, warm: 0x0001, cold: 0xFFFF };

function ubxValset(layers, key, value) {
    const bytes = (key >>> 28) === 3 ? u16(value) : u32(value);
    return ubxCommand(0x06, 0x8A, [0x00, layers, 0x00, 0x00, ...u32(key), ...bytes]);
}

function ubxRestart(kind) {
    return ubxCommand(0x06, 0x04, [...u16(UBX_RESTART_MASKS[kind]), 0x02, 0x00]);
}

// CFG-CFG: save the whole configuration (every section) from RAM to the
// battery-backed RAM and the flash (its device mask: bit 0 BBR, bit 1 flash).
const UBX_DEVICE_BBR = 0x01;
const UBX_DEVICE_FLASH = 0x02;
function ubxSave() {
    return ubxCommand(0x06, 0x09, [...u32(0), ...u32(0x0000FFFF), ...u32(0), UBX_DEVICE_BBR | UBX_DEVICE_FLASH]);
}

const ubxIdentify = () => ubxCommand(0x0A, 0x04, []);
const periodMs = (hz) => Math.round(1000 / hz);

// Each family's actions. rate(hz) for 1, 5 and 10 Hz, baud(rate) for 9600,
// 38400 and 115200, restart('hot' | 'warm' | 'cold'); changes go to RAM
// first, save() keeps them. A family without an action has no member for it.
const RECEIVER_FAMILIES = {
    ublox: {
        identify: ubxIdentify,
        rate: (hz) => ubxValset(UBX_LAYER_RAM, UBX_KEY_RATE_MEAS, periodMs(hz)),
        baud: (rate) => ubxValset(UBX_LAYER_RAM, UBX_KEY_UART1_BAUDRATE, rate),
        restart: ubxRestart,
        save: ubxSave,
    },
    ublox8: {
        identify: ubxIdentify,
        // measRate, navRate 1 (a solution every measurement), timeRef GPS.
        rate: (hz) => ubxCommand(0x06, 0x08, [...u16(periodMs(hz)), ...u16(1), ...u16(1)]),
        // UART1: 8 data bits, no parity, 1 stop bit; UBX, NMEA and RTCM 3 in,
        // UBX and NMEA out.
        baud: (rate) => ubxCommand(0x06, 0x00, [
            0x01, 0x00, ...u16(0), ...u32(0x000008D0), ...u32(rate), ...u16(0x0007), ...u16(0x0003), ...u16(0), 0x00, 0x00]),
        restart: ubxRestart,
        save: ubxSave,
    },
    mtk: {
        identify: () => nmeaCommand('PMTK605'),
        rate: (hz) => nmeaCommand('PMTK220,' + periodMs(hz)),
        baud: (rate) => nmeaCommand('PMTK251,' + rate),
        restart: (kind) => nmeaCommand({ hot: 'PMTK101', warm: 'PMTK102', cold: 'PMTK103' }[kind]),
    },
    pair: {
        identify: () => nmeaCommand('PAIR021'),
        rate: (hz) => nmeaCommand('PAIR050,' + periodMs(hz)),
        baud: (rate) => nmeaCommand('PAIR864,0,0,' + rate),
        restart: (kind) => nmeaCommand({ hot: 'PAIR004', warm: 'PAIR005', cold: 'PAIR006' }[kind]),
        save: () => nmeaCommand('PAIR513'),
    },
    pqtm: {
        identify: () => nmeaCommand('PQTMVERNO'),
        rate: (hz) => nmeaCommand('PQTMCFGFIXRATE,W,' + periodMs(hz)),
        baud: (rate) => nmeaCommand('PQTMCFGUART,W,' + rate),
        save: () => nmeaCommand('PQTMSAVEPAR'),
    },
};

// Replies.

const PMTK_FLAGS = ['refused: invalid', 'refused: unsupported', 'refused: failed'];
const PAIR_RESULTS = [null, 'still processing', 'refused: failed', 'refused: unsupported',
    'refused: parameter error', 'refused: busy'];

// A received NMEA line's fields (checksum off), or null when its checksum is
// wrong: a damaged reply answers nothing.
function replyFields(line) {
    const text = String(line).trim();
    if (!text.startsWith('$')) return null;
    const star = text.lastIndexOf('*');
    const body = star >= 0 ? text.slice(1, star) : text.slice(1);
    if (star >= 0 && text.slice(star + 1).toUpperCase() !== nmeaChecksum(body)) return null;
    return body.split(',');
}

// How a received NMEA line answers the command expecting `expect`: null
// when it does not, else { outcome, final } with outcome "acknowledged",
// "answered", "still processing" or "refused: …". A reply that is not final
// leaves the command waiting for more (the answer after an acknowledgement,
// the end of "still processing").
function matchNmeaReply(expect, line) {
    if (!expect || expect.family === 'UBX') return null;
    const f = replyFields(line);
    if (!f) return null;
    if (expect.family === 'PMTK') {
        if (expect.answer && f[0] === expect.answer) return { outcome: 'answered', final: true };
        if (f[0] !== 'PMTK001' || f[1] !== expect.cmd) return null;
        if (f[2] === '3') return { outcome: 'acknowledged', final: !expect.answer };
        const refused = PMTK_FLAGS[Number(f[2])];
        return refused && /^\d$/.test(f[2]) ? { outcome: refused, final: true } : null;
    }
    if (expect.family === 'PAIR') {
        if (expect.answer && f[0] === expect.answer) return { outcome: 'answered', final: true };
        if (f[0] !== 'PAIR001' || f[1] !== expect.cmd || !/^\d$/.test(f[2] || '')) return null;
        if (f[2] === '0') return { outcome: 'acknowledged', final: !expect.answer };
        const outcome = PAIR_RESULTS[Number(f[2])];
        if (!outcome) return null;
        return { outcome, final: outcome !== 'still processing' };
    }
    if (f[0] !== expect.cmd) return null;
    if (f[1] === 'ERROR') return { outcome: 'refused: ' + (f[2] ? 'error ' + f[2] : 'error'), final: true };
    if (f[1] === 'OK' && f.length === 2) return { outcome: 'acknowledged', final: true };
    return { outcome: 'answered', final: true };
}

// The same for a received UBX frame { cls, id, payload }.
function matchUbxReply(expect, frame) {
    if (!expect || expect.family !== 'UBX' || !frame) return null;
    const payload = frame.payload || [];
    if (frame.cls === 0x05 && (frame.id === 0x00 || frame.id === 0x01)) {
        if (payload.length < 2 || payload[0] !== expect.cls || payload[1] !== expect.id) return null;
        return { outcome: frame.id === 0x01 ? 'acknowledged' : 'refused', final: true };
    }
    if (expect.poll && frame.cls === expect.cls && frame.id === expect.id && payload.length > 0) {
        return { outcome: 'answered', final: true };
    }
    return null;
}

// The console's lines for a command and its replies.
function commandSentText(command) { return '→ ' + command.label; }
function commandReplyText(expect, outcome) { return '← ' + expect.name + ' ' + outcome; }
function commandTimeoutText(expect) {
    return '--- No reply to ' + expect.name + ' within ' + COMMAND_REPLY_WAIT_MS / 1000 + ' s ---';
}

// The commands waiting for replies, on the clock `now` (milliseconds). Each
// method returns the console lines it makes, oldest first (a reply that is
// not final shows only when it is "still processing"):
//   sent(command)   the command's own line; it waits from now on, if its maker answers it
//   nmea(line)      a received sentence; ubx(frame) a received UBX frame
//   tick()          commands whose wait ran out ("still processing" starts it again)
//   forget()        nothing waits any longer (the port reopened at another rate)
function createCommandReplies(now) {
    let waiting = [];
    // A reply answers one command: the oldest it fits.
    const take = (match) => {
        for (let i = 0; i < waiting.length; i++) {
            const w = waiting[i];
            const reply = match(w.expect);
            if (!reply) continue;
            if (reply.final) waiting.splice(i, 1);
            else w.until = now() + COMMAND_REPLY_WAIT_MS;
            // An acknowledgement before the answer says nothing yet.
            const shown = reply.final || reply.outcome === 'still processing';
            return shown ? [commandReplyText(w.expect, reply.outcome)] : [];
        }
        return [];
    };
    return {
        sent(command) {
            if (command.expect) waiting.push({ expect: command.expect, until: now() + COMMAND_REPLY_WAIT_MS });
            return [commandSentText(command)];
        },
        nmea: (line) => take((expect) => matchNmeaReply(expect, line)),
        ubx: (frame) => take((expect) => matchUbxReply(expect, frame)),
        tick() {
            const t = now();
            const lines = waiting.filter((w) => w.until <= t).map((w) => commandTimeoutText(w.expect));
            waiting = waiting.filter((w) => w.until > t);
            return lines;
        },
        forget() { waiting = []; },
        get waiting() { return waiting.length; },
    };
}

return {
    parseCommandInput, RECEIVER_FAMILIES, matchNmeaReply, matchUbxReply, createCommandReplies,
    commandSentText, commandReplyText, commandTimeoutText, COMMAND_REPLY_WAIT_MS,
};
})();
