// Save Log and recordings: every byte received since a connect, handed to
// the program's save dialog, and a saved log played back as a port.

// ---- Save Log: every byte received since the port was opened ----
// The Linux program's host keeps them; inside the Windows program the
// page does (pageKeepsBytes). Either way the program asks for the file
// in its own dialog and writes the bytes unchanged.
const saveLogBtn = document.getElementById('saveLogBtn');
let saveLogShown = false;

const SAVE_LOG_LIMIT = 64 * 1024 * 1024;     // the newest bytes kept, as the Linux host keeps them
const SAVE_PART_BYTES = 3 * 1024 * 1024;     // bytes per request when the page sends them

const MERGE_CHUNKS = 4096;                   // reads whose chunks become one block

// The chunks as the port delivered them, oldest first from `head` on.
// A read only adds its chunk; every MERGE_CHUNKS reads the newest
// chunks are joined into one block (each byte is copied once), so
// that a full log of small reads does not hold a quarter of a million
// objects.
const receivedLog = { chunks: [], head: 0, size: 0, loose: 0, trimmed: false };

// Shown from the first bytes received in this page's life on.
function showSaveLog() {
    saveLogShown = true;
    saveLogBtn.classList.remove('hidden');
}

function showLogTrimmed(limit) {
    const mib = Math.round((limit || 0) / 1048576);
    updateConsole('--- Over ' + mib + ' MiB received: Save Log keeps only the newest ' + mib + ' MiB ---');
}

// A new connection starts with nothing kept.
function clearReceivedBytes() {
    receivedLog.chunks = [];
    receivedLog.head = 0;
    receivedLog.size = 0;
    receivedLog.loose = 0;
    receivedLog.trimmed = false;
}

function mergeLooseChunks() {
    const log = receivedLog;
    const from = Math.max(log.head, log.chunks.length - log.loose);
    const loose = log.chunks.splice(from);
    let size = 0;
    for (const chunk of loose) size += chunk.byteLength;
    const block = new Uint8Array(size);
    let at = 0;
    for (const chunk of loose) {
        block.set(chunk, at);
        at += chunk.byteLength;
    }
    log.chunks.push(block);
    log.loose = 0;
}

function keepReceivedBytes(chunk) {
    if (chunk.byteLength === 0) return;
    const log = receivedLog;
    log.chunks.push(chunk);
    log.size += chunk.byteLength;
    if (++log.loose >= MERGE_CHUNKS) mergeLooseChunks();
    if (log.size <= SAVE_LOG_LIMIT) return;
    // Past the bound the oldest go: whole chunks, then the front of
    // the oldest one left (a view, no copy).
    while (log.size > SAVE_LOG_LIMIT) {
        const oldest = log.chunks[log.head];
        const over = log.size - SAVE_LOG_LIMIT;
        if (oldest.byteLength <= over) {
            log.chunks[log.head++] = null;
            log.size -= oldest.byteLength;
        } else {
            log.chunks[log.head] = oldest.subarray(over);
            log.size -= over;
        }
    }
    if (log.head > 4096 && log.head * 2 > log.chunks.length) {
        log.chunks = log.chunks.slice(log.head);
        log.head = 0;
    }
    if (!log.trimmed) {
        log.trimmed = true;
        showLogTrimmed(SAVE_LOG_LIMIT);
    }
}

// What is kept, as one array.
function keptBytes() {
    const out = new Uint8Array(receivedLog.size);
    let at = 0;
    for (let i = receivedLog.head; i < receivedLog.chunks.length; i++) {
        out.set(receivedLog.chunks[i], at);
        at += receivedLog.chunks[i].byteLength;
    }
    return out;
}

// The read loop's bytes, one pass at a time: kept for Save Log first where
// the page keeps them, then looked through for binary frames and decoded
// (binary-frames.js). `handle` gets each text and frame in order, also when
// a possible frame held back is given back by the timer, or at end().
function receivedBytesReader(handle) {
    const finder = timedFrameFinder(() => pageClock(), (item) => {
        try {
            handle(item);
        } catch (error) {
            console.error('Could not show what was received:', error);
        }
    });
    return {
        push(chunk) {
            const bytes = asByteArray(chunk);
            if (pageKeepsBytes) keepReceivedBytes(bytes);
            finder.push(bytes);
        },
        end() {
            finder.end();
        },
    };
}

const toBase64 = typeof Uint8Array.prototype.toBase64 === 'function'
    ? (bytes) => bytes.toBase64()
    : (bytes) => {
        let binary = '';
        for (let at = 0; at < bytes.length; at += 0x8000) {
            binary += String.fromCharCode.apply(null, bytes.subarray(at, at + 0x8000));
        }
        return btoa(binary);
    };

const fromBase64 = typeof Uint8Array.fromBase64 === 'function'
    ? (text) => Uint8Array.fromBase64(text)
    : (text) => {
        const binary = atob(text);
        const bytes = new Uint8Array(binary.length);
        for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
        return bytes;
    };

