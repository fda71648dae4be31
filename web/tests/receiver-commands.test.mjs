// Commands to the receiver (src/receiver-commands.js) in a bare context: the
// makers' published examples built by each family's actions, typed text and
// what is refused, and the replies each maker documents as console lines.

import test from 'node:test';
import assert from 'node:assert/strict';
import { runPageFile } from './harness/page-script.mjs';
import * as frames from './harness/frames.mjs';

const {
  parseCommandInput, RECEIVER_FAMILIES: F, createCommandReplies,
} = runPageFile('receiver-commands.js', ['parseCommandInput', 'RECEIVER_FAMILIES', 'createCommandReplies'],
  { TextEncoder });

const hex = (bytes) => [...bytes].map((b) => b.toString(16).padStart(2, '0').toUpperCase()).join(' ');
const text = (bytes) => new TextDecoder().decode(bytes);
// An NMEA sentence with its checksum worked out here.
const sentence = (body) => {
  let sum = 0;
  for (const ch of body) sum ^= ch.charCodeAt(0);
  return `$${body}*${sum.toString(16).padStart(2, '0').toUpperCase()}`;
};
// A UBX frame of class, id and payload, its check computed by the harness.
const ubx = (cls, id, payload) => hex(frames.ubx(cls, id, payload.length, { fill: (i) => payload[i] }));
const le = (value, size) => Array.from({ length: size }, (_, i) => (value / 256 ** i) & 0xFF);

test('each family builds the makers\' published examples, one Uint8Array with its line ending', () => {
  const nmea = [
    ['MediaTek 10 Hz', F.mtk.rate(10), '$PMTK220,100*2F'],
    ['MediaTek 57600 baud', F.mtk.baud(57600), '$PMTK251,57600*2C'],
    ['MediaTek hot start', F.mtk.restart('hot'), '$PMTK101*32'],
    ['MediaTek identify', F.mtk.identify(), '$PMTK605*31'],
    ['Airoha identify', F.pair.identify(), '$PAIR021*39'],
    ['Quectel identify', F.pqtm.identify(), '$PQTMVERNO*58'],
  ];
  for (const [name, command, golden] of nmea) {
    assert.equal(Object.prototype.toString.call(command.bytes), '[object Uint8Array]', name);
    assert.equal(text(command.bytes), `${golden}\r\n`, name);
    assert.equal(command.label, golden, name);
  }
  const binary = [
    ['u-blox MON-VER poll', F.ublox.identify(), 'B5 62 0A 04 00 00 0E 34', '[UBX MON-VER · 8 bytes]'],
    ['older u-blox MON-VER poll', F.ublox8.identify(), 'B5 62 0A 04 00 00 0E 34', '[UBX MON-VER · 8 bytes]'],
    ['CFG-RATE 10 Hz', F.ublox8.rate(10), 'B5 62 06 08 06 00 64 00 01 00 01 00 7A 12', '[UBX CFG-RATE · 14 bytes]'],
    ['CFG-RST cold', F.ublox8.restart('cold'), 'B5 62 06 04 04 00 FF FF 02 00 0E 61', '[UBX CFG-RST · 12 bytes]'],
  ];
  for (const [name, command, golden, label] of binary) {
    assert.equal(Object.prototype.toString.call(command.bytes), '[object Uint8Array]', name);
    assert.equal(hex(command.bytes), golden, name);
    assert.equal(command.label, label, name);
  }
});

