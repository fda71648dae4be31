// Link Health: the strip beside the title and its card. Counts what the
// read loop hands it, per chunk and per line, and shows the figures once a
// second.

// ---- Link health: how well the data arrives ----
const healthStrip = document.getElementById('healthStrip');
const healthStripBtn = document.getElementById('healthStripBtn');
const healthCard = document.getElementById('healthCard');

// Each link health figure: its element and, for those the strip
// shows, their copy in the card. The sentence mix is a list of its own.
const healthTexts = {};
for (const name of ['verdict', 'checksum', 'other', 'rate', 'load', 'binary', 'ttff']) {
    healthTexts[name] = [document.getElementById('health-' + name),
        ...document.querySelectorAll('[data-health="' + name + '"]')];
}
const healthMix = document.getElementById('health-mix');
// The strip's checksum row shows only while there are failures.
const healthStripErrors = document.getElementById('health-checksum').parentElement;

// While connected, what arrives is counted per second of the
// connection (bytes, line endings, lines, lines that are no sentences,
// checksums checked and failed, sentence types and binary frames); once a
// second the last 5 and 30
// whole seconds (those before the current one, so that a second just
// begun does not skew the rates) become the verdict and the figures of
// the Link Health card.
// After a disconnect the card keeps its last figures until the next
// connect. Decoding is not affected: the card only tells.
const HEALTH_WINDOW_S = 5;           // rates, load, sentence mix, the wrong-baud test
const CHECKSUM_WINDOW_S = 30;        // the checksum-error test
const QUIET_AFTER_MS = 3000;         // "No data" from this long without a byte

// The sentence's type as the mix names it: the last three characters of
// its address (GGA whatever the talker), or a proprietary sentence's whole
// address (PUBX, PMTK001); null when the address (its first field after
// the "$" or "!") is not 2 to 10 capital letters or digits. Read character
// by character: it runs for every line.
function sentenceType(sentence) {
    let end = sentence.indexOf(',');
    if (end === -1) end = sentence.indexOf('*');
    if (end === -1) end = sentence.length;
    if (end - 1 < 2 || end - 1 > 10) return null;
    for (let i = 1; i < end; i++) {
        const unit = sentence.charCodeAt(i);
        if (!((unit >= 65 && unit <= 90) || (unit >= 48 && unit <= 57))) return null;   // A-Z, 0-9
    }
    return sentence.charCodeAt(1) === 80 ? sentence.slice(1, end) : sentence.slice(Math.max(1, end - 3), end);   // "P"
}

// A GGA's fix quality (field 6) as a number, NaN when it holds none.
function ggaFixQuality(sentence) {
    let at = 0;
    for (let field = 0; field < 6; field++) {
        at = sentence.indexOf(',', at) + 1;
        if (at === 0) return NaN;
    }
    return parseInt(sentence.slice(at, at + 3), 10);
}

let linkHealth = null;               // the record of the current (or last) connection
let linkHealthTimer = null;

function newHealthSecond() {
    return { index: -1, bytes: 0, text: 0, endings: 0, lines: 0, other: 0, checked: 0, failed: 0, frames: 0, types: new Map() };
}

function startLinkHealth(baudRate) {
    const now = pageClock();
    linkHealth = {
        baudRate,
        connected: now,
        start: now,                  // second 0 of the windows
        lastData: null,              // time of the last bytes received
        checked: 0,                  // since connect
        failed: 0,
        other: 0,
        ttff: null,                  // ms from connect to the first GGA with a fix
        receiverTtff: null,          // ms: the receiver's own time to first fix (NAV-STATUS)
        malformed: 0,                // binary frames whose length does not fit their message
        restartTtff: null,           // the time to first fix after a restart, as the card says it
        frames: new Map(),           // binary frames since connect, by protocol
        firstLine: true,             // see noteLineRateChange
        seconds: Array.from({ length: CHECKSUM_WINDOW_S + 2 }, newHealthSecond),
        current: null,               // the second the latest chunk fell in
        currentTime: 0,
    };
    noteLineRateChange(baudRate);
    showLinkHealth(linkHealthFigures(linkHealth, now));
    clearInterval(linkHealthTimer);
    linkHealthTimer = setInterval(updateLinkHealth, 1000);
}

