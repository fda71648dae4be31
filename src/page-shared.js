// What every part of the page shares: the frame scheduler, writing a text
// into an element, the page clock, the NMEA checksum and the sentence behind
// a receiver's binary bytes. A plain script, loaded before the others; it
// touches no element of the page.

// ---- Drawing: one write to the page per frame ----
// What arrives changes the page's state at once (decoding, counting,
// the console's lines); what that state shows is written to the page
// in an animation frame. A part that has something to show marks
// itself with markForFrame(part): in the frame that draws it (as below)
// the read() of each part drawn runs first (the only place where layout
// is read), then each write(), then each settle() (what needs the new
// layout: scroll positions). While the window is hidden no frame comes;
// each part keeps only its latest state, which the first frame after
// shows.
//
// A receiver sends an epoch as a burst of sentences, which reach the page
// in a few reads within a short time. The frame for a change is asked for
// once nothing more has been marked for FRAME_QUIET_MS, or FRAME_GATHER_MS
// after the first change not drawn, whichever comes first: the reads of
// one burst are drawn together, and nothing waits longer than that.
//
// Parts that sit apart on the page name their region (console, chart,
// metrics, health), and a frame draws the parts of one region only; the
// others wait for the next frame. Without a GPU the engine repaints, for
// each frame, the one box that spans all that changed in it: the console
// and the metrics in one frame repaint most of the window. An urgent part
// (the console: what arrives shows at once) goes first, unless another
// region has waited REGION_WAIT_FRAMES frames; then the longest waiting
// goes first. Parts with no region join any frame.
//
// A part hidden from view (its hidden() says so: the main view's parts
// while the Satellites view is shown) is not drawn and asks for no frame;
// it keeps its latest state, drawn once drawShownParts() is called.
const FRAME_QUIET_MS = 25;
const FRAME_GATHER_MS = 40;
const REGION_WAIT_FRAMES = 2;
const frameParts = new Map();        // part -> framesDrawn when it was marked
let framesDrawn = 0;
let frameRequested = false;          // something marked is not drawn yet: a frame is to come
let frameAsked = false;              // the animation frame is asked for
let firstMarkAt = 0;                 // frameClock() of the first change not drawn
let lastMarkAt = 0;

// The scheduler's clock (a test can drive it).
function frameClock() {
    return performance.now();
}

function markForFrame(part) {
    if (!frameParts.has(part)) frameParts.set(part, framesDrawn);
    if (frameAsked || part.hidden?.()) return;
    lastMarkAt = frameClock();
    if (!frameRequested) {
        frameRequested = true;
        firstMarkAt = lastMarkAt;
        setTimeout(endGathering, FRAME_QUIET_MS);
    }
}

// Asks for the frame once the marks have gone quiet or the first has waited
// long enough; else looks again when one of those is due.
function endGathering() {
    const due = Math.min(lastMarkAt + FRAME_QUIET_MS, firstMarkAt + FRAME_GATHER_MS) - frameClock();
    if (due >= 1) {
        setTimeout(endGathering, due);
        return;
    }
    askFrame();
}

function askFrame() {
    frameAsked = true;
    requestAnimationFrame(drawFrame);
}

function runFramePhase(parts, phase) {
    for (const part of parts) {
        if (!part[phase]) continue;
        try {
            part[phase]();
        } catch (error) {
            console.error('Could not draw part of the page:', error);
        }
    }
}

// A part changed by a timer while the page is otherwise still (a quiet
// receiver's Link Health, once a second): with no frame asked for, it is
// written at once, which the next frame shows anyway; asking for a frame
// only for it would keep the engine's frame clock running in both of the
// program's processes. With a frame asked for, it joins that frame. Only
// for parts that read no layout.
function markForFrameOrWrite(part) {
    if (frameRequested) {
        markForFrame(part);
        return;
    }
    frameParts.delete(part);
    runFramePhase([part], 'write');
}

