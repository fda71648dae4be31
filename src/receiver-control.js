// Talking to the receiver: the command line under the console and the
// Receiver menu beside Force Signal. Nothing is written but what the user
// sends or picks here; every command is one write() of its bytes, shown in
// the console as a line of its own, and the replies its maker documents are
// looked for (receiver-commands.js). The family, epochs and time to first fix
// are worked out by receiver-model.js; what the receiver said of itself
// (its answer to Identify, its boot text, a MON-VER) is the Receiver pane's
// receiverIdentity(), which calls receiverIdentityChanged() when it changes.
//
// The page's own script calls in: startReceiverControl() at a connect,
// stopReceiverControl() at the tear-down, noteCommandSentence(sentence, type,
// now) for each received sentence and noteCommandFrame(frame, decoded, now)
// for each UBX frame.
// It hands out showConsoleLine, reopenPort, runAlone and the port.

// ---- Receiver: command line and menu ----
const commandInput = document.getElementById('command-input');
const commandSendBtn = document.getElementById('command-send');
const receiverMenuBtn = document.getElementById('receiverMenuBtn');
const receiverMenu = document.getElementById('receiver-menu');
const receiverFamilyText = document.getElementById('receiver-family');
const receiverFamilySelect = document.getElementById('receiver-family-select');
const receiverActionBtns = [...receiverMenu.querySelectorAll('[data-action]')];
const receiverConfirm = document.getElementById('receiver-confirm');
const receiverConfirmText = document.getElementById('receiver-confirm-text');
const receiverConfirmBtn = document.getElementById('receiverConfirmBtn');
const receiverCancelBtn = document.getElementById('receiverCancelBtn');

const COMMAND_HISTORY = 20;           // commands ↑ and ↓ step through
const IDENTIFY_STEP_MS = 1000;        // an unknown family is asked each way, this far apart
const RATE_CONFIRM_MS = 5000;         // the new epoch rate must show within this
const BAUD_SETTLE_MS = 100;           // after the command has left, before the reopen
const BAUD_PROOF_MS = 3000;           // two valid sentences or frames at the new rate within this
const BAUD_PROOF_COUNT = 2;
const SILENCE_MS = 1000;              // no data this long during a restart: the receiver restarts
const LOAD_LIMIT = 90;                // percent of the line a new rate may take
const MENU_BAUDS = [9600, 38400, 115200];
const IDENTIFY_ORDER = ['ublox', 'mtk', 'pair', 'pqtm'];

const receiverState = {
    connected: false,
    replies: createCommandReplies(() => pageClock()),
    waiters: [],              // { expect, resolve, until, outcome } of the actions
    timer: null,
    history: [],
    historyAt: 0,
    draft: '',
    choice: 'auto',           // the select's value
    trafficFamily: null,      // what the received data names, until the receiver says who it is
    valsetRefused: false,     // a u-blox of unknown protocol version refused CFG-VALSET
    identifying: null,        // { until, family } while an Identify waits for its answer
    epochs: createEpochCounter(),
    rateWatch: null,          // { hz, until }
    fixWatch: null,           // { kind, timer }
    baudProof: null,          // { count, done } while a new baud rate is tried
    lastHeard: 0,
};

// The receiver's family as the menu uses it: the user's choice, else what
// the receiver said of itself, else what its traffic names.
function receiverFamily() {
    const s = receiverState;
    if (s.choice !== 'auto') return s.choice;
    const identity = receiverIdentity();
    const found = identity.family ?? s.trafficFamily;
    if (found === 'ublox' && ubloxGeneration(identity) === 8) return 'ublox8';
    return found ?? 'unknown';
}

// A u-blox receiver's generation: 9 or 8 from the protocol version it
// gave, else 8 once it refused CFG-VALSET, else null (not known).
function ubloxGeneration(identity) {
    if (identity.family === 'ublox' && identity.protocol !== null) return ubloxGenerationFromText(String(identity.protocol));
    return receiverState.valsetRefused ? 8 : null;
}

// The Receiver pane's identity changed: the menu's family may have.
function receiverIdentityChanged() {
    showReceiverState();
}

