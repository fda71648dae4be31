// Over time: the signal history and the position scatter of the Satellites
// view, as plain state with no DOM. The view feeds them and draws from them at
// most once a second. Both keep a fixed amount of data whatever arrives.
//
// Globals: createSignalHistory, createPositionScatter, scatterStatsText,
// scatterDistanceText. Everything else stays inside them.

// ---- Signal history ----
//
// One sample per whole second of the page clock: for each band, the mean C/N0
// of its four strongest signals, and the number of satellites used in the fix.
// The last 900 seconds (15 minutes) are kept in a fixed ring indexed by the
// second itself, so a second that was never sampled (the page was busy, the
// window hidden) reads back as a gap, not as the value before it.
//
//   const history = createSignalHistory();
//   history.sample(second, signals, used)
//     second   integer second of the page clock
//     signals  [{ band: 'L1' | 'L2' | 'L5', cn0: number | null }, ...]
//              a signal counts when its cn0 is a number above 0 (0 is how
//              receivers report "no signal"); other bands are ignored
//     used     satellites used in the fix, or null when unknown
//     -> true when stored. The same second again replaces its sample; a second
//        before the latest one means the clock went back, and the history
//        starts afresh from it.
//   history.reset()       forgets everything
//   history.windowSeconds 900, the seconds kept
//   history.latest()   -> null before the first sample, else
//                         { second, bands: { L1?: mean, L2?: mean, L5?: mean }, used }
//                         (only bands with a value that second; used may be null)
//   history.series()   -> { seconds: [s0, ..., latest], bands: { L1?: [...], L2?: [...], L5?: [...] },
//                           used: [...] }
//                         one entry per second from the first sample (or 899 s before
//                         the latest, whichever is later) to the latest; a gap is null;
//                         bands holds only the bands with a value somewhere in the
//                         window, in L1, L2, L5 order
//   history.nowText()  -> the latest sample as text, e.g.
//                         "L1 41.3 · L5 36.0 dB-Hz · 14 used"; "L1 41.3 dB-Hz" when the
//                         used count is unknown, "14 used" when no band has a value,
//                         "-" when neither is known or before the first sample

function createSignalHistory() {
  const size = 900;
  const BANDS = ['L1', 'L2', 'L5'];
  // stamp[i] is the second held in slot i (NaN: none); values are NaN for a gap.
  const stamp = new Float64Array(size);
  const means = {};
  for (const band of BANDS) means[band] = new Float64Array(size);
  const usedAt = new Float64Array(size);
  let first = NaN;
  let last = NaN;

  function reset() {
    stamp.fill(NaN);
    first = NaN;
    last = NaN;
  }

  const slotOf = (second) => ((second % size) + size) % size;

  // Mean of the four strongest C/N0 values of each band; NaN for a band with none.
  function bandMeans(signals) {
    const values = { L1: [], L2: [], L5: [] };
    if (Array.isArray(signals)) {
      for (const signal of signals) {
        const list = signal && values[signal.band];
        if (list && typeof signal.cn0 === 'number' && Number.isFinite(signal.cn0) && signal.cn0 > 0) {
          list.push(signal.cn0);
        }
      }
    }
    const out = {};
    for (const band of BANDS) {
      const strongest = values[band].sort((a, b) => b - a).slice(0, 4);
      out[band] = strongest.length ? strongest.reduce((sum, v) => sum + v, 0) / strongest.length : NaN;
    }
    return out;
  }

  function sample(second, signals, used) {
    if (!Number.isSafeInteger(second)) return false;
    if (second < last) reset();
    if (Number.isNaN(first)) first = second;
    last = second;
    const slot = slotOf(second);
    const bandValues = bandMeans(signals);
    stamp[slot] = second;
    for (const band of BANDS) means[band][slot] = bandValues[band];
    usedAt[slot] = typeof used === 'number' && Number.isFinite(used) && used >= 0 ? used : NaN;
    return true;
  }

  // The value of `array` at `second`, or null for a gap.
  function at(array, second) {
    const slot = slotOf(second);
    if (stamp[slot] !== second || Number.isNaN(array[slot])) return null;
    return array[slot];
  }

  function latest() {
    if (Number.isNaN(last)) return null;
    const bands = {};
    for (const band of BANDS) {
      const value = at(means[band], last);
      if (value !== null) bands[band] = value;
    }
    return { second: last, bands, used: at(usedAt, last) };
  }

  function series() {
    const result = { seconds: [], bands: {}, used: [] };
    if (Number.isNaN(last)) return result;
    const start = Math.max(first, last - size + 1);
    const lines = { L1: [], L2: [], L5: [] };
    for (let second = start; second <= last; second += 1) {
      result.seconds.push(second);
      result.used.push(at(usedAt, second));
      for (const band of BANDS) lines[band].push(at(means[band], second));
    }
    for (const band of BANDS) {
      if (lines[band].some((value) => value !== null)) result.bands[band] = lines[band];
    }
    return result;
  }

  function nowText() {
    const now = latest();
    if (!now) return '-';
    const parts = [];
    const bandText = Object.keys(now.bands).map((band) => `${band} ${now.bands[band].toFixed(1)}`);
    if (bandText.length) parts.push(`${bandText.join(' · ')} dB-Hz`);
    if (now.used !== null) parts.push(`${now.used} used`);
    return parts.length ? parts.join(' · ') : '-';
  }

  reset();
  return { sample, reset, latest, series, nowText, windowSeconds: size };
}