// The port's line rate from now on: at the connect, and whenever the rate
// of the open port is switched. The load is the share of this rate, and the
// seconds counted at the former one leave the windows. The line being
// received meanwhile began before the connect or at the former rate (the
// partial line is kept across connections), so the first line counts only
// as a sentence with a checksum that holds or none at all.
function noteLineRateChange(baudRate) {
    const health = linkHealth;
    if (health === null) return;
    health.baudRate = baudRate;
    health.firstLine = true;
    health.start = pageClock();
    health.current = null;
    for (const second of health.seconds) second.index = -1;
}

// A restart's time to first fix ("27.4 s after a cold start") takes the
// place of the one since the connect.
function noteRestartFix(text) {
    const health = linkHealth;
    if (health === null) return;
    health.restartTtff = text;
    updateLinkHealth();
}

// The card keeps its figures, greyed, with the verdict "Disconnected"
// until the next connect.
function stopLinkHealth() {
    if (linkHealthTimer === null) return;
    clearInterval(linkHealthTimer);
    linkHealthTimer = null;
    showLinkHealth({ ...linkHealthFigures(linkHealth, pageClock()), verdict: 'Disconnected', look: 'disconnected' });
}

// Runs once a second while connected; after a disconnect the card
// stays as it is.
function updateLinkHealth() {
    if (linkHealth !== null && linkHealthTimer !== null) {
        healthDrawing.figures = linkHealthFigures(linkHealth, pageClock());
        markForFrameOrWrite(healthDrawing);
    }
}

// Bytes a received text stood for: characters count by their UTF-8
// length, and a replacement character by the one byte it most often
// replaces (the text decoder hands over text, not bytes).
function receivedBytes(text) {
    let bytes = text.length;
    for (let i = 0; i < text.length; i++) {
        const unit = text.charCodeAt(i);
        if (unit < 0x80 || unit === 0xfffd) continue;
        if (unit < 0x800) {
            bytes += 1;
        } else if (unit >= 0xd800 && unit <= 0xdbff) {
            bytes += 2;                  // with the next unit, one character of 4 bytes
            i++;
        } else {
            bytes += 2;
        }
    }
    return bytes;
}

const ASCII_ONLY = /^[\x00-\x7f]*$/;

// The record's second at `now`, emptied when it is a new one.
function healthSecondAt(health, now) {
    const index = Math.floor((now - health.start) / 1000);
    const second = health.seconds[index % health.seconds.length];
    if (second.index !== index) {
        second.index = index;
        second.bytes = second.text = second.endings = second.lines = second.other = second.checked = second.failed = second.frames = 0;
        second.types.clear();
    }
    health.lastData = now;
    health.current = second;
    health.currentTime = now;
    return second;
}

// A chunk of received text, before its lines are handled (`now`: the
// page clock when it came).
function noteHealthChunk(text, now = pageClock()) {
    const health = linkHealth;
    if (health === null || linkHealthTimer === null) return;
    const second = healthSecondAt(health, now);
    const bytes = ASCII_ONLY.test(text) ? text.length : receivedBytes(text);
    second.bytes += bytes;
    second.text += bytes;
    for (let at = text.indexOf('\n'); at !== -1; at = text.indexOf('\n', at + 1)) second.endings++;
}

// A binary frame (binary-frames.js): its bytes count, and its message
// joins the sentence mix; it is no line.
function noteHealthFrame(frame, now = pageClock()) {
    const health = linkHealth;
    if (health === null || linkHealthTimer === null) return;
    const second = healthSecondAt(health, now);
    second.bytes += frame.bytes;
    second.frames++;
    second.types.set(frame.type, (second.types.get(frame.type) || 0) + 1);
    health.frames.set(frame.protocol, (health.frames.get(frame.protocol) || 0) + 1);
}

// A binary frame with a valid check whose payload does not fit its message.
function noteHealthMalformed() {
    const health = linkHealth;
    if (health === null || linkHealthTimer === null) return;
    health.malformed++;
}

// The receiver's own time to first fix in ms (null: none yet), which the
// card shows in place of the one counted from the connect.
function noteReceiverTtff(ms) {
    const health = linkHealth;
    if (health === null || linkHealthTimer === null) return;
    health.receiverTtff = ms;
}

