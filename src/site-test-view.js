// The Site Test in the Satellites view: the Site Test button in the view's
// heading row opens a small form (duration, cold start, known position);
// while a test runs a line under the heading shows its progress and a Stop
// button; the report (site-report) then takes the view's place until it is
// closed. Save Report hands the five files (site-report-files.js) to the
// program's save dialog; Analyse Recording reads a saved log at once into a
// report (site-analyse.js). The model (site-test-model.js) is fed only while
// a test runs; texts are written as text.
//
// The page's own script calls in: noteSiteTestSentence(sentence) and
// noteSiteTestUbx(message) for what the decoder gets, startSiteTestConnection()
// at a connect and stopSiteTestConnection() at the tear-down (a disconnect
// ends a running test with the report of what it gathered; a test never
// survives a reconnect).

// ---- Site Test: style ----
const SITE_TEST_STYLE = `
    .sat-sky-pane {
        position: relative;
    }

    .site-test-head-buttons {
        display: flex;
        align-items: center;
        gap: 8px;
    }

    /* A popup-panel (the page's own look) under the heading row. */
    .site-test-form {
        position: absolute;
        top: 44px;
        right: 12px;
        z-index: 30;
        font-size: 12px;
        display: grid;
        grid-template-columns: auto 1fr;
        gap: 6px 8px;
        align-items: center;
    }

    .site-test-form[hidden],
    .site-test-status[hidden],
    .site-report[hidden],
    .site-test-form .site-test-row[hidden] {
        display: none;
    }

    /* Inside the program the bar holds up to five buttons while idle: the
       two recording buttons take their two words on two lines there. */
    .compact-controls #openRecordingBtn,
    .compact-controls #analyseRecordingBtn {
        width: min-content;
        white-space: normal;
        line-height: 1.15;
        padding-top: 4px;
        padding-bottom: 4px;
    }

    .site-test-form label {
        font-weight: 600;
    }

    .site-test-form .site-test-row {
        grid-column: 1 / -1;
        display: flex;
        align-items: center;
        gap: 6px;
    }

    .site-test-form input[type="text"],
    .site-test-form select {
        min-width: 0;
        border: 1px solid #fdba74;
        border-radius: 6px;
        padding: 2px 6px;
        font-size: 12px;
    }

    .site-test-form .site-test-note {
        grid-column: 1 / -1;
        color: #6b7280;
        font-size: 11px;
        margin: 0;
    }

    .site-test-message {
        grid-column: 1 / -1;
        color: #b91c1c;
        font-weight: 600;
        margin: 0;
    }

    .site-test-message:empty {
        display: none;
    }

    .site-test-status {
        display: flex;
        align-items: center;
        justify-content: space-between;
        gap: 8px;
        font-size: 12px;
        font-weight: 600;
        color: #1f2937;
        font-variant-numeric: tabular-nums;
        background: #fff7ed;
        border: 1px solid #fdba74;
        border-radius: 8px;
        padding: 3px 8px;
    }

    /* The report takes the view's place: the other panes wait beneath it. */
    .sat-view.site-report-open > .sat-pane:not(.site-report) {
        display: none;
    }

    .sat-view.site-report-open {
        grid-template-rows: minmax(0, 1fr);
    }

    .sat-view > .site-report {
        grid-column: 1 / -1;
        grid-row: 1 / -1;
        position: relative;
    }

    /* The heading row's words stay on their lines; the source wraps. */
    .site-report > .sat-pane-head h2,
    .site-report > .sat-pane-head .sat-open-btn {
        white-space: nowrap;
    }

    .site-report-source {
        flex: 1 1 auto;
        min-width: 0;
        margin: 0 12px;
        font-size: 12px;
        color: #4b5563;
    }

    /* The body scrolls under the heading row, whose buttons stay in reach. */
    .site-report-body {
        flex: 1 1 auto;
        min-height: 0;
        overflow-y: auto;
        display: flex;
        flex-wrap: wrap;
        gap: 16px;
        align-items: flex-start;
    }

    /* Beside the figures where the view is wide enough, above them where not. */
    .site-report-texts {
        flex: 1 1 420px;
        min-width: 0;
        display: flex;
        flex-direction: column;
        gap: 8px;
    }

    .site-report-figures {
        flex: 0 1 auto;
        display: flex;
        flex-wrap: wrap;
        gap: 12px;
        align-items: flex-start;
    }

    .site-report-figures svg {
        flex: none;
    }

    #report-verdict {
        align-self: flex-start;
        margin: 0;
        font-size: 16px;
        font-weight: 700;
        padding: 3px 10px;
        border-radius: 6px;
    }

    #report-verdict.good {
        background: #dcfce7;
        color: #166534;
    }

    #report-verdict.limits {
        background: #fef9c3;
        color: #854d0e;
    }

    #report-verdict.poor {
        background: #fee2e2;
        color: #991b1b;
    }

    #report-reasons {
        margin: 0;
        padding-left: 18px;
        font-size: 12px;
        color: #1f2937;
    }

    .site-report-note {
        margin: 0;
        font-size: 11px;
        color: #6b7280;
    }

    .site-report-legend {
        flex-basis: 100%;
        font-size: 11px;
        color: #6b7280;
    }
`;

