// Over time, in the Satellites view: the signal history (each band's mean of
// its four strongest signals and the used count, the last 15 minutes) and the
// position scatter with its CEP circles, from over-time-model.js. Sampled
// once a second of the page clock while connected; drawn at most once a
// second, and only while the view is open.

// ---- Over time: elements ----
// The history is drawn in its own pixels, measured before each drawing, so
// that its labels keep their size and shape at any width; its plot area is
// the box less these margins (the axis labels on the left, the used scale
// above).
const HISTORY_MARGIN = { left: 24, top: 14, right: 4, bottom: 6 };
const HISTORY_VALUES = [0, 20, 30, 40, 55];   // grid lines, dB-Hz
const HISTORY_DBHZ = 55;                 // like the chart
const BAND_COLOURS = { L1: '#2563eb', L2: '#9333ea', L5: '#0d9488' };
const SCATTER_HALF = 100;                // the scatter's units from its centre to an edge
const SCATTER_TEXT_UNITS = 7;            // the scale's label where the plot is large enough
const OVER_TIME_TEXT_MIN_PX = 10;

function buildOverTimePanes(pane) {
    const historyHead = htmlElement('div', { className: 'sat-pane-head' }, pane);
    htmlElement('h2', { textContent: 'Signal History (15 min)' }, historyHead);
    const now = htmlElement('div', { id: 'cn0-now', className: 'sat-now', textContent: '-' }, pane);
    const history = svgElement('svg', {
        id: 'cn0-history', class: 'sat-history', role: 'img',
        'aria-label': 'Mean C/N0 of each band\'s four strongest signals, and the satellites used, over the last 15 minutes',
    }, pane);
    const grid = [];
    const axis = [];
    for (const value of HISTORY_VALUES) {
        grid.push(svgElement('line', { class: 'history-grid' }, history));
        const label = svgElement('text', { class: 'history-axis', 'text-anchor': 'end' }, history);
        label.textContent = String(value);
        axis.push(label);
    }
    const usedAxis = svgElement('text', { class: 'history-axis history-used-axis', 'text-anchor': 'end' }, history);
    const lines = {};
    for (const band of ['L1', 'L2', 'L5']) {
        lines[band] = svgElement('path', { class: 'history-line', 'data-band': band, stroke: BAND_COLOURS[band], d: '' }, history);
    }
    const usedLine = svgElement('path', { class: 'history-line history-used', 'data-band': 'used', d: '' }, history);
    const legend = htmlElement('div', { className: 'sky-legend' }, pane);
    legend.innerHTML = '<span style="color:#2563eb">━ L1</span> <span style="color:#9333ea">━ L2</span> '
        + '<span style="color:#0d9488">━ L5</span> dB-Hz (left) · <span style="color:#6b7280">┅ used</span> (right)';

    const scatterHead = htmlElement('div', { className: 'sat-pane-head' }, pane);
    htmlElement('h2', { textContent: 'Position Scatter' }, scatterHead);
    const reset = htmlElement('button', { id: 'scatterResetBtn', type: 'button', className: 'sat-open-btn', textContent: 'Reset' }, scatterHead);
    reset.title = 'Start the scatter afresh';
    const stats = htmlElement('div', { id: 'scatter-stats', className: 'sat-now' }, pane);
    const scatter = svgElement('svg', {
        id: 'position-scatter', class: 'sat-scatter',
        viewBox: `${-SCATTER_HALF} ${-SCATTER_HALF} ${2 * SCATTER_HALF} ${2 * SCATTER_HALF}`,
        role: 'img', 'aria-label': 'Position fixes east and north of their mean, with the CEP50 and CEP95 circles',
    }, pane);
    svgElement('line', { class: 'sky-ring', x1: -SCATTER_HALF, y1: 0, x2: SCATTER_HALF, y2: 0 }, scatter);
    svgElement('line', { class: 'sky-ring', x1: 0, y1: -SCATTER_HALF, x2: 0, y2: SCATTER_HALF }, scatter);
    const points = svgElement('path', { class: 'scatter-points', d: '' }, scatter);
    const cep50 = svgElement('circle', { id: 'scatter-cep50', class: 'scatter-cep scatter-cep50', cx: 0, cy: 0, r: 0 }, scatter);
    const cep95 = svgElement('circle', { id: 'scatter-cep95', class: 'scatter-cep scatter-cep95', cx: 0, cy: 0, r: 0 }, scatter);
    const scaleBar = svgElement('line', { id: 'scatter-scale', class: 'scatter-scale', x1: -SCATTER_HALF + 6, y1: SCATTER_HALF - 6, x2: -SCATTER_HALF + 6, y2: SCATTER_HALF - 6 }, scatter);
    const scaleText = svgElement('text', { class: 'scatter-scale-text', x: -SCATTER_HALF + 6, y: SCATTER_HALF - 10 }, scatter);
    return { now, history, grid, axis, lines, usedLine, usedAxis, reset, stats, scatter, points, cep50, cep95, scaleBar, scaleText };
}