// ---- The view: the menu's family and actions, the enabled controls ----
const receiverControlDrawing = {
    write() {
        const connected = receiverState.connected;
        commandInput.disabled = !connected;
        commandSendBtn.disabled = !connected;
        receiverMenuBtn.classList.toggle('hidden', !connected);
        if (!connected) closeReceiverMenu();
        const family = receiverFamily();
        setText(receiverFamilyText, RECEIVER_FAMILY_NAMES[family]);
        if (receiverFamilySelect.value !== receiverState.choice) receiverFamilySelect.value = receiverState.choice;
        const allowed = familyActions(family, RECEIVER_FAMILIES);
        for (const button of receiverActionBtns) {
            const verdict = allowed[button.dataset.action];
            button.disabled = verdict !== true || !connected;
            button.title = verdict === true ? button.dataset.tip : verdict;
        }
    },
};

function showReceiverState() {
    markForFrame(receiverControlDrawing);
}

function closeReceiverMenu() {
    receiverMenu.classList.add('hidden');
    receiverMenuBtn.setAttribute('aria-expanded', 'false');
}

// ---- Hooks at connect and disconnect ----
function startReceiverControl() {
    const s = receiverState;
    s.connected = true;
    s.trafficFamily = null;
    s.valsetRefused = false;
    s.epochs = createEpochCounter();
    s.lastHeard = pageClock();
    clearInterval(s.timer);
    s.timer = null;
    showReceiverState();
}

function stopReceiverControl() {
    const s = receiverState;
    s.connected = false;
    clearInterval(s.timer);
    s.timer = null;
    s.replies = createCommandReplies(() => pageClock());
    for (const w of s.waiters) w.resolve(null);
    s.waiters = [];
    s.identifying = null;
    s.rateWatch = null;
    s.fixWatch = null;
    if (s.baudProof) s.baudProof.done(false);
    s.baudProof = null;
    answerConfirm(false);
    showReceiverState();
}

// ---- Replies ----
function showReceiverLines(lines) {
    for (const line of lines) showConsoleLine(line);
}

// Waits for the reply that ends `command` (its outcome: "acknowledged",
// "answered", "refused…"), or null after `ms` with none.
function waitForReply(command, ms) {
    return new Promise((resolve) => {
        if (!command.expect) {
            resolve(null);
            return;
        }
        receiverState.waiters.push({ expect: command.expect, resolve, until: pageClock() + ms });
        wakeReceiverTick();
    });
}

function settleWaiters(match) {
    const s = receiverState;
    if (s.waiters.length === 0) return;
    for (const w of s.waiters.slice()) {
        const reply = match(w.expect);
        if (!reply) continue;
        if (!reply.final) {
            w.until = Math.max(w.until, pageClock() + COMMAND_REPLY_WAIT_MS);
            continue;
        }
        s.waiters.splice(s.waiters.indexOf(w), 1);
        w.resolve(reply.outcome);
    }
}

// The tick runs only while something waits on the receiver (a reply, an
// identity, a rate or a first fix to confirm): a receiver that nobody asked
// anything wakes no timer.
function receiverWaits(s) {
    return s.replies.waiting > 0 || s.waiters.length > 0 || s.identifying !== null || s.rateWatch !== null
        || s.fixWatch !== null;
}

function wakeReceiverTick() {
    const s = receiverState;
    if (s.connected && s.timer === null) s.timer = setInterval(receiverTick, 100);
}

function receiverTick() {
    const s = receiverState;
    const now = pageClock();
    if (s.replies.waiting > 0) showReceiverLines(s.replies.tick());
    if (s.waiters.length) {
        for (const w of s.waiters.filter((x) => x.until <= now)) {
            s.waiters.splice(s.waiters.indexOf(w), 1);
            w.resolve(null);
        }
    }
    if (s.identifying && s.identifying.until <= now) s.identifying = null;
    if (s.rateWatch && s.rateWatch.until <= now) {
        const watch = s.rateWatch;
        s.rateWatch = null;
        showConsoleLine('--- Not ' + watch.hz + (watch.hz === 1 ? ' epoch' : ' epochs') + ' a second within 5 s'
            + (s.epochs.rate === null ? '' : ' (' + s.epochs.rate + ' in the last second)') + ' ---');
    }
    if (s.fixWatch && now - s.lastHeard >= SILENCE_MS) s.fixWatch.timer.silence();
    if (!receiverWaits(s)) {
        clearInterval(s.timer);
        s.timer = null;
    }
}

