// The Satellites view: the sky plot, every signal in a table and what the fix
// uses, drawn from the satellites model (satellites-model.js). One click on
// the button beside the signal chart's heading opens it in place of the card
// grid and the metrics panel; the same button or Esc closes it. The model is
// fed every sentence the decoder gets, open or closed; the view is drawn at
// most once per frame, and only while it is open.

// ---- Satellites view: style ----
// The view's own style sheet, adopted by the document at load: the page's
// head and its style sheet stay as they are.
const SATELLITES_STYLE = `
    .sat-button-holder {
        position: relative;
    }

    /* Beside the chart's heading, over the card's top right corner: the heading
       keeps its text and height. */
    .sat-button-holder > .sat-open-btn {
        position: absolute;
        top: 12px;
        right: 18px;
    }

    .sat-open-btn {
        font-size: 11px;
        font-weight: 700;
        text-transform: uppercase;
        letter-spacing: 0.5px;
        color: #c2410c;
        background: #fff7ed;
        border: 1px solid #fdba74;
        border-radius: 9999px;
        padding: 3px 12px;
        cursor: pointer;
    }

    .sat-open-btn:hover,
    .sat-open-btn:focus-visible {
        background: #ffedd5;
        outline: none;
        border-color: #ea580c;
    }

    /* The panes share the view's height; where it is too short for a
       pane's least content (the plots at their least size, the legends and
       the summary), the view scrolls instead of cutting it. */
    .sat-view {
        flex: 1 1 auto;
        min-height: 0;
        display: grid;
        grid-template-columns: minmax(0, 5fr) minmax(0, 6fr) minmax(0, 5fr);
        grid-template-rows: minmax(min-content, 1fr);
        gap: 16px;
        overflow-y: auto;
    }

    .sat-view[hidden] {
        display: none;
    }

    /* Two columns: the sky over the plots over time, the table beside both. */
    @media (max-width: 1100px) {
        .sat-view {
            grid-template-columns: minmax(0, 1fr) minmax(0, 1fr);
            grid-template-rows: minmax(min-content, 1fr) minmax(min-content, 1fr);
        }

        .sat-view > .sat-table-pane {
            grid-column: 2;
            grid-row: 1 / span 2;
        }

        .sat-view > .sat-time-pane {
            grid-column: 1;
            grid-row: 2;
        }
    }

    .sat-pane {
        background: #ffffff;
        border-radius: 12px;
        border: 2px solid var(--border-light);
        padding: 12px 16px;
        display: flex;
        flex-direction: column;
        min-height: 0;
        min-width: 0;
        gap: 8px;
    }

    .sat-pane h2 {
        margin: 0;
        font-size: 16px;
        font-weight: 700;
        color: #ea580c;
    }

    .sat-pane-head {
        display: flex;
        align-items: center;
        justify-content: space-between;
        border-bottom: 1px solid var(--border-light);
        padding-bottom: 6px;
    }

    .sat-table-pane h2 {
        border-bottom: 1px solid var(--border-light);
        padding-bottom: 6px;
    }

    /* As large as its pane leaves room for, never under 200px. */
    #sky-plot {
        flex: 1 1 0;
        min-height: 200px;
        width: 100%;
    }

    .sky-ring {
        fill: none;
        stroke: #fed7aa;
        stroke-width: 0.6;
    }

    .sky-horizon {
        fill: #fffaf5;
        stroke: #ea580c;
        stroke-width: 0.9;
    }

    .sky-compass {
        font-size: 7px;
        font-weight: 700;
        fill: #ea580c;
        text-anchor: middle;
        dominant-baseline: middle;
    }

    .sky-mark {
        stroke: #9ca3af;
        stroke-width: 0.6;
    }

    .sky-mark.sky-used {
        stroke: #111827;
        stroke-width: 1.6;
    }

    /* A label's size is set on the labels' group: at least 10 px on the
       screen. */
    .sky-number {
        font-size: 5.5px;
        font-weight: 700;
        font-variant-numeric: tabular-nums;
        fill: #374151;
    }

    .sky-labels .sky-number {
        font-size: inherit;
    }

    .sky-legend {
        font-size: 10px;
        color: #6b7280;
        text-align: center;
    }

    .sat-summary {
        display: grid;
        grid-template-columns: auto 1fr;
        gap: 2px 10px;
        margin: 0;
        font-size: 12px;
    }

    .sat-summary dt {
        color: #ea580c;
        font-weight: 700;
        font-size: 11px;
        text-transform: uppercase;
        letter-spacing: 0.3px;
    }

    .sat-summary dd {
        margin: 0;
        color: #1f2937;
        font-weight: 600;
    }

    .sat-table-scroll {
        flex: 1 1 auto;
        min-height: 0;
        overflow-y: auto;
        contain: strict;
    }

    .sat-table {
        width: 100%;
        border-collapse: collapse;
        font-size: 12px;
        font-variant-numeric: tabular-nums;
    }

    .sat-table th {
        position: sticky;
        top: 0;
        background: #fff7ed;
        color: #ea580c;
        font-size: 11px;
        text-transform: uppercase;
        text-align: left;
        padding: 4px 6px;
    }

    .sat-table td {
        padding: 2px 6px;
        color: #1f2937;
    }

    .sat-table tr.sat-first td {
        border-top: 1px solid var(--border-light);
    }

    .sat-time-pane {
        gap: 4px;
    }

    .sat-now {
        font-size: 12px;
        font-weight: 600;
        color: #1f2937;
        font-variant-numeric: tabular-nums;
    }

    .sat-history {
        width: 100%;
        height: 150px;
        flex: none;
    }

    .history-grid {
        stroke: #fed7aa;
        stroke-width: 0.5;
        vector-effect: non-scaling-stroke;
    }

    .history-axis {
        font-size: 11px;
        fill: #6b7280;
    }

    .scatter-scale-text {
        font-size: 7px;
        fill: #6b7280;
    }

    .history-line {
        fill: none;
        stroke-width: 1.5;
        vector-effect: non-scaling-stroke;
    }

    .history-used {
        stroke: #6b7280;
        stroke-dasharray: 3 2;
    }

    .sat-scatter {
        flex: 1 1 0;
        min-height: 200px;
        width: 100%;
    }

    .scatter-points {
        stroke: #ea580c;
        stroke-width: 2.5;
        stroke-linecap: round;
        fill: none;
    }

    .scatter-cep {
        fill: none;
        stroke-width: 0.8;
    }

    .scatter-cep50 {
        stroke: #16a34a;
    }

    .scatter-cep95 {
        stroke: #2563eb;
        stroke-dasharray: 3 2;
    }

    .scatter-scale {
        stroke: #111827;
        stroke-width: 1.2;
    }
`;

