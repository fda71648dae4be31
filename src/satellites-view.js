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

    .sat-view {
        flex: 1 1 auto;
        min-height: 0;
        display: grid;
        grid-template-columns: minmax(0, 5fr) minmax(0, 6fr) minmax(0, 5fr);
        gap: 16px;
    }

    .sat-view[hidden] {
        display: none;
    }

    @media (max-width: 1100px) {
        .sat-view {
            grid-template-columns: minmax(0, 1fr) minmax(0, 1fr);
            overflow-y: auto;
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

    #sky-plot {
        flex: 1 1 auto;
        min-height: 160px;
        width: 100%;
        max-height: 360px;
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

    .sky-number {
        font-size: 5.5px;
        font-weight: 700;
        fill: #374151;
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
        flex: 1 1 auto;
        min-height: 120px;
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
    for (const [text, x, y] of [['N', 0, -93], ['E', 95, 0], ['S', 0, 95], ['W', -95, 0]]) {
        svgElement('text', { class: 'sky-compass', x, y }, plot).textContent = text;
    }
    const markers = svgElement('g', { class: 'sky-markers' }, plot);
    const legend = htmlElement('div', { className: 'sky-legend' }, skyPane);
    legend.textContent = '● GPS ■ GLONASS ◆ Galileo ▲ BeiDou ⬟ QZSS ⬢ NavIC □ SBAS · dark outline: used in the fix';

    const summary = htmlElement('dl', { id: 'sat-summary', className: 'sat-summary' }, skyPane);
    const summaryTexts = {};
    for (const [id, label] of [
        ['fix-mode', 'Fix mode (GSA)'], ['dop-p', 'PDOP (GSA)'], ['dop-h', 'HDOP (GSA)'], ['dop-v', 'VDOP (GSA)'],
        ['sat-used', 'Satellites (GSA)'], ['sat-systems', 'Used / tracked'], ['sat-bands', 'Mean C/N0'], ['sat-band-diff', 'Band difference'],
    ]) {
        htmlElement('dt', { textContent: label }, summary);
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
    return { button, buttonSlot, chartCard, view, grid, metrics: grid.nextElementSibling, markers, summaryTexts, rows, timePane };
}

const satellitesView = buildSatellitesView();
const satelliteModel = createSatelliteModel();

// ---- Satellites view: feeding and opening ----
let satellitesOpen = false;
let satellitesSecondTimer = null;

// Every sentence the decoder gets, as it gets it.
function noteSatelliteSentence(sentence) {
    if (satelliteModel.feed(sentence, pageClock()) && satellitesOpen) markForFrame(satellitesDrawing);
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
    else drawShownParts();
    button.focus();
}

satellitesView.button.addEventListener('click', () => setSatellitesOpen(!satellitesOpen));
document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') setSatellitesOpen(false);
});

// ---- Satellites view: drawing ----
// Marker shapes by system, drawn around (0, 0) in the plot's units.
const SKY_SHAPES = {
    GPS: ['circle', { r: 4.5 }],
    GLONASS: ['rect', { x: -4, y: -4, width: 8, height: 8 }],
    Galileo: ['polygon', { points: '0,-5.5 5.5,0 0,5.5 -5.5,0' }],
    BeiDou: ['polygon', { points: '0,-5.5 5,4 -5,4' }],
    QZSS: ['polygon', { points: '0,-5 4.8,-1.5 3,4.5 -3,4.5 -4.8,-1.5' }],
    NavIC: ['polygon', { points: '-2.5,-4.5 2.5,-4.5 5,0 2.5,4.5 -2.5,4.5 -5,0' }],
    SBAS: ['rect', { x: -3.5, y: -3.5, width: 7, height: 7 }],
};

// Where a satellite stands on the plot: the centre is the zenith, the
// horizon circle 0 degrees of elevation, north up and azimuth clockwise.
function skyPosition(elevation, azimuth) {
    const radius = SKY_RADIUS * (90 - Math.min(90, Math.max(0, elevation))) / 90;
    const angle = (azimuth % 360) * Math.PI / 180;
    return [radius * Math.sin(angle), -radius * Math.cos(angle)];
}

function setAttr(element, name, value) {
    if (element.getAttribute(name) !== value) element.setAttribute(name, value);
}

function skyMarker(index) {
    const { markers } = satellitesView;
    let group = markers.children[index];
    if (!group) {
        group = svgElement('g', { class: 'sky-sat' }, markers);
        svgElement('text', { class: 'sky-number', x: 6.5, y: 3 }, group);
    }
    return group;
}

function drawSkyMarker(group, satellite) {
    setAttr(group, 'data-sat', satellite.key);
    setAttr(group, 'data-used', String(satellite.used));
    const [x, y] = skyPosition(satellite.elevation, satellite.azimuth);
    setAttr(group, 'transform', 'translate(' + x.toFixed(2) + ' ' + y.toFixed(2) + ')');
    const [shape, attributes] = SKY_SHAPES[satellite.system] ?? SKY_SHAPES.GPS;
    let mark = group.firstElementChild;
    if (mark.localName !== shape) {
        const made = svgElement(shape, attributes);
        group.insertBefore(made, mark.localName === 'text' ? mark : mark.nextSibling);
        if (mark.localName !== 'text') mark.remove();
        mark = made;
    }
    setAttr(mark, 'class', 'sky-mark' + (satellite.used ? ' sky-used' : ''));
    setAttr(mark, 'fill', satellite.cn0 > 0 ? signalColour(satellite.cn0) : '#d1d5db');
    setText(group.lastElementChild, satellite.number);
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
    write() {
        const snapshot = satelliteModel.snapshot();
        const { markers, rows, summaryTexts } = satellitesView;
        let marked = 0;
        let written = 0;
        for (const satellite of snapshot.satellites) {
            if (satellite.elevation !== null && satellite.azimuth !== null) {
                drawSkyMarker(skyMarker(marked++), satellite);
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
    },
};