// A received line that is not blank; whole is false for the pieces of
// a run too long to be a line.
function noteHealthLine(line, whole) {
    const health = linkHealth;
    if (health === null || health.current === null || linkHealthTimer === null) return;
    const second = health.current;
    const first = line.charCodeAt(0);
    const type = whole && (first === 36 || first === 33) ? sentenceType(line) : null;     // "$" or "!"
    const sum = type === null ? CHECKSUM_NONE : nmeaChecksum(line);
    if (health.firstLine) {
        // The connect or the rate change may have cut into a line: a first
        // line that is no sentence, or whose checksum fails, is not
        // counted at all.
        health.firstLine = false;
        if (type === null || sum === CHECKSUM_BAD) return;
    }
    second.lines++;
    if (type === null) {
        second.other++;
        health.other++;
        return;
    }
    if (sum !== CHECKSUM_NONE) {
        second.checked++;
        health.checked++;
        if (sum === CHECKSUM_BAD) {
            second.failed++;
            health.failed++;
        }
    }
    second.types.set(type, (second.types.get(type) || 0) + 1);
    if (health.ttff === null && type === 'GGA' && sum !== CHECKSUM_BAD && ggaFixQuality(line) >= 1) {
        health.ttff = health.currentTime - health.connected;
    }
}

// Sums of the `count` whole seconds before the current one (fewer in
// the first seconds of a connection) and the time they cover in ms.
function healthWindow(health, now, count) {
    const index = Math.floor((now - health.start) / 1000);
    const first = Math.max(0, index - count);
    const sum = { bytes: 0, text: 0, endings: 0, lines: 0, other: 0, checked: 0, failed: 0, frames: 0, types: new Map(), span: (index - first) * 1000 };
    for (let k = first; k < index; k++) {
        const second = health.seconds[k % health.seconds.length];
        if (second.index !== k) continue;
        sum.bytes += second.bytes;
        sum.text += second.text;
        sum.endings += second.endings;
        sum.lines += second.lines;
        sum.other += second.other;
        sum.checked += second.checked;
        sum.failed += second.failed;
        sum.frames += second.frames;
        for (const [type, seen] of second.types) sum.types.set(type, (sum.types.get(type) || 0) + seen);
    }
    return sum;
}

function healthVerdict(health, now, recent, longer) {
    if (health.lastData === null) return 'Waiting for data';
    const quiet = now - health.lastData;
    if (quiet >= QUIET_AFTER_MS) return 'No data for ' + Math.floor(quiet / 1000) + ' s';
    // Text arrives but never a line ending (runs cut at MAX_LINE are no
    // line endings): no line is ever whole, whatever the rate. Beside valid
    // binary frames such text is stray bytes: the line endings in the
    // frames came through.
    if (recent.text > 0 && recent.endings === 0 && recent.frames === 0) return 'No line endings';
    // Valid frames are good data as much as sentences that pass.
    if ((recent.lines > 0 && recent.other * 2 >= recent.lines + recent.frames)
        || (recent.checked > 0 && recent.failed * 2 >= recent.checked + recent.frames)) return 'Wrong baud rate?';
    if (longer.failed * 100 > longer.checked) return 'Checksum errors';
    return 'Healthy';
}

const VERDICT_LOOKS = {
    'Waiting for data': 'waiting', 'No line endings': 'endings', 'Wrong baud rate?': 'baud',
    'Checksum errors': 'checksum', 'Healthy': 'healthy',
};

// Whole numbers from 1 up, one decimal below.
function perSecond(count, spanMs) {
    const rate = spanMs > 0 ? count * 1000 / spanMs : 0;
    return String(rate >= 1 ? Math.round(rate) : Math.round(rate * 10) / 10);
}

// A count with its thousands grouped: "1,204".
function groupedCount(count) {
    const digits = String(count);
    let text = digits.slice(0, (digits.length - 1) % 3 + 1);
    for (let at = text.length; at < digits.length; at += 3) text += ',' + digits.slice(at, at + 3);
    return text;
}