{
    const sheet = new CSSStyleSheet();
    sheet.replaceSync(SITE_TEST_STYLE);
    document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
}

// ---- Site Test: elements ----
const SITE_TEST_MINUTES = [['5', '5 minutes'], ['10', '10 minutes'], ['30', '30 minutes'], ['60', '60 minutes'], ['0', 'Until stopped']];
const SITE_REPORT_LINES = [
    ['report-ttff', 'Time to first fix'], ['report-availability', 'Availability'], ['report-used', 'Satellites'],
    ['report-dop', 'DOP'], ['report-cn0', 'C/N0'], ['report-band-diff', 'Band difference'],
    ['report-sky-coverage', 'Sky'], ['report-position', 'Position'], ['report-position-known', 'Known position'],
];

function buildSiteTest() {
    const { view, buttonSlot } = satellitesView;
    const skyPane = buttonSlot.closest('.sat-pane');
    const skyHead = buttonSlot.parentElement;

    // The heading row: Site Test beside the view's own button.
    const holder = htmlElement('div', { className: 'site-test-head-buttons' });
    skyHead.insertBefore(holder, buttonSlot);
    holder.appendChild(buttonSlot);
    const button = htmlElement('button', { id: 'siteTestBtn', type: 'button', className: 'sat-open-btn', textContent: 'Site Test' });
    button.title = 'Test the receiver and its antenna here for a while, and get a report to keep';
    button.setAttribute('aria-controls', 'site-test-form');
    button.setAttribute('aria-expanded', 'false');
    holder.insertBefore(button, buttonSlot);

    // The form.
    const form = htmlElement('form', { id: 'site-test-form', className: 'site-test-form popup-panel', hidden: true });
    form.setAttribute('aria-label', 'Site Test');
    form.noValidate = true;
    htmlElement('label', { htmlFor: 'site-test-minutes', textContent: 'Duration' }, form);
    const minutes = htmlElement('select', { id: 'site-test-minutes' }, form);
    for (const [value, text] of SITE_TEST_MINUTES) htmlElement('option', { value, textContent: text }, minutes);
    minutes.value = '10';
    const coldRow = htmlElement('label', { className: 'site-test-row' }, form);
    const cold = htmlElement('input', { id: 'site-test-cold', type: 'checkbox' }, coldRow);
    coldRow.append('Start with a cold start');
    htmlElement('p', { className: 'site-test-note', textContent: 'Known position (optional): degrees, north and east positive; height in metres above mean sea level' }, form);
    const field = (id, label, placeholder) => {
        htmlElement('label', { htmlFor: id, textContent: label }, form);
        const input = htmlElement('input', { id, type: 'text', placeholder, autocomplete: 'off' }, form);
        input.inputMode = 'decimal';
        return input;
    };
    const lat = field('site-test-lat', 'Latitude', '48.137154');
    const lon = field('site-test-lon', 'Longitude', '11.576124');
    const height = field('site-test-height', 'Height', '519.0');
    const message = htmlElement('p', { id: 'site-test-message', className: 'site-test-message' }, form);
    message.setAttribute('role', 'alert');
    const startRow = htmlElement('div', { className: 'site-test-row' }, form);
    const start = htmlElement('button', { id: 'siteTestStartBtn', type: 'submit', className: 'sat-open-btn', textContent: 'Start' }, startRow);
    skyPane.appendChild(form);

    // The progress, under the heading.
    const status = htmlElement('div', { id: 'site-test-status', className: 'site-test-status', hidden: true });
    skyHead.after(status);
    const progress = htmlElement('span', { id: 'site-test-progress', textContent: '' }, status);
    progress.setAttribute('aria-live', 'polite');
    const stop = htmlElement('button', { id: 'siteTestStopBtn', type: 'button', className: 'sat-open-btn', textContent: 'Stop' }, status);
    stop.title = 'End the test now, with a report of what it gathered';

    // The report.
    const report = htmlElement('section', { id: 'site-report', className: 'sat-pane site-report', hidden: true });
    report.setAttribute('aria-label', 'Site Test report');
    const head = htmlElement('div', { className: 'sat-pane-head' }, report);
    htmlElement('h2', { textContent: 'Site Test Report' }, head);
    const source = htmlElement('p', { id: 'site-report-source', className: 'site-report-source' }, head);
    const actions = htmlElement('div', { className: 'site-test-head-buttons' }, head);
    const save = htmlElement('button', { id: 'siteReportSaveBtn', type: 'button', className: 'sat-open-btn', textContent: 'Save Report' }, actions);
    save.title = 'Save the report and its figures as five files side by side';
    const close = htmlElement('button', { id: 'siteReportCloseBtn', type: 'button', className: 'sat-open-btn', textContent: 'Close Report' }, actions);
    const body = htmlElement('div', { className: 'site-report-body' }, report);
    const texts = htmlElement('div', { className: 'site-report-texts' }, body);
    const verdict = htmlElement('p', { id: 'report-verdict' }, texts);
    const reasons = htmlElement('ul', { id: 'report-reasons' }, texts);
    const list = htmlElement('dl', { className: 'sat-summary' }, texts);
    const lines = {};
    for (const [id, label] of SITE_REPORT_LINES) {
        const dt = htmlElement('dt', { textContent: label }, list);
        lines[id] = { dt, dd: htmlElement('dd', { id, textContent: '-' }, list) };
    }
    const rules = htmlElement('p', { id: 'report-rules', className: 'site-report-note' }, texts);
    const skyNote = htmlElement('p', { id: 'report-sky-note', className: 'site-report-note' }, texts);
    const cut = htmlElement('p', { id: 'report-signals-cut', className: 'site-report-note' }, texts);
    const figures = htmlElement('div', { className: 'site-report-figures' }, body);
    const elevation = svgElement('svg', { id: 'report-elevation' }, figures);
    const skymap = svgElement('svg', { id: 'report-skymap' }, figures);
    htmlElement('p', {
        className: 'site-report-legend',
        textContent: 'Across the sky, north up: green 30 dB-Hz or more, yellow 20 to 30, red below 20, grey in view without a C/N0; ' +
            'hatched: blocked (in view at 15° or more, never with a C/N0)',
    }, figures);
    view.insertBefore(report, view.firstChild);

    return {
        view, skyPane, skyHead, holder, actions, button, form, minutes, cold, coldRow, lat, lon, height, message, start, status, progress, stop,
        report, source, save, close, verdict, reasons, lines, rules, skyNote, cut, elevation, skymap,
    };
}