// ---- What the receiver sends ----
const RESTART_NAMES = { hot: 'Hot start', warm: 'Warm start', cold: 'Cold start' };

function noteEpoch(key, hasFix) {
    const s = receiverState;
    const ended = s.epochs.note(key);
    if (ended !== null && s.rateWatch && ended === s.rateWatch.hz) {
        s.rateWatch = null;
        showConsoleLine(epochsText(ended));
    }
    if (s.fixWatch && hasFix !== null) {
        const ms = s.fixWatch.timer.epoch(hasFix, pageClock());
        if (ms !== null) {
            const kind = s.fixWatch.kind;
            s.fixWatch = null;
            const seconds = (ms / 1000).toFixed(1);
            showConsoleLine('--- ' + RESTART_NAMES[kind] + ': first fix after ' + seconds + ' s ---');
            noteRestartFix(seconds + ' s after a ' + kind + ' start');
        }
    }
}

// The answer to Identify: the console says who answered, and the turns end.
// (The Receiver pane reads the same answer: the family comes from there.)
function noteIdentity(text) {
    receiverState.identifying = null;
    showConsoleLine(text);
}

// Every received sentence (its checksum not yet judged), with its type
// (the three characters after "$" and the talker) and the page clock when
// it came. Replies are looked for only while a command waits for one, the
// family in proprietary sentences only until it is known (or while
// Identify waits for its answer).
function noteCommandSentence(sentence, type = sentence.slice(3, 6), now = pageClock()) {
    const s = receiverState;
    if (!s.connected) return;
    s.lastHeard = now;
    if (s.baudProof && nmeaChecksum(sentence) === CHECKSUM_OK && ++s.baudProof.count >= BAUD_PROOF_COUNT) {
        s.baudProof.done(true);
    }
    if (s.replies.waiting > 0) showReceiverLines(s.replies.nmea(sentence));
    if (s.waiters.length) settleWaiters((expect) => matchNmeaReply(expect, sentence));
    if (type === 'GGA' || type === 'RMC') {
        if (nmeaChecksum(sentence) === CHECKSUM_BAD) return;
        noteEpoch(epochKeyFromNmea(sentence), type === 'GGA' ? ggaFixQuality(sentence) >= 1 : null);
        return;
    }
    if (sentence.charCodeAt(1) === 80) {                                   // "P"
        if (s.trafficFamily !== null && !s.identifying) return;
        const family = familyFromSentence(sentence);
        if (family === null) return;
        if (s.trafficFamily === null) {
            s.trafficFamily = family;
            showReceiverState();
        }
        if (s.identifying && /^\$(PMTK705|PAIR021|PQTMVERNO),/.test(sentence) && nmeaChecksum(sentence) !== CHECKSUM_BAD) {
            noteIdentity(identityText(sentence));
        }
    }
}

// Every UBX frame taken out of the stream (binary-frames.js), with the
// value the page decoded from it (decodeUbx; undefined: not decoded) and
// the page clock when it came.
function noteCommandFrame(frame, decoded, now = pageClock()) {
    const s = receiverState;
    if (!s.connected) return;
    s.lastHeard = now;
    if (s.baudProof && ++s.baudProof.count >= BAUD_PROOF_COUNT) s.baudProof.done(true);
    if (frame.protocol !== 'UBX') return;
    const data = frame.data;
    if (s.replies.waiting > 0 || s.waiters.length) {
        const message = { cls: data[2], id: data[3], payload: data.subarray ? data.subarray(6, data.length - 2) : data.slice(6, -2) };
        if (s.replies.waiting > 0) showReceiverLines(s.replies.ubx(message));
        if (s.waiters.length) settleWaiters((expect) => matchUbxReply(expect, message));
    }
    if (s.trafficFamily === null) {
        s.trafficFamily = 'ublox';
        showReceiverState();
    }
    const cls = data[2];
    const id = data[3];
    if (cls === 0x01 && id === 0x07) {
        const pvt = decoded === undefined ? decodeUbx(data) : decoded;
        if (pvt && pvt.kind === 'nav-pvt') noteEpoch(epochKeyFromPvt(pvt), pvt.gnssFixOk);
    } else if (s.identifying && cls === 0x0A && id === 0x04) {
        const version = decoded === undefined ? decodeUbx(data) : decoded;
        if (version && version.kind === 'mon-ver') noteIdentity(identityText(version));
    }
}

