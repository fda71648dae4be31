// Find Baud Rate's listening: one rate at a time on a port the connection
// part hands over. Which rates, in which order, and what counts as a
// receiver's data.

// ---- Find Baud Rate: listening at one rate ----
// Listens on the chosen port at each rate in turn and connects at the
// first that carries a receiver's data: sentences with good checksums or
// binary frames with a valid check (binary-frames.js), more of them than
// bad lines.
const BAUD_SEARCH_ORDER = [9600, 4800, 38400, 115200];
const BAUD_PROBE_MS = 2000;
const PROBE_SENTENCES = 2;

// Resolves when one rate has been listened to long enough (a test can
// end it at will).
function baudProbeTime() {
    return sleep(BAUD_PROBE_MS);
}

// What was heard at one rate: `good` sentences and frames, `bad` lines
// (neither blank nor a sentence with a good checksum).
function probeHeardEnough(heard) {
    return heard.good >= PROBE_SENTENCES && heard.good > heard.bad;
}

// Opens the port at the rate, listens until it has heard enough or the
// time is up, and closes it again. Nothing received here is shown.
async function probeBaudRate(target, baudRate) {
    await target.open({ baudRate: baudRate });
    const received = frameAwareTextStream(() => pageClock());
    const piped = target.readable.pipeTo(received.writable);
    piped.catch(() => {});
    const probeReader = received.readable.getReader();
    const heard = { good: 0, bad: 0 };
    const listening = (async () => {
        let partial = '';
        try {
            while (!probeHeardEnough(heard)) {
                const { value, done } = await probeReader.read();
                if (done) return;
                if (typeof value !== 'string') {
                    heard.good++;               // a frame; the line it cut is not counted
                    partial = '';
                    continue;
                }
                const lines = (partial + value).split('\n');
                partial = lines.pop().slice(-MAX_LINE);
                for (const line of lines) {
                    if ((line[0] === '$' || line[0] === '!') && nmeaChecksum(line) === CHECKSUM_OK) heard.good++;
                    else if (line.trim() !== '') heard.bad++;
                }
            }
        } catch (error) {
            // A failed read ends listening at this rate.
        }
    })();
    await Promise.race([listening, baudProbeTime()]);
    await probeReader.cancel().catch(() => {});
    await listening;
    probeReader.releaseLock();
    await piped.catch(() => {});
    await target.close();
    return probeHeardEnough(heard);
}