{
    const sheet = new CSSStyleSheet();
    sheet.replaceSync(SATELLITES_STYLE);
    document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
}

// ---- Satellites view: elements ----
const SVG_NS = 'http://www.w3.org/2000/svg';
const SKY_RADIUS = 90;                   // the horizon's radius in the plot's units
const SKY_COMPASS = [[0, -93, 'N'], [95, 0, 'E'], [0, 95, 'S'], [-95, 0, 'W']];

function svgElement(name, attributes, parent) {
    const element = document.createElementNS(SVG_NS, name);
    for (const [key, value] of Object.entries(attributes)) element.setAttribute(key, value);
    if (parent) parent.appendChild(element);
    return element;
}

function htmlElement(name, properties, parent) {
    const element = document.createElement(name);
    Object.assign(element, properties);
    if (parent) parent.appendChild(element);
    return element;
}

// Builds the view (hidden) after the metrics panel, and the button beside
// the chart's heading; returns the elements the drawing writes to.
function buildSatellitesView() {
    const container = document.querySelector('.app-container');
    const grid = container.querySelector('.grid-layout');
    const chartCard = document.getElementById('signalChart').closest('.card');

    const button = htmlElement('button', { id: 'satellitesBtn', type: 'button', className: 'sat-open-btn', textContent: 'Satellites' });
    button.setAttribute('aria-controls', 'satellitesView');
    button.setAttribute('aria-expanded', 'false');
    button.title = 'Every satellite by system and signal, the sky plot and what the fix uses';
    chartCard.classList.add('sat-button-holder');
    chartCard.appendChild(button);

    const view = htmlElement('section', { id: 'satellitesView', className: 'sat-view', hidden: true });
    view.setAttribute('aria-label', 'Satellites');

    // The sky and the fix.
    const skyPane = htmlElement('div', { className: 'sat-pane sat-sky-pane' }, view);
    const skyHead = htmlElement('div', { className: 'sat-pane-head' }, skyPane);
    htmlElement('h2', { textContent: 'Sky Plot' }, skyHead);
    const buttonSlot = htmlElement('div', { className: 'sat-button-slot' }, skyHead);
    const plot = svgElement('svg', { id: 'sky-plot', viewBox: '-100 -100 200 200', role: 'img', 'aria-label': 'Sky plot: satellites by elevation and azimuth, north up' }, skyPane);
    svgElement('circle', { id: 'sky-horizon', class: 'sky-ring sky-horizon', cx: 0, cy: 0, r: SKY_RADIUS }, plot);
    for (const elevation of [30, 60]) {
        svgElement('circle', { class: 'sky-ring', cx: 0, cy: 0, r: SKY_RADIUS * (90 - elevation) / 90 }, plot);
    }
    svgElement('line', { class: 'sky-ring', x1: 0, y1: -SKY_RADIUS, x2: 0, y2: SKY_RADIUS }, plot);
    svgElement('line', { class: 'sky-ring', x1: -SKY_RADIUS, y1: 0, x2: SKY_RADIUS, y2: 0 }, plot);
    const compass = svgElement('g', { class: 'sky-compass' }, plot);
    for (const [x, y, text] of SKY_COMPASS) {
        svgElement('text', { x, y }, compass).textContent = text;
    }
    const markers = svgElement('g', { class: 'sky-markers' }, plot);
    const labels = svgElement('g', { class: 'sky-labels' }, plot);   // over every marker
    // Measures the labels' digits (they are drawn with tabular figures).
    const probe = svgElement('text', { class: 'sky-number', x: 0, y: 0, visibility: 'hidden', 'aria-hidden': 'true' }, plot);
    probe.textContent = '000';
    const legend = htmlElement('div', { className: 'sky-legend' }, skyPane);
    legend.textContent = '● GPS ■ GLONASS ◆ Galileo ▲ BeiDou ⬟ QZSS ⬢ NavIC □ SBAS · dark outline: used in the fix';

    const summary = htmlElement('dl', { id: 'sat-summary', className: 'sat-summary' }, skyPane);
    const summaryTexts = {};
    const summaryLabels = {};            // the labels that name their source: "PDOP (GSA)" or "PDOP (UBX)"
    for (const [id, label] of [
        ['fix-mode', 'Fix mode (GSA)'], ['dop-p', 'PDOP (GSA)'], ['dop-h', 'HDOP (GSA)'], ['dop-v', 'VDOP (GSA)'],
        ['sat-used', 'Satellites (GSA)'], ['sat-systems', 'Used / tracked'], ['sat-bands', 'Mean C/N0'], ['sat-band-diff', 'Band difference'],
    ]) {
        summaryLabels[id] = htmlElement('dt', { textContent: label }, summary);
        summaryTexts[id] = htmlElement('dd', { id, textContent: '-' }, summary);
    }

    // Every signal.
    const tablePane = htmlElement('div', { className: 'sat-pane sat-table-pane' }, view);
    htmlElement('h2', { textContent: 'Satellites and Signals' }, tablePane);
    const scroll = htmlElement('div', { className: 'sat-table-scroll' }, tablePane);
    const table = htmlElement('table', { id: 'sat-table', className: 'sat-table' }, scroll);
    const headRow = table.createTHead().insertRow();
    for (const name of ['System', 'PRN', 'Signal', 'C/N0', 'Elev', 'Azim', 'Used']) {
        htmlElement('th', { textContent: name, scope: 'col' }, headRow);
    }
    const rows = table.createTBody();

    // Over time (history and scatter).
    const timePane = htmlElement('div', { className: 'sat-pane sat-time-pane' }, view);

    container.insertBefore(view, grid.nextElementSibling.nextElementSibling);
    return { button, buttonSlot, chartCard, view, grid, metrics: grid.nextElementSibling, plot, compass, markers, labels, probe, summaryTexts, summaryLabels, rows, timePane };
}