// ---- Sending ----
// Writes one command as one write(): its line shows first (a reply may come
// before the write is answered). Returns whether it went out.
async function writeCommand(command) {
    const s = receiverState;
    if (!s.connected || !port || !port.writable) {
        showConsoleLine('--- Not connected; nothing sent ---');
        return false;
    }
    for (const line of s.replies.sent(command)) showConsoleLine(line, true);
    wakeReceiverTick();
    let writer = null;
    try {
        writer = port.writable.getWriter();
        await writer.write(command.bytes);
        return true;
    } catch (error) {
        console.warn('Write failed:', error);
        // The command that failed waits for nothing.
        s.replies = createCommandReplies(() => pageClock());
        const why = error && error.message ? String(error.message) : String(error);
        showConsoleLine('--- Could not send ' + command.name + ': ' + why + ' ---');
        return false;
    } finally {
        if (writer) writer.releaseLock();
    }
}

// Sends the command line's text, or says in the console why not.
async function sendTypedCommand() {
    const typed = commandInput.value;
    const s = receiverState;
    if (typed.trim() !== '' && s.history[s.history.length - 1] !== typed) {
        s.history.push(typed);
        if (s.history.length > COMMAND_HISTORY) s.history.shift();
    }
    s.historyAt = s.history.length;
    s.draft = '';
    if (!s.connected) {
        showConsoleLine('--- Not connected; nothing sent ---');
        return;
    }
    const command = parseCommandInput(typed);
    if (command.refused) {
        showConsoleLine(command.refused);
        return;
    }
    commandInput.value = '';
    await writeCommand(command);
}

function stepHistory(step) {
    const s = receiverState;
    if (s.history.length === 0) return;
    if (s.historyAt === s.history.length) s.draft = commandInput.value;
    s.historyAt = Math.max(0, Math.min(s.history.length, s.historyAt + step));
    commandInput.value = s.historyAt === s.history.length ? s.draft : s.history[s.historyAt];
    commandInput.setSelectionRange(commandInput.value.length, commandInput.value.length);
}

// ---- The confirmation dialog ----
let confirmAnswer = null;

function askConfirm(text, confirmLabel) {
    answerConfirm(false);
    setText(receiverConfirmText, text);
    setText(receiverConfirmBtn, confirmLabel);
    if (typeof receiverConfirm.showModal === 'function') receiverConfirm.showModal();
    else receiverConfirm.setAttribute('open', '');
    receiverConfirmBtn.focus();
    return new Promise((resolve) => { confirmAnswer = resolve; });
}

function answerConfirm(yes) {
    if (receiverConfirm.open) {
        if (typeof receiverConfirm.close === 'function') receiverConfirm.close();
        else receiverConfirm.removeAttribute('open');
    }
    const answer = confirmAnswer;
    confirmAnswer = null;
    if (answer) answer(yes);
}

// ---- The actions ----
// The family's command for an action; u-blox of a generation not known
// tries CFG-VALSET first and the older message after a NAK (see sendUblox).
function familyCommand(family, member, value) {
    const builders = RECEIVER_FAMILIES[family];
    return builders && builders[member] ? builders[member](value) : null;
}

// Sends a rate or baud command. For a u-blox receiver of unknown generation
// the CFG-VALSET goes first and the older message follows a NAK, looked for
// within `nakWaitMs`.
async function sendSetting(member, value, nakWaitMs) {
    const family = receiverFamily();
    const generationUnknown = family === 'ublox' && receiverState.choice === 'auto' && ubloxGeneration(receiverIdentity()) === null;
    const command = familyCommand(family, member, value);
    if (!generationUnknown) return writeCommand(command);
    const reply = waitForReply(command, nakWaitMs);
    if (!await writeCommand(command)) return false;
    if (await reply === 'refused') {
        receiverState.valsetRefused = true;
        showReceiverState();
        return writeCommand(familyCommand('ublox8', member, value));
    }
    return true;
}