const overTimeView = buildOverTimePanes(satellitesView.timePane);
const signalHistory = createSignalHistory();
const positionScatter = createPositionScatter();

// ---- Over time: sampling ----
let overTimeSecond = null;

// Once a second of the page clock while connected (satellitesSecond in
// satellites-view.js): the history's sample.
function sampleOverTime(now) {
    const second = Math.floor(now / 1000);
    if (second === overTimeSecond) return;
    overTimeSecond = second;
    const snapshot = satelliteModel.snapshot();
    const signals = [];
    for (const satellite of snapshot.satellites) {
        for (const signal of satellite.signals) signals.push({ band: signal.band, cn0: signal.cn0 });
    }
    signalHistory.sample(second, signals, snapshot.fix.mode === null && snapshot.used === 0 ? null : snapshot.used);
    if (satellitesOpen) markForFrame(overTimeDrawing);
}

function startOverTime() {
    signalHistory.reset();
    positionScatter.reset();
    overTimeSecond = null;
    if (satellitesOpen) markForFrame(overTimeDrawing);
}

// Every sentence the decoder gets goes to the Satellites view's model and,
// for a GGA, to the scatter (drawn with the next second's history); with
// its type (the three characters after "$" and the talker) and the page
// clock when it came.
function noteDecodedSentence(sentence, type = sentence.slice(3, 6), now = pageClock()) {
    noteSatelliteSentence(sentence, now);
    if (type === 'GGA') positionScatter.feedGGA(sentence);
}

// A decoded UBX message: a NAV-PVT is an epoch of the scatter as a GGA is
// (an epoch sent both ways counts once).
function noteOverTimeUbx(message) {
    if (message.kind === 'nav-pvt') positionScatter.feedNavPvt(message);
}

// Opening the view draws the panes at once: after a disconnect no sample
// comes to draw them, and the last connection's history stays to be seen.
satellitesView.button.addEventListener('click', () => {
    if (satellitesOpen) markForFrame(overTimeDrawing);
});

// The plots' sizes, from read(): the history's box in pixels and the
// scatter's label size in its units.
const overTimeSizes = { width: 0, height: 0, drawnWidth: 0, drawnHeight: 0, scatterText: SCATTER_TEXT_UNITS };
const overTimeResized = new ResizeObserver(() => {
    if (satellitesOpen) markForFrame(overTimeDrawing);
});
overTimeResized.observe(overTimeView.history);
overTimeResized.observe(overTimeView.scatter);

overTimeView.reset.addEventListener('click', () => {
    positionScatter.reset();
    markForFrame(overTimeDrawing);
});

// ---- Over time: drawing ----
// The history's plot area in its pixels.
function historyFrame() {
    const { width, height } = overTimeSizes;
    const left = HISTORY_MARGIN.left;
    const top = HISTORY_MARGIN.top;
    return { left, top, width: Math.max(1, width - left - HISTORY_MARGIN.right), height: Math.max(1, height - top - HISTORY_MARGIN.bottom) };
}

// The grid and its labels, for a new size of the history.
function placeHistoryGrid(view, frame) {
    setAttr(view.history, 'viewBox', `0 0 ${overTimeSizes.width} ${overTimeSizes.height}`);
    HISTORY_VALUES.forEach((value, k) => {
        const y = (frame.top + frame.height * (1 - value / HISTORY_DBHZ)).toFixed(1);
        const line = view.grid[k];
        setAttr(line, 'x1', String(frame.left));
        setAttr(line, 'x2', String(frame.left + frame.width));
        setAttr(line, 'y1', y);
        setAttr(line, 'y2', y);
        setAttr(view.axis[k], 'x', String(frame.left - 3));
        setAttr(view.axis[k], 'y', (Number(y) + 4).toFixed(1));
    });
    setAttr(view.usedAxis, 'x', String(frame.left + frame.width));
    setAttr(view.usedAxis, 'y', String(frame.top - 3));
}