const satellitesView = buildSatellitesView();
const satelliteModel = createSatelliteModel();

// ---- Satellites view: feeding and opening ----
let satellitesOpen = false;
let satellitesSecondTimer = null;

// Every sentence the decoder gets, as it gets it (`now`: the page clock
// when it came).
function noteSatelliteSentence(sentence, now = pageClock()) {
    if (satelliteModel.feed(sentence, now) && satellitesOpen) markForFrame(satellitesDrawing);
}

// Every decoded UBX message (decodeUbx), as it comes.
function noteSatelliteUbx(message, now) {
    if (satelliteModel.feedUbx(message, now) && satellitesOpen) markForFrame(satellitesDrawing);
}

// Just after each whole second of the page clock while connected:
// satellites no longer reported leave, and the history takes its sample
// (over-time-view.js). One timer for both, so a quiet receiver wakes the
// page once a second at most.
function satellitesSecond() {
    const now = pageClock();
    satellitesSecondTimer = setTimeout(satellitesSecond, 1000 - (now % 1000) + 5);
    if (satelliteModel.expire(now) && satellitesOpen) markForFrame(satellitesDrawing);
    sampleOverTime(now);
}

// A new connection starts with an empty sky; after a disconnect the view
// keeps what it shows until the next connect.
function startSatellites() {
    satelliteModel.reset();
    if (satellitesOpen) markForFrame(satellitesDrawing);
    clearTimeout(satellitesSecondTimer);
    satellitesSecondTimer = setTimeout(satellitesSecond, 1000 - (pageClock() % 1000) + 5);
}

