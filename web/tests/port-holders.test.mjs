// The console lines that name who holds a port the page could not open
// (src/port-holders.js), run in a bare script context as the page loads it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import vm from 'node:vm';
import { pageDir } from './harness/page.mjs';

const context = vm.createContext({});
vm.runInContext(await readFile(path.join(pageDir, 'port-holders.js'), 'utf8'), context);
const lines = (...args) => [...context.portHolderLines(...args)];

const MM_HINT = 'ModemManager probes this device; a udev rule with ENV{ID_MM_DEVICE_IGNORE}="1" for it keeps it away';
const GPSD_HINT = 'gpsd is reading this receiver; stop it, or read from gpsd instead';
const BRLTTY_HINT = 'brltty claims serial adapters it takes for braille displays; stop it, or remove it if no braille display is used';
const PORT = '/dev/ttyUSB0';
const held = (program, pid) => `--- ${PORT} is held by ${program} (pid ${pid}) ---`;
const running = (program, pid) => `--- ${program} (pid ${pid}) is running and may hold ${PORT} ---`;

test('who holds the port, as console lines', async (t) => {
  const rows = [
    { name: 'nothing known (the Windows program, a plain browser)', args: [undefined, undefined, undefined], out: [] },
    { name: 'no holder and no suspect', args: [PORT, [], undefined], out: [] },
    { name: 'one holder', args: [PORT, [{ pid: 4242, program: 'gps-logger', via: 'open' }]],
      out: [held('gps-logger', 4242)] },
    { name: 'a lock of one and an open by another, by pid', args: [PORT, [
      { pid: 900, program: 'minicom', via: 'open' }, { pid: 31, program: 'gps-logger', via: 'lock' }]],
    out: [held('gps-logger', 31), held('minicom', 900)] },
    { name: 'more than two: the two lowest pids and how many more', args: [PORT, [
      { pid: 700, program: 'c', via: 'open' }, { pid: 10, program: 'a', via: 'open' },
      { pid: 9000, program: 'd', via: 'open' }, { pid: 200, program: 'b', via: 'lock' }]],
    out: [held('a', 10), held('b', 200), '--- and 2 more ---'] },
    { name: 'a usual suspect that holds it gets its hint', args: [PORT, [{ pid: 612, program: 'ModemManager', via: 'open' }]],
      out: [held('ModemManager', 612), MM_HINT] },
    { name: 'the hint also for a holder beyond the two shown, once per program', args: [PORT, [
      { pid: 1, program: 'gpsd', via: 'open' }, { pid: 2, program: 'gpsd', via: 'open' }, { pid: 3, program: 'ModemManager', via: 'open' }]],
    out: [held('gpsd', 1), held('gpsd', 2), '--- and 1 more ---', GPSD_HINT, MM_HINT] },
    { name: 'no holder seen: the suspects that run, each with its hint', args: [PORT, [], [
      { pid: 880, program: 'brltty' }, { pid: 77, program: 'gpsd' }]],
    out: [running('gpsd', 77), running('brltty', 880), GPSD_HINT, BRLTTY_HINT] },
    { name: 'suspects are not named beside a holder', args: [PORT, [{ pid: 5, program: 'gps-logger', via: 'open' }],
      [{ pid: 77, program: 'gpsd' }]], out: [held('gps-logger', 5)] },
    { name: 'a holder whose name could not be read', args: [PORT, [{ pid: 5, program: '', via: 'open' }]],
      out: [held('another program', 5)] },
    { name: 'entries that name nobody are left out', args: [PORT, [null, 'gpsd', { pid: '12', program: 'a' },
      { pid: -1, program: 'b' }, { pid: 1.5, program: 'c' }, { pid: 3, program: 7 }, { pid: 8, program: 'toString' }]],
    out: [held('toString', 8)] },
    { name: 'holders that are not a list', args: [PORT, { pid: 1, program: 'gpsd' }, 'gpsd'], out: [] },
    { name: 'no port name', args: [undefined, [{ pid: 9, program: 'gps-logger', via: 'lock' }]],
      out: ['--- the port is held by gps-logger (pid 9) ---'] },
  ];
  for (const row of rows) {
    await t.test(row.name, () => assert.deepEqual(lines(...row.args), row.out));
  }
});