async function identifyReceiver() {
    const s = receiverState;
    const family = receiverFamily();
    if (family !== 'unknown') {
        const command = familyCommand(family, 'identify');
        s.identifying = { until: pageClock() + COMMAND_REPLY_WAIT_MS };
        wakeReceiverTick();
        await writeCommand(command);
        return;
    }
    // Each family in turn, stopping at the first answer.
    s.identifying = { until: Infinity };
    wakeReceiverTick();
    for (const each of IDENTIFY_ORDER) {
        if (!s.identifying || !s.connected) return;
        if (!await writeCommand(familyCommand(each, 'identify'))) return;
        await sleep(IDENTIFY_STEP_MS);
    }
    if (s.identifying) s.identifying.until = pageClock() + COMMAND_REPLY_WAIT_MS - IDENTIFY_STEP_MS;
}

// The line's bytes a second now (Link Health's last 5 s).
function lineBytesPerSecond() {
    if (typeof linkHealth === 'undefined' || linkHealth === null) return 0;
    const recent = healthWindow(linkHealth, pageClock(), HEALTH_WINDOW_S);
    return recent.span > 0 ? recent.bytes * 1000 / recent.span : 0;
}

async function setUpdateRate(hz) {
    const s = receiverState;
    const baud = parseInt(baudSelect.value, 10);
    const bytes = lineBytesPerSecond();
    const load = projectedLoad(bytes, s.epochs.rate || 1, hz, baud);
    if (load !== null && load > LOAD_LIMIT) {
        const needed = bytes / (s.epochs.rate || 1) * hz;
        const faster = baudForLoad(needed, MENU_BAUDS.filter((b) => b > baud));
        const text = 'At ' + hz + ' Hz the data would take about ' + load + ' % of the line at ' + baud + ' baud.'
            + (faster ? ' Raise the baud rate to ' + faster + ' first?' : ' No baud rate of the menu carries it.');
        const yes = await askConfirm(text, faster ? 'Raise to ' + faster + ' first' : 'Set ' + hz + ' Hz anyway');
        if (!yes) return;
        if (faster && !await switchBaudRate(faster)) return;
    }
    s.epochs.restart();
    if (!await sendSetting('rate', hz, COMMAND_REPLY_WAIT_MS)) return;
    s.rateWatch = { hz, until: pageClock() + RATE_CONFIRM_MS };
    wakeReceiverTick();
}

// Switches the line's rate without a reconnect: the command at the old
// rate, the reopen at the new one, proven by data within 3 s or undone.
async function switchBaudRate(newBaud) {
    const s = receiverState;
    const oldBaud = parseInt(baudSelect.value, 10);
    if (newBaud === oldBaud) {
        showConsoleLine('--- Already at ' + newBaud + ' baud ---');
        return true;
    }
    showConsoleLine('--- Switching to ' + newBaud + ' baud ---');
    if (!await sendSetting('baud', newBaud, BAUD_SETTLE_MS)) return false;
    await sleep(BAUD_SETTLE_MS);
    if (!s.connected) return false;
    const proven = new Promise((resolve) => {
        s.baudProof = { count: 0, done: resolve };
    });
    // What arrives before the reopen is of the old rate. A reply still on
    // its way at that rate is lost with the reopen: data at the new rate
    // is the answer from here on, so no reply is waited for.
    s.baudProof.count = -Infinity;
    s.replies.forget();
    if (!await reopenPort(newBaud, oldBaud)) {
        s.baudProof = null;
        if (s.connected) showConsoleLine('--- Could not open the port at ' + newBaud + ' baud; back at ' + oldBaud + ' ---');
        return false;
    }
    s.baudProof.count = 0;
    noteLineRateChange(newBaud);
    const timer = setTimeout(() => s.baudProof && s.baudProof.done(false), BAUD_PROOF_MS);
    const ok = await proven;
    clearTimeout(timer);
    s.baudProof = null;
    if (!s.connected) return false;
    if (ok) {
        baudSelect.value = String(newBaud);
        showConsoleLine('--- Now at ' + newBaud + ' baud ---');
        return true;
    }
    if (await reopenPort(oldBaud)) {
        noteLineRateChange(oldBaud);
        showConsoleLine('--- No data at ' + newBaud + ' baud; back at ' + oldBaud + ' ---');
    }
    return false;
}