test('every action of every family is the documented message, to RAM unless it saves', () => {
  const rows = [
    ['VALSET CFG-RATE-MEAS 5 Hz in RAM', F.ublox.rate(5), ubx(0x06, 0x8A, [0, 1, 0, 0, ...le(0x30210001, 4), ...le(200, 2)])],
    ['VALSET CFG-UART1-BAUDRATE 115200 in RAM', F.ublox.baud(115200), ubx(0x06, 0x8A, [0, 1, 0, 0, ...le(0x40520001, 4), ...le(115200, 4)])],
    ['CFG-RATE 1 Hz', F.ublox8.rate(1), ubx(0x06, 0x08, [...le(1000, 2), 1, 0, 1, 0])],
    ['CFG-PRT UART1 38400 8N1', F.ublox8.baud(38400),
      ubx(0x06, 0x00, [1, 0, 0, 0, ...le(0x8D0, 4), ...le(38400, 4), 7, 0, 3, 0, 0, 0, 0, 0])],
    ['CFG-RST hot', F.ublox.restart('hot'), ubx(0x06, 0x04, [0, 0, 2, 0])],
    ['CFG-RST warm', F.ublox.restart('warm'), ubx(0x06, 0x04, [1, 0, 2, 0])],
    ['CFG-CFG save to BBR and flash', F.ublox.save(), ubx(0x06, 0x09, [0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0x03])],
    ['older u-blox saves the same way', F.ublox8.save(), ubx(0x06, 0x09, [0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0x03])],
    ['MediaTek 5 Hz', F.mtk.rate(5), sentence('PMTK220,200')],
    ['MediaTek warm', F.mtk.restart('warm'), sentence('PMTK102')],
    ['MediaTek cold', F.mtk.restart('cold'), sentence('PMTK103')],
    ['Airoha 1 Hz', F.pair.rate(1), sentence('PAIR050,1000')],
    ['Airoha 38400 baud', F.pair.baud(38400), sentence('PAIR864,0,0,38400')],
    ['Airoha hot', F.pair.restart('hot'), sentence('PAIR004')],
    ['Airoha warm', F.pair.restart('warm'), sentence('PAIR005')],
    ['Airoha cold', F.pair.restart('cold'), sentence('PAIR006')],
    ['Airoha save', F.pair.save(), sentence('PAIR513')],
    ['Quectel 10 Hz', F.pqtm.rate(10), sentence('PQTMCFGFIXRATE,W,100')],
    ['Quectel 9600 baud', F.pqtm.baud(9600), sentence('PQTMCFGUART,W,9600')],
    ['Quectel save', F.pqtm.save(), sentence('PQTMSAVEPAR')],
  ];
  for (const [name, command, expected] of rows) {
    const got = command.bytes[0] === 0xB5 ? hex(command.bytes) : text(command.bytes);
    assert.equal(got, expected.startsWith('$') ? `${expected}\r\n` : expected, name);
  }
  // u-blox and MediaTek restarts are answered by their effect alone (Airoha
  // acknowledges its own); everything else waits for a reply.
  for (const command of [F.ublox.restart('cold'), F.ublox8.restart('hot'), F.mtk.restart('hot')]) {
    assert.equal(command.expect, null, command.label);
  }
  for (const command of [F.ublox.rate(1), F.ublox.identify(), F.mtk.baud(9600), F.pair.restart('cold'),
    F.pair.save(), F.pqtm.rate(1)]) {
    assert.notEqual(command.expect, null, command.label);
  }
});