const siteTestElems = buildSiteTest();
const analyseRecordingBtn = document.getElementById('analyseRecordingBtn');

// ---- Site Test: state ----
let siteTestModel = null;           // the running test's model, or null
let siteTestConnected = false;
let siteReportShown = null;         // { summary, model, at } of the report shown, or null
let siteReportSaving = false;

// ---- The form ----
function setSiteTestFormOpen(open) {
    const e = siteTestElems;
    if (open) {
        // The cold start is offered only where the menu can send one.
        e.coldRow.hidden = !receiverCanColdStart();
        if (e.coldRow.hidden) e.cold.checked = false;
        setText(e.message, '');
    }
    e.form.hidden = !open;
    e.button.setAttribute('aria-expanded', String(open));
    if (open) e.minutes.focus();
}

// A decimal number from a field, within [low, high]; undefined when empty;
// null when it is no such number.
function siteTestNumber(input, low, high) {
    const text = input.value.trim();
    if (text === '') return undefined;
    if (!/^[-+]?(\d+\.?\d*|\.\d+)$/.test(text)) return null;
    const value = Number(text);
    return value >= low && value <= high ? value : null;
}

// The known position the form gives: { known } or { error }.
function siteTestKnownPosition() {
    const e = siteTestElems;
    const lat = siteTestNumber(e.lat, -90, 90);
    const lon = siteTestNumber(e.lon, -180, 180);
    const height = siteTestNumber(e.height, -500, 9000);
    if (lat === null) return { error: 'Latitude must be a number of degrees from -90 to 90 (north positive)', field: e.lat };
    if (lon === null) return { error: 'Longitude must be a number of degrees from -180 to 180 (east positive)', field: e.lon };
    if (height === null) return { error: 'Height must be a number of metres from -500 to 9000 above mean sea level', field: e.height };
    if (lat === undefined && lon === undefined) {
        if (height !== undefined) return { error: 'A height needs the latitude and longitude too', field: e.lat };
        return { known: null };
    }
    if (lat === undefined) return { error: 'A known position needs its latitude too', field: e.lat };
    if (lon === undefined) return { error: 'A known position needs its longitude too', field: e.lon };
    return { known: { lat, lon, height: height === undefined ? null : height } };
}

