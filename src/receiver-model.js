// What the page knows of the receiver it talks to: its family (from what it
// sends, from its answer to Identify, or as the user chose it), which
// actions that family can do, its epochs per second, and the time to its
// first fix after a restart. Pure: sentences, frames' decoded values and
// times in, plain values out; no DOM, so it also runs in a bare context.
//
//   familyFromSentence('$PMTK001,220,3*32')   -> 'mtk'
//   ubloxGenerationFromText('PROTVER=27.11')  -> 9
//   familyActions('mtk')                      -> { identify: true, ..., save: 'MediaTek ... ' }
//   createEpochCounter(), createFixTimer(...) -> see below

// Only these names become the page's.
const {
    RECEIVER_FAMILY_NAMES, RECEIVER_FAMILY_CHOICES, RECEIVER_ACTIONS, familyFromSentence, ubloxGenerationFromText,
    familyActions, epochKeyFromNmea, epochKeyFromPvt, createEpochCounter, createFixTimer, projectedLoad,
    baudForLoad, identityText, epochsText,
} = (() => {
'use strict';

// The names the menu shows for each family, and "Unknown" for none.
const RECEIVER_FAMILY_NAMES = {
    ublox: 'u-blox, UBX',
    ublox8: 'u-blox 8 and older, UBX',
    mtk: 'MediaTek, PMTK',
    pair: 'Airoha, PAIR',
    pqtm: 'Quectel, PQTM',
    sirf: 'SiRF',
    unknown: 'Unknown',
};
// The select's values, "auto" first: the family the traffic and Identify tell.
const RECEIVER_FAMILY_CHOICES = ['auto', 'ublox', 'ublox8', 'mtk', 'pair', 'pqtm', 'sirf'];

// Each menu action: its data-action and what RECEIVER_FAMILIES calls with it.
const RECEIVER_ACTIONS = [
    { action: 'identify', label: 'Identify', member: 'identify' },
    { action: 'rate-1', label: '1 Hz', member: 'rate', value: 1 },
    { action: 'rate-5', label: '5 Hz', member: 'rate', value: 5 },
    { action: 'rate-10', label: '10 Hz', member: 'rate', value: 10 },
    { action: 'baud-9600', label: '9600 baud', member: 'baud', value: 9600 },
    { action: 'baud-38400', label: '38400 baud', member: 'baud', value: 38400 },
    { action: 'baud-115200', label: '115200 baud', member: 'baud', value: 115200 },
    { action: 'hot-start', label: 'Hot start', member: 'restart', value: 'hot' },
    { action: 'warm-start', label: 'Warm start', member: 'restart', value: 'warm' },
    { action: 'cold-start', label: 'Cold start', member: 'restart', value: 'cold' },
    { action: 'save', label: 'Save settings', member: 'save' },
];

// The family a proprietary sentence names, or null. UBX frames name u-blox;
// the page notes them itself.
function familyFromSentence(sentence) {
    if (sentence.charCodeAt(1) !== 80) return null;              // "P"
    const head = sentence.slice(1, 5);
    if (head === 'PMTK') return 'mtk';
    if (head === 'PAIR') return 'pair';
    if (head === 'PQTM') return 'pqtm';
    if (head === 'PSRF') return 'sirf';
    return null;
}

// A u-blox receiver's generation from a text holding its protocol version
// ("PROTVER=27.11", "PROTVER 18.00", a MON-VER's protocol "27.11"): 9 from
// version 27 on (CFG-VALSET), else 8; null when the text holds none.
function ubloxGenerationFromText(text) {
    const m = /PROTVER[= ]\s*(\d+)/.exec(String(text)) || /^\s*(\d+)(?:\.\d+)?\s*$/.exec(String(text));
    if (!m) return null;
    return Number(m[1]) >= 27 ? 9 : 8;
}

// Each action of the menu for a family: true when it can be done, else the
// tooltip saying why not. `families` is RECEIVER_FAMILIES.
function familyActions(family, families) {
    const builders = families[family];
    const result = {};
    for (const { action, member } of RECEIVER_ACTIONS) {
        if (family === 'unknown' || !family) {
            // Identify asks each family in turn; the rest needs the family.
            result[action] = action === 'identify' ? true : 'Identify the receiver or choose its family first';
        } else if (builders && builders[member]) {
            result[action] = true;
        } else {
            result[action] = RECEIVER_FAMILY_NAMES[family] + ' receivers have no command for this here';
        }
    }
    return result;
}

// An epoch's time in hundredths of a second of the day, from a GGA's or
// RMC's time field ("hhmmss.ss"), or null.
function epochKeyFromNmea(sentence) {
    const comma = sentence.indexOf(',');
    if (comma < 0) return null;
    const m = /^(\d\d)(\d\d)(\d\d)(?:\.(\d{1,3}))?$/.exec(sentence.slice(comma + 1, sentence.indexOf(',', comma + 1)));
    if (!m) return null;
    const hundredths = m[4] === undefined ? 0 : Math.round(Number('0.' + m[4]) * 100);
    return ((Number(m[1]) * 60 + Number(m[2])) * 60 + Number(m[3])) * 100 + hundredths;
}

// The same from a decoded NAV-PVT's UTC time (its nanoseconds may be
// negative: the time rounds to the nearest hundredth).
function epochKeyFromPvt(pvt) {
    const u = pvt.utc;
    if (!u || !u.timeValid) return null;
    return ((u.hour * 60 + u.minute) * 60 + u.second) * 100 + Math.round(u.nano / 1e7);
}

// Epochs per second, by the receiver's own clock: distinct epoch times,
// counted per whole second of its time. A second counts once an epoch of a
// later second has come, so only whole seconds are counted.
//   note(key) -> the count of the second that just ended, or null
//   rate      the count of the last whole second, null before the first
//   restart() forgets the seconds so far: only seconds that begin after the
//             next epoch count (a rate change is judged by seconds wholly after it)
function createEpochCounter() {
    let second = null;       // the second being counted
    let keys = new Set();
    let from = null;         // seconds before this one are not counted
    let waitingFirst = true;
    const counter = {
        rate: null,
        note(key) {
            if (key === null) return null;
            const s = Math.floor(key / 100);
            if (waitingFirst) {
                waitingFirst = false;
                from = s + 1;
            }
            if (second === null || s < second) {          // the first, or a new day
                second = s;
                keys = new Set([key]);
                if (s < from) from = s + 1;
                return null;
            }
            if (s === second) {
                keys.add(key);
                return null;
            }
            const ended = second >= from ? keys.size : null;
            second = s;
            keys = new Set([key]);
            if (ended !== null) counter.rate = ended;
            return ended;
        },
        restart() {
            waitingFirst = true;
            counter.rate = null;
        },
    };
    return counter;
}

// The time to the first fix after a restart sent at `startedAt` (page
// clock, ms). A fix counts only once the receiver has shown it lost its fix
// (an epoch without a fix, or a second without data): the epoch in flight
// when the command went out may still carry the old one.
//   epoch(hasFix, at) -> the time to first fix in ms, once, or null
//   silence()          the receiver said nothing for a while (it restarts)
function createFixTimer(startedAt) {
    let lost = false;
    let done = false;
    return {
        epoch(hasFix, at) {
            if (done) return null;
            if (!hasFix) {
                lost = true;
                return null;
            }
            if (!lost) return null;
            done = true;
            return at - startedAt;
        },
        silence() { lost = true; },
        get done() { return done; },
    };
}

// The line's load in percent at `toHz` epochs a second, from its bytes a
// second now at `fromHz`, at `baud` (10 bits a byte on the line).
function projectedLoad(bytesPerSecond, fromHz, toHz, baud) {
    if (!(fromHz > 0) || !(baud > 0)) return null;
    return Math.round(bytesPerSecond / fromHz * toHz * 10 / baud * 100);
}

// The lowest of the rates that carries `bytesPerSecond` under 90 % load, or null.
function baudForLoad(bytesPerSecond, rates) {
    for (const baud of rates) if (bytesPerSecond * 10 / baud <= 0.9) return baud;
    return null;
}

// The identity in an answer to Identify, as the console's line: a MON-VER
// decoded by decodeUbx, or the fields of $PMTK705, $PAIR021 or $PQTMVERNO.
function identityText(answer) {
    if (answer && answer.kind === 'mon-ver') {
        const parts = [];
        if (answer.module) parts.push(answer.module);
        parts.push(answer.firmware ? 'firmware ' + answer.firmware : 'software ' + answer.software);
        if (answer.protocol) parts.push('protocol ' + answer.protocol);
        if (answer.hardware) parts.push('hardware ' + answer.hardware);
        return '--- Receiver: u-blox ' + parts.join(', ') + ' ---';
    }
    const text = String(answer).trim();
    const star = text.lastIndexOf('*');
    const fields = (star > 0 ? text.slice(1, star) : text.slice(1)).split(',');
    const maker = { PMTK705: 'MediaTek', PAIR021: 'Airoha', PQTMVERNO: 'Quectel' }[fields[0]] || fields[0];
    return '--- Receiver: ' + maker + ' ' + fields.slice(1).filter((f) => f !== '').join(', ') + ' ---';
}

function epochsText(count) {
    return '--- ' + count + (count === 1 ? ' epoch' : ' epochs') + ' a second ---';
}

return {
    RECEIVER_FAMILY_NAMES, RECEIVER_FAMILY_CHOICES, RECEIVER_ACTIONS, familyFromSentence, ubloxGenerationFromText,
    familyActions, epochKeyFromNmea, epochKeyFromPvt, createEpochCounter, createFixTimer, projectedLoad,
    baudForLoad, identityText, epochsText,
};
})();