// Whether the family can be cold started from here (the Site Test asks).
function receiverCanColdStart() {
    return receiverState.connected && familyActions(receiverFamily(), RECEIVER_FAMILIES)['cold-start'] === true;
}

// `confirmed`: asked already (the Site Test's form).
async function restartReceiver(kind, confirmed = false) {
    if (kind === 'cold' && !confirmed) {
        const yes = await askConfirm('The receiver forgets its almanac, ephemeris and position; the first fix can take a minute or more',
            'Cold start');
        if (!yes) return;
    }
    const s = receiverState;
    s.fixWatch = null;
    // Timed from the moment the command goes out: the receiver may take it
    // before the write is reported done.
    const sentAt = pageClock();
    if (!await writeCommand(familyCommand(receiverFamily(), 'restart', kind))) return;
    s.lastHeard = pageClock();
    s.fixWatch = { kind, timer: createFixTimer(sentAt) };
    wakeReceiverTick();
}

async function saveSettings() {
    const yes = await askConfirm('Keep the receiver\'s current settings at every power-up?', 'Save');
    if (!yes) return;
    await writeCommand(familyCommand(receiverFamily(), 'save'));
}

async function runReceiverAction(action) {
    const entry = RECEIVER_ACTIONS.find((a) => a.action === action);
    if (!entry || !receiverState.connected) return;
    if (familyActions(receiverFamily(), RECEIVER_FAMILIES)[action] !== true) return;
    if (entry.member === 'identify') await identifyReceiver();
    else if (entry.member === 'rate') await setUpdateRate(entry.value);
    else if (entry.member === 'baud') await switchBaudRate(entry.value);
    else if (entry.member === 'restart') await restartReceiver(entry.value);
    else await saveSettings();
}

// ---- Controls ----
commandInput.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') {
        event.preventDefault();
        runAlone(sendTypedCommand);
    } else if (event.key === 'ArrowUp') {
        event.preventDefault();
        stepHistory(-1);
    } else if (event.key === 'ArrowDown') {
        event.preventDefault();
        stepHistory(1);
    }
});
commandSendBtn.addEventListener('click', () => runAlone(sendTypedCommand));
// The menu opens below its button, right-aligned with it, placed in the
// frame after it opens and again when the window changes size.
const receiverMenuPlacement = {
    top: 0,
    right: 0,
    read() {
        const button = receiverMenuBtn.getBoundingClientRect();
        this.top = button.bottom + 6;
        this.right = Math.max(8, document.documentElement.clientWidth - button.right);
    },
    write() {
        receiverMenu.style.setProperty('--receiver-menu-top', this.top + 'px');
        receiverMenu.style.setProperty('--receiver-menu-right', this.right + 'px');
    },
};
receiverMenuBtn.addEventListener('click', () => {
    const open = receiverMenu.classList.contains('hidden');
    receiverMenu.classList.toggle('hidden', !open);
    receiverMenuBtn.setAttribute('aria-expanded', String(open));
    if (open) {
        markForFrame(receiverMenuPlacement);
        showReceiverState();
    }
});
window.addEventListener('resize', () => {
    if (!receiverMenu.classList.contains('hidden')) markForFrame(receiverMenuPlacement);
});
receiverFamilySelect.addEventListener('change', () => {
    receiverState.choice = RECEIVER_FAMILY_CHOICES.includes(receiverFamilySelect.value) ? receiverFamilySelect.value : 'auto';
    showReceiverState();
});
for (const button of receiverActionBtns) {
    button.dataset.tip = button.title;
    button.addEventListener('click', () => {
        closeReceiverMenu();
        runAlone(() => runReceiverAction(button.dataset.action));
    });
}
receiverConfirmBtn.addEventListener('click', () => answerConfirm(true));
receiverCancelBtn.addEventListener('click', () => answerConfirm(false));
receiverConfirm.addEventListener('cancel', (event) => {
    event.preventDefault();
    answerConfirm(false);
});
document.addEventListener('pointerdown', (event) => {
    if (!receiverMenu.classList.contains('hidden') && !receiverMenu.contains(event.target)
        && !receiverMenuBtn.contains(event.target)) closeReceiverMenu();
});
document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') closeReceiverMenu();
});
showReceiverState();