function startSiteTest() {
    const e = siteTestElems;
    if (!siteTestConnected) {
        setText(e.message, 'Connect a receiver first');
        return;
    }
    const position = siteTestKnownPosition();
    if (position.error) {
        setText(e.message, position.error);
        position.field.focus();
        return;
    }
    const cold = e.cold.checked && !e.coldRow.hidden && receiverCanColdStart();
    const family = receiverFamily();
    const model = createSiteTest({ minutes: Number(e.minutes.value), receiver: family === 'unknown' ? null : RECEIVER_FAMILY_NAMES[family] });
    model.start({ cold, known: position.known });
    siteTestModel = model;
    setSiteTestFormOpen(false);
    setSiteReportOpen(false);
    e.status.hidden = false;
    setText(e.progress, model.progress().text);
    e.button.disabled = true;
    // The menu's own cold start, asked no further here.
    if (cold) restartReceiver('cold', true);
}

// Ends the running test (stopped, finished or disconnected) with its report.
function endSiteTest() {
    const model = siteTestModel;
    if (model === null) return;
    siteTestModel = null;
    model.stop();
    siteTestElems.status.hidden = true;
    siteTestElems.button.disabled = false;
    showSiteReport(model, null);
}

// ---- Feeding: only while a test runs ----
const siteTestProgressDrawing = {
    write() {
        const model = siteTestModel;
        if (model === null) return;
        const progress = model.progress();
        setText(siteTestElems.progress, progress.text);
        if (progress.finished) endSiteTest();
    },
};

function noteSiteTestSentence(sentence) {
    if (siteTestModel === null) return;
    siteTestModel.feedSentence(sentence);
    markForFrame(siteTestProgressDrawing);
}

function noteSiteTestUbx(message) {
    if (siteTestModel === null) return;
    siteTestModel.feedUbx(message);
    markForFrame(siteTestProgressDrawing);
}

// A new connection: nothing of an earlier test goes on.
function startSiteTestConnection() {
    siteTestConnected = true;
    if (siteTestModel !== null) {
        siteTestModel = null;
        siteTestElems.status.hidden = true;
        siteTestElems.button.disabled = false;
    }
    analyseRecordingBtn.classList.add('hidden');
}

function stopSiteTestConnection() {
    siteTestConnected = false;
    endSiteTest();
    analyseRecordingBtn.classList.toggle('hidden', !window.__velmora);
}

// ---- The report ----
function setSiteReportOpen(open) {
    const e = siteTestElems;
    e.report.hidden = !open;
    e.view.classList.toggle('site-report-open', open);
    // The view's heading buttons (Site Test, Close Satellites) and the form
    // join the report's heading row while the pane they sit in waits beneath.
    (open ? e.actions : e.skyHead).appendChild(e.holder);
    (open ? e.report : e.skyPane).appendChild(e.form);
    if (!open) {
        siteReportShown = null;
        if (satellitesOpen) markForFrame(satellitesDrawing);
    }
}

// An SVG drawn as text by site-report-files.js (numbers, and texts it
// escaped), put in place of the element with its id.
function placeSiteReportSvg(old, text) {
    const parsed = new DOMParser().parseFromString(text, 'image/svg+xml').documentElement;
    if (parsed.nodeName !== 'svg') return old;
    const svg = document.importNode(parsed, true);
    old.replaceWith(svg);
    return svg;
}