// A path through the values, broken where a value is missing.
function historyPath(values, first, scale, frame) {
    let d = '';
    let pen = false;
    for (let k = 0; k < values.length; k++) {
        const value = values[k];
        if (value === null || value === undefined) {
            pen = false;
            continue;
        }
        const x = frame.left + (k + first) * frame.width / (signalHistory.windowSeconds - 1);
        const y = frame.top + frame.height * (1 - Math.min(1, Math.max(0, value / scale)));
        d += (pen ? 'L' : 'M') + x.toFixed(1) + ' ' + y.toFixed(1);
        pen = true;
    }
    return d;
}

// A round number of metres that the scale bar shows, about a quarter of
// the plot's half-width.
function niceMetres(metres) {
    const power = 10 ** Math.floor(Math.log10(metres));
    for (const step of [1, 2, 5, 10]) if (step * power >= metres) return step * power;
    return 10 * power;
}

const overTimeDrawing = {
    read() {
        const box = overTimeView.history.getBoundingClientRect();
        if (box.width > 0 && box.height > 0) {
            overTimeSizes.width = Math.round(box.width);
            overTimeSizes.height = Math.round(box.height);
        }
        const scale = overTimeView.scatter.getScreenCTM()?.a || 1;
        overTimeSizes.scatterText = Math.max(SCATTER_TEXT_UNITS, OVER_TIME_TEXT_MIN_PX / scale);
    },
    write() {
        const view = overTimeView;
        const frame = historyFrame();
        if (overTimeSizes.width !== overTimeSizes.drawnWidth || overTimeSizes.height !== overTimeSizes.drawnHeight) {
            overTimeSizes.drawnWidth = overTimeSizes.width;
            overTimeSizes.drawnHeight = overTimeSizes.height;
            placeHistoryGrid(view, frame);
        }
        const series = signalHistory.series();
        const first = series.seconds.length ? signalHistory.windowSeconds - series.seconds.length : 0;
        for (const band of ['L1', 'L2', 'L5']) {
            setAttr(view.lines[band], 'd', series.bands[band] ? historyPath(series.bands[band], first, HISTORY_DBHZ, frame) : '');
        }
        let most = 12;
        for (const used of series.used) if (used !== null && used > most) most = used;
        setAttr(view.usedLine, 'd', historyPath(series.used, first, most, frame));
        setAttr(view.usedLine, 'data-scale', String(most));
        setText(view.usedAxis, most + ' used');
        setText(view.now, signalHistory.nowText());

        const stats = positionScatter.stats();
        setText(view.stats, scatterStatsText(stats));
        // The scale: the 95 % circle fills four fifths of the half-width.
        const reach = stats.n > 0 && stats.cep95 > 0 ? stats.cep95 / 0.8 : 1;
        const perMetre = SCATTER_HALF / reach;
        view.points.dataset.pxPerMetre = String(perMetre);
        let d = '';
        for (const point of stats.points) {
            const x = Math.max(-SCATTER_HALF, Math.min(SCATTER_HALF, point.east * perMetre));
            const y = Math.max(-SCATTER_HALF, Math.min(SCATTER_HALF, -point.north * perMetre));
            d += 'M' + x.toFixed(1) + ' ' + y.toFixed(1) + 'h0';
        }
        setAttr(view.points, 'd', d);
        setAttr(view.cep50, 'r', stats.n > 0 ? (stats.cep50 * perMetre).toFixed(3) : '0');
        setAttr(view.cep95, 'r', stats.n > 0 ? (stats.cep95 * perMetre).toFixed(3) : '0');
        const bar = niceMetres(reach / 4);
        setAttr(view.scaleBar, 'x2', (-SCATTER_HALF + 6 + bar * perMetre).toFixed(2));
        const text = overTimeSizes.scatterText;
        view.scaleText.style.fontSize = text.toFixed(2) + 'px';
        setAttr(view.scaleText, 'y', (SCATTER_HALF - 6 - 0.57 * text).toFixed(2));
        setText(view.scaleText, stats.n > 0 ? (bar >= 1000 ? bar / 1000 + ' km' : Number(bar.toPrecision(3)) + ' m') : '');
    },
};