// The bytes go to the host in parts of SAVE_PART_BYTES (each request
// stays small); the last part, without `more`, saves them all.
async function sendReceivedBytes() {
    const bytes = keptBytes();
    let at = 0;
    for (; bytes.length - at > SAVE_PART_BYTES; at += SAVE_PART_BYTES) {
        await window.__velmora.invoke('save_log', { data: toBase64(bytes.subarray(at, at + SAVE_PART_BYTES)), more: true });
    }
    return window.__velmora.invoke('save_log', { data: toBase64(bytes.subarray(at)) });
}

// The page's parts of one save must not mix with another's: a click
// while the page hands bytes over is ignored.
let sendingBytes = false;

// A file's size as the console says it: "812 bytes", "34.9 kB", "2.1 MB".
function savedSizeText(bytes) {
    if (bytes < 1000) return bytes + (bytes === 1 ? ' byte' : ' bytes');
    if (bytes < 1000000) return (bytes / 1000).toFixed(1) + ' kB';
    return (bytes / 1000000).toFixed(1) + ' MB';
}

// A failure of what the user asked for: in the page's log, and in an alert.
function alertFailure(what, error) {
    console.error(what + ' failed:', error);
    const message = error && error.message !== undefined ? String(error.message) : String(error);
    alert('Error: ' + message);
}

// Save Log and Save Report hand what they save to the program, whose own
// dialog asks for the file: `send(bridge)` asks and returns the program's
// answer. The answer of a save done ({ saved: true, ... }) comes back; null
// when the dialog was cancelled (no failure) or the save failed, which an
// alert tells. Outside the program there is no saving.
async function saveThroughProgram(what, send) {
    try {
        if (!window.__velmora) throw new Error('Saving needs the Velmora GPS Live Analyzer program.');
        const saved = await send(window.__velmora);
        return saved && saved.saved === true ? saved : null;
    } catch (error) {
        alertFailure(what, error);
        return null;
    }
}

async function saveLog() {
    if (sendingBytes) return;
    const saved = await saveThroughProgram('Save Log', async (bridge) => {
        if (!pageKeepsBytes) return bridge.invoke('save_log', {});
        sendingBytes = true;
        try {
            return await sendReceivedBytes();
        } finally {
            sendingBytes = false;
        }
    });
    if (saved && typeof saved.path === 'string' && Number.isFinite(saved.bytes)) {
        updateConsole('--- Saved ' + savedSizeText(saved.bytes) + ' to ' + saved.path + ' ---');
    }
}

// Past its bound the host drops the oldest bytes; it says so once per connection.
if (window.__velmora) {
    window.__velmora.listen('save_log_trimmed', (payload) => showLogTrimmed(payload && payload.limit));
}

saveLogBtn.addEventListener('click', saveLog);

// ---- Recordings: a saved log played as a port ----
// Where the engine's port chooser cannot offer recordings (the Windows
// program), Open Recording asks the program for a file and plays it
// through the read loop as a receiver would send it: at the selected
// rate's line speed (baud / 10 bytes per second), the stream ending
// as an unplugged receiver's does at the end of the file.
const REPLAY_PAUSE_MS = 50;

// Resolves when the recording may deliver what is due by pageClock()
// (a test can step it).
function replayPause() {
    return sleep(REPLAY_PAUSE_MS);
}

class RecordingPort {
    constructor(bytes) {
        this.bytes = bytes;
        this.readable = null;
        this.writable = null;
        this.stream = null;
    }

    getInfo() {
        return {};
    }

    async open({ baudRate }) {
        if (this.stream) throw new DOMException('The port is already open.', 'InvalidStateError');
        const recording = this;
        const bytes = this.bytes;
        const perSecond = baudRate / 10;
        let start = null;
        let sent = 0;
        let cancelled = false;
        const ended = () => {
            if (recording.readable === stream) recording.readable = null;
        };
        const stream = new ReadableStream({
            async pull(controller) {
                if (start === null) start = pageClock();
                while (!cancelled) {
                    if (sent >= bytes.length) {
                        ended();
                        controller.close();
                        return;
                    }
                    const due = Math.min(bytes.length, Math.floor((pageClock() - start) * perSecond / 1000));
                    if (due > sent) {
                        controller.enqueue(bytes.subarray(sent, due));
                        sent = due;
                        return;
                    }
                    await replayPause();
                }
            },
            cancel() {
                cancelled = true;
                ended();
            },
        }, { highWaterMark: 0 });
        this.stream = stream;
        this.readable = stream;
    }

    async setSignals() {
        throw new DOMException('A recording has no control lines.', 'NotSupportedError');
    }

    async close() {
        this.readable = null;
        this.stream = null;
    }
}

// The recording the user picks, or null when the dialog was cancelled.
// The program hands over its bytes in parts.
async function pickRecording() {
    const opened = await window.__velmora.invoke('open_recording', {});
    if (!opened || !opened.opened) return null;
    const bytes = new Uint8Array(opened.size);
    for (let at = 0; at < bytes.length;) {
        const part = fromBase64((await window.__velmora.invoke('read_recording', { offset: at })).data);
        if (part.length === 0 || part.length > bytes.length - at) {
            throw new Error('The recording could not be read whole.');
        }
        bytes.set(part, at);
        at += part.length;
    }
    return new RecordingPort(bytes);
}