function stopSatellites() {
    clearTimeout(satellitesSecondTimer);
    satellitesSecondTimer = null;
}

function setSatellitesOpen(open) {
    if (open === satellitesOpen) return;
    satellitesOpen = open;
    const { button, buttonSlot, chartCard, view, grid, metrics } = satellitesView;
    view.hidden = !open;
    grid.classList.toggle('hidden', open);
    metrics.classList.toggle('hidden', open);
    // The same button closes the view: it moves into the view's heading row.
    (open ? buttonSlot : chartCard).appendChild(button);
    button.textContent = open ? 'Close Satellites' : 'Satellites';
    button.setAttribute('aria-expanded', String(open));
    if (open) markForFrame(satellitesDrawing);
    // The main view's parts waited while the view hid them: drawn now at
    // their latest values. The chart's row of bars was measured while
    // hidden if bars came meanwhile: measured again now, whether or not the
    // engine tells of the chart's new size, and whether or not another
    // sentence comes.
    else {
        drawShownParts();
        noteChartWidthChange();
    }
    button.focus();
}

satellitesView.button.addEventListener('click', () => setSatellitesOpen(!satellitesOpen));
document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') setSatellitesOpen(false);
});

// ---- Satellites view: drawing ----
// Marker shapes by system, drawn around (0, 0) in the plot's units. SBAS is
// a hollow square (a ring filled in the signal's colour), GLONASS a full one.
const SKY_SHAPES = {
    GPS: ['circle', { r: 4.5 }],
    GLONASS: ['rect', { x: -4, y: -4, width: 8, height: 8 }],
    Galileo: ['polygon', { points: '0,-5.5 5.5,0 0,5.5 -5.5,0' }],
    BeiDou: ['polygon', { points: '0,-5.5 5,4 -5,4' }],
    QZSS: ['polygon', { points: '0,-5 4.8,-1.5 3,4.5 -3,4.5 -4.8,-1.5' }],
    NavIC: ['polygon', { points: '-2.5,-4.5 2.5,-4.5 5,0 2.5,4.5 -2.5,4.5 -5,0' }],
    SBAS: ['path', { d: 'M-4.5,-4.5H4.5V4.5H-4.5Z M-2,-2V2H2V-2Z', 'fill-rule': 'evenodd' }],
};
const SKY_MARK_REACH = 6.4;              // the largest shape's half-size with a used outline