// The card's texts for the record at `now`; reads nothing else. The mix is
// a list: every type seen in the last 5 s, the most frequent first (ties by
// name).
function linkHealthFigures(health, now) {
    const recent = healthWindow(health, now, HEALTH_WINDOW_S);
    const longer = healthWindow(health, now, CHECKSUM_WINDOW_S);
    const verdict = healthVerdict(health, now, recent, longer);
    const bytesPerSecond = recent.span > 0 ? recent.bytes * 1000 / recent.span : 0;
    const mix = [...recent.types].sort((a, b) => b[1] - a[1] || (a[0] < b[0] ? -1 : 1))
        .map(([type, count]) => type + ' ' + perSecond(count, recent.span) + '/s');
    return {
        verdict,
        look: VERDICT_LOOKS[verdict] ?? 'quiet',
        failed: health.failed,
        checksum: groupedCount(health.failed) + ' of ' + groupedCount(health.checked),
        other: groupedCount(health.other),
        rate: Math.round(bytesPerSecond) + ' B/s · ' + perSecond(recent.lines, recent.span) + ' lines/s',
        // A clock running a little ahead, or a pseudo-terminal that ignores
        // the rate, carries no more than the line can.
        load: Math.min(100, Math.round(bytesPerSecond * 10 / health.baudRate * 100)) + '%',
        mix,
        binary: health.frames.size ? ['UBX', 'RTCM 3'].filter((protocol) => health.frames.has(protocol))
            .map((protocol) => groupedCount(health.frames.get(protocol)) + ' ' + protocol)
            .concat(health.malformed > 0 ? [groupedCount(health.malformed) + ' malformed'] : []).join(' · ') : '-',
        ttff: health.restartTtff
            ?? (health.receiverTtff !== null ? (health.receiverTtff / 1000).toFixed(1) + ' s, by the receiver'
                : health.ttff === null ? '-' : (health.ttff / 1000).toFixed(1) + ' s'),
    };
}

// The sentence mix as one entry per type that never breaks, each but the
// last followed by its " ·": the list wraps between the entries only.
function writeHealthMix(entries) {
    if (entries.length === 0) {
        setText(healthMix, '-');
        return;
    }
    const items = healthMix.children;
    if (items.length !== entries.length || healthMix.childNodes.length !== 2 * entries.length - 1) {
        const nodes = [];
        for (let k = 0; k < entries.length; k++) {
            if (k > 0) nodes.push(' ');
            const item = document.createElement('span');
            item.className = 'health-mix-entry';
            nodes.push(item);
        }
        healthMix.replaceChildren(...nodes);
    }
    for (let k = 0; k < entries.length; k++) {
        setText(items[k], k < entries.length - 1 ? entries[k] + ' ·' : entries[k]);
    }
}

// The figures are counted at once and shown at the next frame.
const healthDrawing = {
    region: 'health',
    figures: null,
    write() {
        healthStrip.dataset.verdict = this.figures.look;
        for (const [name, elements] of Object.entries(healthTexts)) {
            for (const element of elements) setText(element, this.figures[name]);
        }
        healthStripErrors.classList.toggle('hidden', !(this.figures.failed > 0));
        writeHealthMix(this.figures.mix);
    },
};

function showLinkHealth(figures) {
    healthDrawing.figures = figures;
    markForFrame(healthDrawing);
}

// The card opens centred below the strip, shifted as far as it takes to
// stay inside the window where the bar puts the strip near an edge, and
// scrolls where a long sentence mix makes it taller than the room below
// the strip. It is placed in the frame after it opens, before it is first
// shown, and again when the window changes size.
const HEALTH_CARD_MARGIN = 8;
const healthCardPlacement = {
    shift: 0,
    maxHeight: 0,
    read() {
        const strip = healthStrip.getBoundingClientRect();
        const half = healthCard.offsetWidth / 2;
        const centre = strip.left + strip.width / 2;
        const width = document.documentElement.clientWidth;
        this.shift = Math.max(0, HEALTH_CARD_MARGIN + half - centre)
            - Math.max(0, centre + half + HEALTH_CARD_MARGIN - width);
        const top = strip.bottom + healthCard.offsetTop - healthStrip.offsetHeight;
        this.maxHeight = Math.max(0, document.documentElement.clientHeight - top - HEALTH_CARD_MARGIN);
    },
    write() {
        healthCard.style.setProperty('--health-card-shift', this.shift + 'px');
        healthCard.style.setProperty('--health-card-max-height', this.maxHeight + 'px');
    },
};

function setHealthCardOpen(open) {
    healthCard.classList.toggle('hidden', !open);
    healthStripBtn.setAttribute('aria-expanded', String(open));
    if (open) markForFrame(healthCardPlacement);
}

healthStripBtn.addEventListener('click', () => setHealthCardOpen(healthCard.classList.contains('hidden')));
document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') setHealthCardOpen(false);
});
window.addEventListener('resize', () => {
    if (!healthCard.classList.contains('hidden')) markForFrame(healthCardPlacement);
});
document.addEventListener('pointerdown', (event) => {
    if (!healthStrip.contains(event.target)) setHealthCardOpen(false);
});