// Shows the report of a stopped model; `file` names the recording it came
// from, if any. Opens the Satellites view.
function showSiteReport(model, file) {
    const e = siteTestElems;
    const summary = model.summary();
    const t = summary.texts;
    siteReportShown = { summary, model, at: new Date() };
    const heading = [
        file !== null ? 'Recording: ' + file : summary.receiver ? 'Receiver: ' + summary.receiver : null,
        summary.startUtc ? summary.startUtc + ' to ' + summary.endUtc + ' (receiver time, UTC)' : 'No second tested',
        summary.cold ? 'started with a cold start' : null,
    ].filter((x) => x !== null);
    setText(e.source, heading.join(' · '));
    setText(e.verdict, t['report-verdict']);
    e.verdict.className = summary.verdict === 'Good site' ? 'good' : summary.verdict === 'Poor site' ? 'poor' : 'limits';
    e.reasons.replaceChildren(...t['report-reasons'].map((r) => htmlElement('li', { textContent: r })));
    for (const [id] of SITE_REPORT_LINES) {
        const text = t[id] || (id === 'report-band-diff' ? '-' : '');
        setText(e.lines[id].dd, text);
        const absent = id === 'report-position-known' && text === '';
        e.lines[id].dt.hidden = absent;
        e.lines[id].dd.hidden = absent;
    }
    setText(e.rules, t['report-rules']);
    setText(e.skyNote, t['report-sky-note']);
    setText(e.cut, t['report-signals-cut']);
    e.elevation = placeSiteReportSvg(e.elevation, siteReportElevationSvg(summary));
    e.skymap = placeSiteReportSvg(e.skymap, siteReportSkySvg(summary));
    setSiteReportOpen(true);
    if (!satellitesOpen) setSatellitesOpen(true);
}

// ---- Save Report ----
async function saveSiteReport() {
    const shown = siteReportShown;
    if (shown === null || siteReportSaving) return;
    siteReportSaving = true;
    let count = 0;
    const saved = await saveThroughProgram('Save Report', (bridge) => {
        const files = siteReportFiles(shown.summary, shown.model, shown.at);
        const stem = files[0].name.slice(0, -'.html'.length);
        count = files.length;
        return bridge.invoke('save_site_report', {
            name: files[0].name,
            files: files.map((f) => ({ suffix: f.name.slice(stem.length), text: f.text })),
        });
    });
    siteReportSaving = false;
    if (saved && typeof saved.folder === 'string') {
        updateConsole('--- Saved the site report (' + count + ' files) to ' + saved.folder + ' ---');
    }
}

// ---- Analyse Recording ----
// The recording the user picks, read part by part into a report: no part
// is kept once read, nothing is drawn on the way.
async function analyseRecording() {
    if (siteTestConnected || !window.__velmora) return;
    analyseRecordingBtn.disabled = true;
    try {
        const opened = await window.__velmora.invoke('open_recording', {});
        if (!opened || !opened.opened) return;
        const name = typeof opened.name === 'string' ? opened.name
            : typeof opened.path === 'string' ? opened.path.split(/[\\/]/).pop() : 'recording';
        const analysis = createSiteAnalysis({ receiver: null });
        for (let at = 0; at < opened.size;) {
            const part = fromBase64((await window.__velmora.invoke('read_recording', { offset: at })).data);
            if (part.length === 0 || part.length > opened.size - at) throw new Error('The recording could not be read whole.');
            analysis.push(part);
            at += part.length;
        }
        showSiteReport(analysis.finish(), name);
    } catch (error) {
        alertFailure('Analyse Recording', error);
    } finally {
        analyseRecordingBtn.disabled = false;
    }
}

// ---- Controls ----
siteTestElems.button.addEventListener('click', () => setSiteTestFormOpen(siteTestElems.form.hidden));
siteTestElems.form.addEventListener('submit', (event) => {
    event.preventDefault();
    startSiteTest();
});
siteTestElems.form.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') {
        event.stopPropagation();
        setSiteTestFormOpen(false);
    }
});
siteTestElems.stop.addEventListener('click', endSiteTest);
siteTestElems.close.addEventListener('click', () => setSiteReportOpen(false));
siteTestElems.save.addEventListener('click', saveSiteReport);
analyseRecordingBtn.addEventListener('click', analyseRecording);
// Inside the program, offered while no receiver is connected; the bar's
// buttons beside Connect Receiver are narrower there, as beside Open Recording.
analyseRecordingBtn.classList.toggle('hidden', !window.__velmora);
if (window.__velmora) analyseRecordingBtn.parentElement.classList.add('compact-controls');