// ---- Position scatter ----
//
// Each GGA with fix quality 1 to 5 and a well-formed, non-zero position is a
// point; the last 3,600 are kept in a fixed ring. Latitude is ddmm.mmmm with N
// or S, longitude dddmm.mmmm with E or W (any number of decimals, none too),
// minutes below 60, at most 90° and 180°; a latitude or longitude of exactly
// zero is what receivers send before they have a position, so it is refused.
// The checksum is not checked, as the decoder does not check it. The altitude
// (field 9) is optional: a point without one counts for the position only.
//
// Positions are measured on a sphere of the Earth's mean radius around the
// mean of the points kept (the normalised mean of their unit vectors, so the
// mean stays right across ±180° of longitude and at the poles). A point's east
// and north are its bearing and its great-circle distance from the mean (an
// azimuthal equidistant projection): at the scale of a receiver's wander this
// is the usual flat-earth conversion from the mean latitude, and a jump of
// thousands of km still lands at its true distance.
//
// A UBX NAV-PVT (decodeUbx's values) is a point as a GGA is: with gnssFixOK,
// a 2D, 3D or GNSS + dead reckoning fix and a position that is not zero;
// hMSL is its altitude. An epoch sent both ways counts once: a point whose
// UTC time (to the hundredth of a second) is that of one of the last few
// points of the other kind is left out, so the ten epochs of a 10 Hz
// receiver stay ten.
//
//   const scatter = createPositionScatter();
//   scatter.feedGGA(sentence)  -> true when a point was added
//   scatter.feedNavPvt(pvt)    -> true when a point was added
//   scatter.reset()               forgets every point
//   scatter.maxPoints             3600, the points kept
//   scatter.stats()            -> { n, points: [{ east, north }, ...] (metres from the mean,
//                                  oldest first), cep50, cep95, altitudeSd }
//     cep50 / cep95: nearest-rank percentiles of the distance from the mean (the
//     ⌈p·n⌉-th smallest), in metres; altitudeSd: the population standard
//     deviation (divided by n) of the altitudes of the points that have one, in
//     metres. Each is null when there is nothing to compute it from. The result
//     is shared until the next point or reset: read it, do not change it.
//   scatterStatsText(stats)    -> "5 fixes · CEP50 5.00 m · CEP95 10.0 m · altitude ± 2.83 m"

