// What the page works out about the receiver (src/receiver-model.js) in a
// bare context: its family from what it sends, the u-blox generation, which
// actions each family can do, epochs a second by the receiver's clock, the
// time to first fix after a restart, and the line's load at a new rate.

import test from 'node:test';
import assert from 'node:assert/strict';
import { runPageFile } from './harness/page-script.mjs';

const model = runPageFile('receiver-model.js', ['familyFromSentence', 'ubloxGenerationFromText', 'familyActions',
  'epochKeyFromNmea', 'epochKeyFromPvt', 'createEpochCounter', 'createFixTimer', 'projectedLoad', 'baudForLoad', 'identityText'], {});
const { RECEIVER_FAMILIES } = runPageFile('receiver-commands.js', ['RECEIVER_FAMILIES'], { TextEncoder });

test('the family from sentences, the u-blox generation from its protocol version', () => {
  const rows = [
    ['$PMTK001,220,3*30', 'mtk'], ['$PAIR001,050,0*3E', 'pair'], ['$PQTMVERNO,LC29H,2022/11/24,10:46:21*0A', 'pqtm'],
    ['$PSRF150,1*3E', 'sirf'], ['$PUBX,00,...', null], ['$GPGGA,092751.00', null], ['$P', null],
  ];
  for (const [sentence, family] of rows) assert.equal(model.familyFromSentence(sentence), family, sentence);
  const generations = [['27.11', 9], ['18.00', 8], ['$GNTXT,01,01,02,PROTVER=34.10*xx', 9], ['$GPTXT,01,01,02,PROTVER 15.00*xx', 8],
    ['$GPTXT,01,01,02,ANTSTATUS=OK*3B', null], ['', null]];
  for (const [text, generation] of generations) assert.equal(model.ubloxGenerationFromText(text), generation, text);
});

test('each family offers the actions it has commands for, the rest disabled with the reason', () => {
  const disabled = (family) => Object.entries(model.familyActions(family, RECEIVER_FAMILIES)).filter(([, v]) => v !== true);
  assert.deepEqual(disabled('ublox'), []);
  assert.deepEqual(disabled('ublox8'), []);
  assert.deepEqual(disabled('mtk'), [['save', 'MediaTek, PMTK receivers have no command for this here']]);
  assert.deepEqual(disabled('pair'), []);
  assert.deepEqual(disabled('pqtm').map(([a]) => a), ['hot-start', 'warm-start', 'cold-start']);
  assert.equal(disabled('sirf').length, 11, 'nothing for SiRF, not even Identify');
  assert.deepEqual(disabled('unknown').map(([a]) => a), ['rate-1', 'rate-5', 'rate-10', 'baud-9600', 'baud-38400', 'baud-115200',
    'hot-start', 'warm-start', 'cold-start', 'save']);
});

test('epochs a second count distinct epoch times per whole second of the receiver, after a restart only later seconds', () => {
  const c = model.createEpochCounter();
  const key = (t) => model.epochKeyFromNmea(`$GPGGA,${t},`);
  assert.equal(key('123456.78'), ((12 * 60 + 34) * 60 + 56) * 100 + 78);
  assert.equal(key('123456'), ((12 * 60 + 34) * 60 + 56) * 100);
  assert.equal(key('12345'), null);
  const seen = [];
  const feed = (times) => { for (const t of times) seen.push(c.note(key(t))); };
  // GGA and RMC of the same epoch are one epoch; the first second may be a part.
  feed(['100000.50', '100000.50', '100001.00', '100001.00', '100002.00']);
  assert.deepEqual(seen.filter((n) => n !== null), [1]);
  assert.equal(c.rate, 1);
  c.restart();
  assert.equal(c.rate, null);
  seen.length = 0;
  // The second the next epoch falls in is not counted: it may mix both rates.
  feed(['100002.00', '100002.20', '100002.40', '100002.60', '100002.80']);
  feed(['100003.00', '100003.20', '100003.40', '100003.60', '100003.80', '100004.00']);
  assert.deepEqual(seen.filter((n) => n !== null), [5]);
  // Past midnight counting starts again.
  seen.length = 0;
  feed(['000000.00', '000001.00', '000002.00']);
  assert.deepEqual(seen.filter((n) => n !== null), [1]);
  const pvt = { utc: { timeValid: true, hour: 10, minute: 0, second: 3, nano: 199_999_000 } };
  assert.equal(model.epochKeyFromPvt(pvt), 3600320, "10:00:03.20 from its nanoseconds rounded");
  assert.equal(model.epochKeyFromPvt({ utc: { ...pvt.utc, timeValid: false } }), null);
});

test('the time to first fix counts only once the fix was lost after the restart', () => {
  const t = model.createFixTimer(1000);
  assert.equal(t.epoch(true, 1200), null, 'the epoch in flight still has the old fix');
  assert.equal(t.epoch(false, 2000), null);
  assert.equal(t.epoch(true, 28400), 27400);
  assert.equal(t.epoch(true, 29400), null, 'once only');
  const quiet = model.createFixTimer(0);
  quiet.silence();
  assert.equal(quiet.epoch(true, 1500), 1500, 'a receiver silent while restarting lost its fix');
});

test('the load at a new rate, and the baud rate that carries it', () => {
  assert.equal(model.projectedLoad(600, 1, 10, 9600), 625);
  assert.equal(model.projectedLoad(600, 5, 10, 115200), 10);
  assert.equal(model.projectedLoad(600, 0, 10, 9600), null);
  assert.equal(model.baudForLoad(6000, [38400, 115200]), 115200);
  assert.equal(model.baudForLoad(3000, [38400, 115200]), 38400);
  assert.equal(model.baudForLoad(20000, [38400, 115200]), null);
});

test('the identity as the console says it', () => {
  assert.equal(model.identityText('$PMTK705,AXN_5.1.7_3333,0003,5632,1.0*2F'), '--- Receiver: MediaTek AXN_5.1.7_3333, 0003, 5632, 1.0 ---');
  assert.equal(model.identityText('$PAIR021,AG3335M_V2.5.0,S,N,2b37e53,2208041714,2b9,3,,d9ea3c5,0*11'),
    '--- Receiver: Airoha AG3335M_V2.5.0, S, N, 2b37e53, 2208041714, 2b9, 3, d9ea3c5, 0 ---');
  assert.equal(model.identityText({ kind: 'mon-ver', software: 'ROM CORE 3.01', hardware: '00190000', module: 'ZED-F9P',
    firmware: 'HPG 1.13', protocol: '27.11' }), '--- Receiver: u-blox ZED-F9P, firmware HPG 1.13, protocol 27.11, hardware 00190000 ---');
});