// Labels (and the compass letters): at least SKY_LABEL_MIN_PX on the
// screen; labels placed beside their marker at most once a second
// (SKY_LABEL_PLACING_MS) while the view is open.
const SKY_LABEL_UNITS = 5.5;             // the labels' size where the plot is large enough
const SKY_COMPASS_UNITS = 7;             // the compass letters' size, likewise
const SKY_LABEL_MIN_PX = 10;
const SKY_LABEL_GAP = 1;                 // from its marker
const SKY_LABEL_CLEAR = 0.4;             // kept free around a label
const SKY_LABEL_PLACING_MS = 1000;

// Where a satellite stands on the plot: the centre is the zenith, the
// horizon circle 0 degrees of elevation, north up and azimuth clockwise.
function skyPosition(elevation, azimuth) {
    const radius = SKY_RADIUS * (90 - Math.min(90, Math.max(0, elevation))) / 90;
    const angle = (azimuth % 360) * Math.PI / 180;
    return [radius * Math.sin(angle), -radius * Math.cos(angle)];
}

// A satellite's label on the plot: its number within its system (SBAS by
// its PRN).
function skyLabel(satellite) {
    return satellite.number;
}

// Greedy placement of the labels. items: [{ x, y, chars }] (marker centres
// in the plot's units), strongest first; text: { digit, ascent, height } of
// the labels' font in the plot's units; compassSize: the compass letters'
// font size in the plot's units. Each label takes the first side of
// its marker (right, left, above, below) where it stays inside the plot and
// covers no label placed before it and no compass letter, and no marker if
// any such side does; one that fits nowhere is left out. Returns where each
// label's baseline starts from its marker's centre, or null.
function placeSkyLabels(items, text, compassSize = SKY_COMPASS_UNITS) {
    const marks = [];                    // left, top, right, bottom of each marker
    for (const item of items) {
        marks.push(item.x - SKY_MARK_REACH, item.y - SKY_MARK_REACH, item.x + SKY_MARK_REACH, item.y + SKY_MARK_REACH);
    }
    const taken = [];                    // the same of each label placed and each compass letter
    const halfWidth = 4 * compassSize / SKY_COMPASS_UNITS;
    const halfHeight = 4.5 * compassSize / SKY_COMPASS_UNITS;
    for (const [x, y] of SKY_COMPASS) taken.push(x - halfWidth, y - halfHeight, x + halfWidth, y + halfHeight);
    const edge = 99.5;
    const reach = SKY_MARK_REACH + SKY_LABEL_GAP;
    const clear = (boxes, left, top, right, bottom) => {
        for (let k = 0; k < boxes.length; k += 4) {
            if (left < boxes[k + 2] && right > boxes[k] && top < boxes[k + 3] && bottom > boxes[k + 1]) return false;
        }
        return true;
    };
    return items.map((item) => {
        const w = item.chars * text.digit;
        const h = text.height;
        const sides = [[reach, -h / 2], [-reach - w, -h / 2], [-w / 2, -reach - h], [-w / 2, reach]];
        let fallback = null;
        for (const [dx, dy] of sides) {
            const left = item.x + dx - SKY_LABEL_CLEAR;
            const top = item.y + dy - SKY_LABEL_CLEAR;
            const right = item.x + dx + w + SKY_LABEL_CLEAR;
            const bottom = item.y + dy + h + SKY_LABEL_CLEAR;
            if (left < -edge || top < -edge || right > edge || bottom > edge) continue;
            if (!clear(taken, left, top, right, bottom)) continue;
            if (clear(marks, left, top, right, bottom)) {
                taken.push(left, top, right, bottom);
                return [dx, dy + text.ascent];
            }
            fallback ??= [left, top, right, bottom, dx, dy + text.ascent];
        }
        if (fallback === null) return null;
        taken.push(fallback[0], fallback[1], fallback[2], fallback[3]);
        return [fallback[4], fallback[5]];
    });
}