test('typed commands are completed, checked or refused with the reason', () => {
  const long = 'PMTK' + '0'.repeat(197);
  const rows = [
    ['PMTK220,100', '$PMTK220,100*2F'],
    ['  $PMTK220,100  ', '$PMTK220,100*2F'],
    ['$PMTK220,100*2F', '$PMTK220,100*2F'],
    ['$PMTK220,100*2f', '$PMTK220,100*2F'],
    ['$PMTK220,100*2E', { refused: '--- Checksum *2E is wrong (*2F); nothing sent ---' }],
    ['$PMTK220,100*2', { refused: '--- "*2" is not a checksum of two hex digits; nothing sent ---' }],
    ['PMTK220,1ÖÖ', { refused: '--- Only printable ASCII can be sent, not "Ö" (U+00D6); nothing sent ---' }],
    ['PMTK220,\t100', { refused: '--- Only printable ASCII can be sent, not U+0009; nothing sent ---' }],
    [long, { refused: '--- 201 characters are over 200; nothing sent ---' }],
    ['$', { refused: '--- Nothing to send after "$"; nothing sent ---' }],
    ['PMTK$220', { refused: '--- "$" may only start a sentence; nothing sent ---' }],
    ['', { refused: '--- Nothing to send; nothing sent ---' }],
    ['UBX 06 08 64 00 01 00 01 00', 'B5 62 06 08 06 00 64 00 01 00 01 00 7A 12'],
    ['ubx 0a 04', 'B5 62 0A 04 00 00 0E 34'],
    ['UBX 06 08 64 0', { refused: '--- "0" has an odd number of hex digits; nothing sent ---' }],
    ['UBX 06 08 6g', { refused: '--- "6g" is not hex; nothing sent ---' }],
    ['UBX 06', { refused: '--- UBX needs a class and an id, then the payload\'s bytes; nothing sent ---' }],
    [`UBX 06 01 ${'00 '.repeat(1025)}`, { refused: '--- A UBX payload of 1025 bytes is over 1,024; nothing sent ---' }],
    [`UBX 06 01 ${'00 '.repeat(1024)}`, ubx(0x06, 0x01, new Array(1024).fill(0))],
    ['HEX 24 50 0d 0a', '24 50 0D 0A'],
    ['HEX b562', { refused: '--- HEX takes bytes as pairs of hex digits separated by spaces, not "b562"; nothing sent ---' }],
    ['HEX', { refused: '--- HEX needs the bytes to send; nothing sent ---' }],
    [`HEX ${'ff '.repeat(1025)}`, { refused: '--- 1025 bytes are over 1,024; nothing sent ---' }],
  ];
  for (const [typed, expected] of rows) {
    const got = parseCommandInput(typed);
    const name = typed.slice(0, 40);
    if (typeof expected === 'object') {
      assert.deepEqual(JSON.parse(JSON.stringify(got)), expected, name);
    } else if (expected.startsWith('$')) {
      assert.equal(text(got.bytes), `${expected}\r\n`, name);
    } else {
      assert.equal(hex(got.bytes), expected, name);
    }
  }
  // A HEX command that is one whole UBX frame waits for that frame's answer.
  assert.deepEqual(JSON.stringify(parseCommandInput('HEX b5 62 0a 04 00 00 0e 34').expect),
    JSON.stringify(parseCommandInput('UBX 0A 04').expect));
  assert.equal(parseCommandInput('HEX 24 50 0d 0a').expect, null);
});

// Plays a command and what the receiver says at given times (ms after it was
// sent) through the reply watch; returns the console lines.
function play(command, events) {
  let now = 0;
  const replies = createCommandReplies(() => now);
  const lines = [...replies.sent(command)];
  for (const [at, what] of events) {
    now = at;
    if (what === 'tick') lines.push(...replies.tick());
    else if (typeof what === 'string') lines.push(...replies.nmea(what));
    else lines.push(...replies.ubx(what));
  }
  return { lines, waiting: replies.waiting };
}

const ack = (cls, id, ok = true) => ({ cls: 0x05, id: ok ? 0x01 : 0x00, payload: Uint8Array.of(cls, id) });

