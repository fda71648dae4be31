// Who holds a port that could not be opened, as console lines. The Linux
// program's host says it with the failure of the open (error.port,
// error.holders [{pid, program, via}], error.suspects [{pid, program}]);
// where nothing is known (the Windows program, a plain browser) there are no
// lines.
//
// portHolderLines(portName, holders, suspects) -> array of lines:
//   "--- {port} is held by {program} (pid {pid}) ---" for the two lowest
//   pids, and "--- and {n} more ---" for the rest when there are more;
//   with no holder, for each suspect that runs
//   "--- {program} (pid {pid}) is running and may hold {port} ---";
//   then one hint for each usual suspect among the holders (all of them,
//   shown or not) or else among the suspects, in pid order.

const PORT_HOLDER_HINTS = {
    ModemManager: 'ModemManager probes this device; a udev rule with ENV{ID_MM_DEVICE_IGNORE}="1" for it keeps it away',
    gpsd: 'gpsd is reading this receiver; stop it, or read from gpsd instead',
    brltty: 'brltty claims serial adapters it takes for braille displays; stop it, or remove it if no braille display is used',
};

const PORT_HOLDERS_SHOWN = 2;

function portHolderLines(portName, holders, suspects) {
    const device = typeof portName === 'string' && portName !== '' ? portName : 'the port';
    // Entries with a positive whole pid and a program's name; a name the
    // host could not read (the process just ended) is "another program".
    const named = (list) => (Array.isArray(list) ? list : [])
        .filter((p) => p !== null && typeof p === 'object' && Number.isSafeInteger(p.pid) && p.pid > 0
            && typeof p.program === 'string')
        .map((p) => ({ pid: p.pid, program: p.program || 'another program' }))
        .sort((a, b) => a.pid - b.pid);
    const lines = [];
    const holding = named(holders);
    const running = holding.length > 0 ? [] : named(suspects);
    for (const h of holding.slice(0, PORT_HOLDERS_SHOWN)) {
        lines.push('--- ' + device + ' is held by ' + h.program + ' (pid ' + h.pid + ') ---');
    }
    if (holding.length > PORT_HOLDERS_SHOWN) lines.push('--- and ' + (holding.length - PORT_HOLDERS_SHOWN) + ' more ---');
    for (const s of running) lines.push('--- ' + s.program + ' (pid ' + s.pid + ') is running and may hold ' + device + ' ---');
    const hinted = new Set();
    for (const p of holding.concat(running)) {
        if (!Object.hasOwn(PORT_HOLDER_HINTS, p.program) || hinted.has(p.program)) continue;
        hinted.add(p.program);
        lines.push(PORT_HOLDER_HINTS[p.program]);
    }
    return lines;
}