function setAttr(element, name, value) {
    if (element.getAttribute(name) !== value) element.setAttribute(name, value);
}

function skyMarker(index) {
    const { markers, labels } = satellitesView;
    let group = markers.children[index];
    if (!group) {
        group = svgElement('g', { class: 'sky-sat' }, markers);
        svgElement('text', { class: 'sky-number', display: 'none' }, labels);
    }
    return group;
}

function drawSkyMarker(group, satellite, x, y) {
    setAttr(group, 'data-sat', satellite.key);
    setAttr(group, 'data-used', String(satellite.used));
    setAttr(group, 'transform', 'translate(' + x.toFixed(2) + ' ' + y.toFixed(2) + ')');
    const [shape, attributes] = SKY_SHAPES[satellite.system] ?? SKY_SHAPES.GPS;
    let mark = group.firstElementChild;
    if (mark === null || mark.getAttribute('data-system') !== satellite.system) {
        const made = svgElement(shape, { ...attributes, 'data-system': satellite.system });
        if (mark === null) group.appendChild(made);
        else mark.replaceWith(made);
        mark = made;
    }
    setAttr(mark, 'class', 'sky-mark' + (satellite.used ? ' sky-used' : ''));
    setAttr(mark, 'fill', satellite.cn0 > 0 ? signalColour(satellite.cn0) : '#d1d5db');
}

// The labels' places, kept between placings: satellite key -> [dx, dy] from
// its marker, or null.
const skyLabels = {
    places: new Map(),
    placedAt: -Infinity,                 // performance.now() of the last placing
    text: null,                          // the labels' font in the plot's units, from read()
    size: SKY_LABEL_UNITS,
    compassSize: SKY_COMPASS_UNITS,
    due: false,                          // read() found it time to place them
    timer: null,
    stale: true,                         // the plot's size changed: place again at once
};

// A new size of the plot, or the page's font once loaded, changes the
// labels' measures.
function noteSkyLabelsStale() {
    skyLabels.stale = true;
    if (satellitesOpen) markForFrame(satellitesDrawing);
}
new ResizeObserver(noteSkyLabelsStale).observe(satellitesView.plot);
document.fonts?.addEventListener('loadingdone', noteSkyLabelsStale);

// Labels of satellites that came since the last placing wait for the next.
function scheduleSkyLabels() {
    if (skyLabels.timer !== null) return;
    const wait = Math.max(0, skyLabels.placedAt + SKY_LABEL_PLACING_MS - performance.now());
    skyLabels.timer = setTimeout(() => {
        skyLabels.timer = null;
        noteSkyLabelsStale();
    }, wait);
}

function drawSkyLabels(placed) {
    const { labels } = satellitesView;
    if (skyLabels.due) {
        skyLabels.due = false;
        skyLabels.stale = false;
        skyLabels.placedAt = performance.now();
        labels.style.fontSize = skyLabels.size + 'px';
        satellitesView.compass.style.fontSize = skyLabels.compassSize + 'px';
        const order = placed.slice().sort((p, q) => (q.satellite.cn0 ?? -1) - (p.satellite.cn0 ?? -1));
        const items = order.map(({ x, y, satellite }) => ({ x, y, chars: skyLabel(satellite).length }));
        const places = placeSkyLabels(items, skyLabels.text, skyLabels.compassSize);
        skyLabels.places.clear();
        order.forEach(({ satellite }, k) => skyLabels.places.set(satellite.key, places[k]));
    }
    let waiting = false;
    placed.forEach(({ satellite, x, y }, k) => {
        const label = labels.children[k];
        setAttr(label, 'data-sat', satellite.key);
        setText(label, skyLabel(satellite));
        const place = skyLabels.places.get(satellite.key);
        if (place === undefined) waiting = true;
        if (!place) {
            setAttr(label, 'display', 'none');
            return;
        }
        setAttr(label, 'x', (x + place[0]).toFixed(2));
        setAttr(label, 'y', (y + place[1]).toFixed(2));
        label.removeAttribute('display');
    });
    if (waiting) scheduleSkyLabels();
}