// The region this frame draws. Parts are kept in the order marked, so
// the first with a region has waited longest.
function frameRegion() {
    let oldest = null;
    let urgent = null;
    for (const [part, since] of frameParts) {
        if (!part.region || part.hidden?.()) continue;
        if (oldest === null) {
            if (framesDrawn - since >= REGION_WAIT_FRAMES) return part.region;
            oldest = part.region;
        }
        if (part.urgent) {
            urgent = part.region;
            break;
        }
    }
    return urgent ?? oldest;
}

// Parts marked while a frame is drawn are drawn in the next one.
function drawFrame() {
    frameAsked = false;
    frameRequested = false;
    const region = frameRegion();
    const parts = [];
    let more = false;
    for (const part of frameParts.keys()) {
        if (part.hidden?.()) continue;
        if (!part.region || part.region === region) parts.push(part);
        else more = true;
    }
    for (const part of parts) frameParts.delete(part);
    framesDrawn++;
    if (more) {
        // The regions left of a gathered burst follow in the next frames.
        frameRequested = true;
        askFrame();
    }
    runFramePhase(parts, 'read');
    runFramePhase(parts, 'write');
    runFramePhase(parts, 'settle');
}

// A view that hid parts calls this once they show again: what was marked
// for them meanwhile is drawn in the next frame.
function drawShownParts() {
    if (frameRequested) return;
    for (const part of frameParts.keys()) {
        if (part.hidden?.()) continue;
        frameRequested = true;
        askFrame();
        return;
    }
}

// ---- Page helpers: text, time, checksums ----
// Writes plain text into an element. An element that holds one text
// node keeps it and only its data changes, which spares the page a new
// node (and its garbage) on every update of a fast stream.
function setText(element, text) {
    const node = element.firstChild;
    if (node !== null && node.nodeType === Node.TEXT_NODE && node.nextSibling === null) {
        if (node.data !== text) node.data = text;
    } else {
        element.textContent = text;
    }
}

// Every reading of time by the link health, the verdict and the
// recordings goes through here (a test can drive it).
function pageClock() {
    return performance.now();
}

// The checksum: the XOR of the characters between "$" (or "!") and
// "*", as two hex digits after the "*"; only white space may follow
// them. A sentence without "*" carries none.
const CHECKSUM_NONE = 0;
const CHECKSUM_OK = 1;
const CHECKSUM_BAD = 2;

function hexDigit(unit) {
    if (unit >= 48 && unit <= 57) return unit - 48;          // 0-9
    if (unit >= 65 && unit <= 70) return unit - 55;          // A-F
    if (unit >= 97 && unit <= 102) return unit - 87;         // a-f
    return -1;
}

//   $GPGSV,1,1,00*79   -> CHECKSUM_OK
//   $GPGSV,1,1,00*78   -> CHECKSUM_BAD
//   $GPGSV,1,1,00      -> CHECKSUM_NONE
function nmeaChecksum(sentence) {
    const star = sentence.indexOf('*');
    if (star === -1) return CHECKSUM_NONE;
    let sum = 0;
    for (let i = 1; i < star; i++) sum ^= sentence.charCodeAt(i);
    const high = hexDigit(sentence.charCodeAt(star + 1));
    const low = hexDigit(sentence.charCodeAt(star + 2));
    if (high < 0 || low < 0 || sentence.slice(star + 3).trim() !== '') return CHECKSUM_BAD;
    return high * 16 + low === sum ? CHECKSUM_OK : CHECKSUM_BAD;
}

// A sentence behind bytes that are no text: some receivers send a
// binary frame of their own protocol right before a sentence, on the
// same line. When what comes before the line's last "$" holds a byte
// that is not printable (a control character, or above 0x7E), the
// text from that "$" is the sentence, if it is whole and its checksum
// holds; else null. Printable text before the "$" (a space) is no
// such frame, and the line stays what it is.
function sentenceBehindBytes(line) {
    const at = line.lastIndexOf('$');
    if (at <= 0) return null;
    let foreign = false;
    for (let i = 0; i < at; i++) {
        const unit = line.charCodeAt(i);
        if (unit < 0x20 || unit > 0x7e) {
            foreign = true;
            break;
        }
    }
    if (!foreign) return null;
    const sentence = line.slice(at);
    return nmeaChecksum(sentence) === CHECKSUM_OK ? sentence : null;
}