function createPositionScatter() {
  const size = 3600;
  const EARTH_RADIUS_M = 6371008.8;
  // Unit vectors of the points and their altitudes (NaN: none), oldest at `start`.
  const xs = new Float64Array(size);
  const ys = new Float64Array(size);
  const zs = new Float64Array(size);
  const altitudes = new Float64Array(size);
  let start = 0;
  let count = 0;
  let cached = null;
  // The UTC times (hundredths of a second of the day) of the last points
  // from GGA (kind 0) and from NAV-PVT (kind 1).
  const EPOCHS_KEPT = 8;
  const epochs = [new Float64Array(EPOCHS_KEPT), new Float64Array(EPOCHS_KEPT)];
  const epochAt = [0, 0];

  function reset() {
    start = 0;
    count = 0;
    cached = null;
    epochs[0].fill(NaN);
    epochs[1].fill(NaN);
  }

  // Degrees from "ddmm.mmmm" (digits = 2) or "dddmm.mmmm" (digits = 3) and its
  // hemisphere letter; NaN when malformed, zero or out of range.
  function angle(text, hemisphere, digits, positive, negative, limit) {
    const match = (digits === 2 ? /^(\d{2})(\d{2}(?:\.\d*)?)$/ : /^(\d{3})(\d{2}(?:\.\d*)?)$/).exec(text);
    if (!match || (hemisphere !== positive && hemisphere !== negative)) return NaN;
    const minutes = Number(match[2]);
    const degrees = Number(match[1]) + minutes / 60;
    if (minutes >= 60 || degrees > limit || degrees === 0) return NaN;
    return hemisphere === negative ? -degrees : degrees;
  }

  function feedGGA(sentence) {
    if (typeof sentence !== 'string') return false;
    const fields = sentence.split(',', 11);
    if (!fields[0].endsWith('GGA') || fields.length < 7) return false;
    if (!/^\d{1,3}$/.test(fields[6])) return false;
    const quality = Number(fields[6]);
    if (quality < 1 || quality > 5) return false;
    const lat = angle(fields[2], fields[3], 2, 'N', 'S', 90);
    const lon = angle(fields[4], fields[5], 3, 'E', 'W', 180);
    if (Number.isNaN(lat) || Number.isNaN(lon)) return false;
    const altitudeText = fields[9] ?? '';
    const altitude = /^[-+]?\d+(?:\.\d*)?$/.test(altitudeText) ? Number(altitudeText) : NaN;
    const time = /^(\d{2})(\d{2})(\d{2})(?:\.(\d*))?$/.exec(fields[1]);
    const epoch = time ? ((Number(time[1]) * 60 + Number(time[2])) * 60 + Number(time[3])) * 100
      + Math.round(Number(`0.${time[4] || '0'}`) * 100) : NaN;
    return addPoint(lat, lon, altitude, epoch, 0);
  }

  function feedNavPvt(pvt) {
    if (!pvt || pvt.kind !== 'nav-pvt' || !pvt.gnssFixOk || pvt.fixType < 2 || pvt.fixType > 4) return false;
    const lat = pvt.latitude;
    const lon = pvt.longitude;
    if (!(Math.abs(lat) <= 90 && Math.abs(lon) <= 180) || (lat === 0 && lon === 0)) return false;
    const utc = pvt.utc;
    const epoch = utc.timeValid ? ((utc.hour * 60 + utc.minute) * 60 + utc.second) * 100 + Math.round(utc.nano / 1e7) : NaN;
    return addPoint(lat, lon, pvt.heightMsl, epoch, 1);
  }

  // A point at lat, lon degrees from a GGA (kind 0) or a NAV-PVT (1);
  // epoch its UTC time in hundredths of a second of the day (NaN: not
  // known, it always counts).
  function addPoint(lat, lon, altitude, epoch, kind) {
    if (!Number.isNaN(epoch)) {
      const day = ((epoch % 8640000) + 8640000) % 8640000;
      if (epochs[1 - kind].includes(day)) return false;
      epochs[kind][epochAt[kind]] = day;
      epochAt[kind] = (epochAt[kind] + 1) % EPOCHS_KEPT;
    }
    const phi = (lat * Math.PI) / 180;
    const lambda = (lon * Math.PI) / 180;
    const slot = (start + count) % size;
    xs[slot] = Math.cos(phi) * Math.cos(lambda);
    ys[slot] = Math.cos(phi) * Math.sin(lambda);
    zs[slot] = Math.sin(phi);
    // Beyond any receiver's reach; kept out so that squares stay finite.
    altitudes[slot] = Math.abs(altitude) < 1e8 ? altitude : NaN;
    if (count < size) count += 1;
    else start = (start + 1) % size;
    cached = null;
    return true;
  }

  // Nearest rank: the ⌈percent·n/100⌉-th smallest of the sorted distances.
  const rank = (sorted, percent) => sorted[Math.max(1, Math.ceil((percent * sorted.length) / 100)) - 1];

  function compute() {
    if (count === 0) return { n: 0, points: [], cep50: null, cep95: null, altitudeSd: null };
    let mx = 0;
    let my = 0;
    let mz = 0;
    for (let k = 0; k < count; k += 1) {
      const i = (start + k) % size;
      mx += xs[i];
      my += ys[i];
      mz += zs[i];
    }
    let length = Math.hypot(mx, my, mz);
    if (length < 1e-9) {
      // Points spread evenly round the globe have no mean: measure from the oldest.
      mx = xs[start];
      my = ys[start];
      mz = zs[start];
      length = 1;
    }
    mx /= length;
    my /= length;
    mz /= length;
    // East and north unit vectors of the tangent plane at the mean; at a pole,
    // east is taken towards longitude 90° E.
    const horizontal = Math.hypot(mx, my);
    const ex = horizontal > 1e-15 ? -my / horizontal : 0;
    const ey = horizontal > 1e-15 ? mx / horizontal : 1;
    const nx = mz * -ey;
    const ny = mz * ex;
    const nz = horizontal;

    const points = new Array(count);
    const distances = new Float64Array(count);
    for (let k = 0; k < count; k += 1) {
      const i = (start + k) % size;
      const east = xs[i] * ex + ys[i] * ey;
      const north = xs[i] * nx + ys[i] * ny + zs[i] * nz;
      const along = xs[i] * mx + ys[i] * my + zs[i] * mz;
      const sideways = Math.sqrt(east * east + north * north);
      const distance = EARTH_RADIUS_M * Math.atan2(sideways, along);
      points[k] = sideways > 0
        ? { east: (distance * east) / sideways, north: (distance * north) / sideways }
        : { east: 0, north: along < 0 ? distance : 0 };
      distances[k] = distance;
    }
    distances.sort();

    let altitudeSum = 0;
    let altitudeCount = 0;
    for (let k = 0; k < count; k += 1) {
      const a = altitudes[(start + k) % size];
      if (!Number.isNaN(a)) {
        altitudeSum += a;
        altitudeCount += 1;
      }
    }
    let altitudeSd = null;
    if (altitudeCount) {
      const mean = altitudeSum / altitudeCount;
      let squares = 0;
      for (let k = 0; k < count; k += 1) {
        const a = altitudes[(start + k) % size];
        if (!Number.isNaN(a)) squares += (a - mean) * (a - mean);
      }
      altitudeSd = Math.sqrt(squares / altitudeCount);
    }
    return { n: count, points, cep50: rank(distances, 50), cep95: rank(distances, 95), altitudeSd };
  }

  function stats() {
    if (!cached) cached = compute();
    return cached;
  }

  reset();
  return { feedGGA, feedNavPvt, reset, stats, maxPoints: size };
}

// A distance in metres as the scatter's text shows it: two decimals below
// 10 m, one from 10 m, whole kilometres from 10 km, "-" when unknown. The
// thresholds apply to the rounded figure, so 9.996 reads "10.0 m", never
// "10.00 m".
function scatterDistanceText(metres) {
  if (typeof metres !== 'number' || !Number.isFinite(metres)) return '- m';
  if (Math.round(metres * 100) / 100 < 10) return `${metres.toFixed(2)} m`;
  if (Math.round(metres * 10) / 10 < 10000) return `${metres.toFixed(1)} m`;
  return `${Math.round(metres / 1000)} km`;
}

function scatterStatsText(stats) {
  const n = stats && Number.isInteger(stats.n) ? stats.n : 0;
  const figure = (value) => (n > 0 ? scatterDistanceText(value) : '- m');
  return `${n} fixes · CEP50 ${figure(stats && stats.cep50)} · CEP95 ${figure(stats && stats.cep95)}`
    + ` · altitude ± ${figure(stats && stats.altitudeSd)}`;
}