test('replies are matched as each maker documents them, or the wait runs out', () => {
  const rate = F.ublox8.rate(10);
  const rows = [
    ['CFG ACK-ACK, after an ACK for another message', rate, [[100, ack(0x06, 0x09)], [200, ack(0x06, 0x08)]],
      ['→ [UBX CFG-RATE · 14 bytes]', '← CFG-RATE acknowledged']],
    ['CFG ACK-NAK', F.ublox.baud(115200), [[50, ack(0x06, 0x8A, false)]],
      ['→ [UBX CFG-VALSET · 20 bytes]', '← CFG-VALSET refused']],
    ['a poll is answered by the message itself', F.ublox.identify(),
      [[30, { cls: 0x0A, id: 0x04, payload: new Uint8Array(40) }]],
      ['→ [UBX MON-VER · 8 bytes]', '← MON-VER answered']],
    ['PMTK001 flag 3', F.mtk.rate(10), [[10, sentence('PMTK001,220,3')]],
      ['→ $PMTK220,100*2F', '← PMTK220 acknowledged']],
    ['PMTK001 unsupported', F.mtk.rate(10),
      [[10, sentence('PMTK001,220,1')]], ['→ $PMTK220,100*2F', '← PMTK220 refused: unsupported']],
    ['PMTK001 invalid', F.mtk.baud(9600), [[10, sentence('PMTK001,251,0')]],
      [`→ ${sentence('PMTK251,9600')}`, '← PMTK251 refused: invalid']],
    ['PMTK001 failed', F.mtk.baud(9600), [[10, sentence('PMTK001,251,2')]],
      [`→ ${sentence('PMTK251,9600')}`, '← PMTK251 refused: failed']],
    ['PMTK605 by PMTK705', F.mtk.identify(), [[10, sentence('PMTK705,AXN_5.1.7_3333,0003,5632,1.0')]],
      ['→ $PMTK605*31', '← PMTK605 answered']],
    ['a damaged reply answers nothing', F.mtk.rate(10), [[10, '$PMTK001,220,3*00'], [1500, 'tick']],
      ['→ $PMTK220,100*2F', '--- No reply to PMTK220 within 1.5 s ---']],
    ['PAIR021: PAIR001 then the version', F.pair.identify(),
      [[10, sentence('PAIR001,021,0')], [40, sentence('PAIR021,AG3335M_V2.5.0,S,N,2b37e53,2208041714,2b9,3,,d9ea3c5,0')]],
      ['→ $PAIR021*39', '← PAIR021 answered']],
    ['PAIR still processing waits again, then succeeds', F.pair.rate(10),
      [[1000, sentence('PAIR001,050,1')], [2000, 'tick'], [2400, sentence('PAIR001,050,0')], [5000, 'tick']],
      [`→ ${sentence('PAIR050,100')}`, '← PAIR050 still processing', '← PAIR050 acknowledged']],
    ...[[2, 'failed'], [3, 'unsupported'], [4, 'parameter error'], [5, 'busy']].map(([result, why]) => [
      `PAIR001 result ${result}`, F.pair.save(), [[10, sentence(`PAIR001,513,${result}`)]],
      [`→ ${sentence('PAIR513')}`, `← PAIR513 refused: ${why}`]]),
    ['PQTM OK', F.pqtm.rate(10), [[10, sentence('PQTMCFGFIXRATE,OK')]],
      [`→ ${sentence('PQTMCFGFIXRATE,W,100')}`, '← PQTMCFGFIXRATE acknowledged']],
    ['PQTM ERROR', F.pqtm.baud(115200), [[10, sentence('PQTMCFGUART,ERROR,1')]],
      [`→ ${sentence('PQTMCFGUART,W,115200')}`, '← PQTMCFGUART refused: error 1']],
    ['PQTMVERNO by its version', F.pqtm.identify(), [[10, sentence('PQTMVERNO,LC29HDANR11A03S,2022/11/24,10:46:21')]],
      ['→ $PQTMVERNO*58', '← PQTMVERNO answered']],
    ['no reply within 1.5 s', F.mtk.rate(10), [[1499, 'tick'], [1500, 'tick'], [3000, sentence('PMTK001,220,3')]],
      ['→ $PMTK220,100*2F', '--- No reply to PMTK220 within 1.5 s ---']],
    ['Airoha acknowledges its restarts', F.pair.restart('hot'), [[10, sentence('PAIR001,004,0')]],
      [`→ ${sentence('PAIR004')}`, '← PAIR004 acknowledged']],
    ['a restart waits for nothing', F.mtk.restart('cold'), [[5000, 'tick'], [5100, sentence('PMTK010,001')]],
      [`→ ${sentence('PMTK103')}`]],
  ];
  for (const [name, command, events, lines] of rows) {
    const got = play(command, events);
    assert.deepEqual(got.lines, lines, name);
    assert.equal(got.waiting, 0, `${name}: nothing left waiting`);
  }

  // The same command sent twice: each reply answers one of them, the oldest.
  let now = 0;
  const replies = createCommandReplies(() => now);
  replies.sent(F.mtk.rate(10));
  now = 500;
  replies.sent(F.mtk.rate(10));
  now = 600;
  assert.deepEqual([...replies.nmea(sentence('PMTK001,220,3'))], ['← PMTK220 acknowledged']);
  assert.equal(replies.waiting, 1);
  now = 1999;
  assert.deepEqual([...replies.tick()], []);
  now = 2000;
  assert.deepEqual([...replies.tick()], ['--- No reply to PMTK220 within 1.5 s ---']);
});