function tableRow(index) {
    const { rows } = satellitesView;
    let row = rows.rows[index];
    if (!row) {
        row = rows.insertRow();
        for (let k = 0; k < 7; k++) row.insertCell();
    }
    return row;
}

const satellitesDrawing = {
    // The labels' font size and measures in the plot's units, when they
    // are to be placed again.
    read() {
        skyLabels.due = skyLabels.stale || performance.now() - skyLabels.placedAt >= SKY_LABEL_PLACING_MS;
        if (!skyLabels.due) return;
        const { plot, probe } = satellitesView;
        const scale = plot.getScreenCTM()?.a || 1;
        const size = Math.max(SKY_LABEL_UNITS, SKY_LABEL_MIN_PX / scale);
        const box = probe.getBBox();
        const em = parseFloat(getComputedStyle(probe).fontSize) || skyLabels.size;
        skyLabels.size = size;
        skyLabels.compassSize = Math.max(SKY_COMPASS_UNITS, SKY_LABEL_MIN_PX / scale);
        skyLabels.text = box.width > 0
            ? { digit: box.width / 3 / em * size, ascent: -box.y / em * size, height: box.height / em * size }
            : { digit: 0.62 * size, ascent: 0.97 * size, height: 1.21 * size };
    },
    write() {
        const snapshot = satelliteModel.snapshot();
        const { markers, rows, summaryTexts } = satellitesView;
        const placed = [];
        let marked = 0;
        let written = 0;
        for (const satellite of snapshot.satellites) {
            if (satellite.elevation !== null && satellite.azimuth !== null) {
                const group = skyMarker(marked++);
                const [x, y] = skyPosition(satellite.elevation, satellite.azimuth);
                drawSkyMarker(group, satellite, x, y);
                placed.push({ group, satellite, x, y });
            }
            satellite.signals.forEach((signal, k) => {
                const row = tableRow(written++);
                row.dataset.sat = satellite.key;
                row.dataset.signal = signal.signal;
                row.classList.toggle('sat-first', k === 0);
                const cells = row.cells;
                setText(cells[0], k === 0 ? satellite.system : '');
                setText(cells[1], k === 0 ? satellite.number : '');
                setText(cells[2], signal.signal);
                setText(cells[3], signal.cn0 === null ? '' : String(signal.cn0));
                setText(cells[4], k === 0 && satellite.elevation !== null ? String(satellite.elevation) : '');
                setText(cells[5], k === 0 && satellite.azimuth !== null ? String(satellite.azimuth) : '');
                setText(cells[6], k === 0 && satellite.used ? 'Yes' : '');
            });
        }
        while (markers.children.length > marked) markers.lastElementChild.remove();
        while (satellitesView.labels.children.length > marked) satellitesView.labels.lastElementChild.remove();
        drawSkyLabels(placed);
        while (rows.rows.length > written) rows.deleteRow(-1);
        const texts = satelliteSummaryTexts(snapshot);
        setText(summaryTexts['fix-mode'], texts.fixMode);
        setText(summaryTexts['dop-p'], texts.dopP);
        setText(summaryTexts['dop-h'], texts.dopH);
        setText(summaryTexts['dop-v'], texts.dopV);
        setText(summaryTexts['sat-used'], texts.usedOfTracked);
        setText(summaryTexts['sat-systems'], texts.perSystem || '-');
        setText(summaryTexts['sat-bands'], texts.perBand || '-');
        setText(summaryTexts['sat-band-diff'], texts.bandDiffs || '-');
        const { summaryLabels } = satellitesView;
        setText(summaryLabels['fix-mode'], 'Fix mode (' + texts.modeSource + ')');
        setText(summaryLabels['dop-p'], 'PDOP (' + texts.dopSource + ')');
        setText(summaryLabels['dop-h'], 'HDOP (' + texts.dopSource + ')');
        setText(summaryLabels['dop-v'], 'VDOP (' + texts.dopSource + ')');
        setText(summaryLabels['sat-used'], 'Satellites (' + texts.usedSource + ')');
    },
};
