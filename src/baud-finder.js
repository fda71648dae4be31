// Find Baud Rate's listening: one rate at a time on a port the connection
// part hands over. Which rates, in which order, and what counts as a
// receiver's data.

// ---- Find Baud Rate: listening at one rate ----
// Baud finder: listens on the chosen port at each rate in turn and
// connects at the first where sentences with good checksums arrive.
const BAUD_SEARCH_ORDER = [9600, 4800, 38400, 115200];
const BAUD_PROBE_MS = 2000;
const PROBE_SENTENCES = 2;

// Resolves when one rate has been listened to long enough (a test can
// end it at will).
function baudProbeTime() {
    return sleep(BAUD_PROBE_MS);
}

// Opens the port at the rate, listens until PROBE_SENTENCES sentences
// with good checksums have arrived or the time is up, and closes it
// again. Nothing received here is shown.
async function probeBaudRate(target, baudRate) {
    await target.open({ baudRate: baudRate });
    const textDecoder = new TextDecoderStream();
    const piped = target.readable.pipeTo(textDecoder.writable);
    piped.catch(() => {});
    const probeReader = textDecoder.readable.getReader();
    let good = 0;
    const heard = (async () => {
        let partial = '';
        try {
            while (good < PROBE_SENTENCES) {
                const { value, done } = await probeReader.read();
                if (done) return;
                const lines = (partial + value).split('\n');
                partial = lines.pop().slice(-MAX_LINE);
                for (const line of lines) {
                    if ((line[0] === '$' || line[0] === '!') && nmeaChecksum(line) === CHECKSUM_OK) good++;
                }
            }
        } catch (error) {
            // A failed read ends listening at this rate.
        }
    })();
    await Promise.race([heard, baudProbeTime()]);
    await probeReader.cancel().catch(() => {});
    await heard;
    probeReader.releaseLock();
    await piped.catch(() => {});
    await target.close();
    return good >= PROBE_SENTENCES;
}
