// The Site Test's report files, as texts made from its summary and the rows
// its model keeps. Pure: no DOM and no window, so it also runs in a bare
// context. Loaded after site-test-model.js (its number texts).
//
//   siteReportFileName(summary, now)        -> 'site-20261218-045150.html'
//   siteReportFiles(summary, model, now)    -> [{ name, text }] the five files:
//     {stem}.html           the whole report: inline style and SVG, no script,
//                           no request; every text written escaped
//     {stem}-summary.json   every figure by name, its unit in the name
//     {stem}-epochs.csv     one row per second kept
//     {stem}-signals.csv    one row per signal and second kept
//     {stem}-track.gpx      GPX 1.1, a trkpt per second with a fix
//
//   siteReportElevationSvg(summary), siteReportSkySvg(summary)
//                                           the report's two figures as SVG
//                                           text, for the file and the page
//
// The name comes from the test's first second on receiver time; without a
// date from the receiver, from `now` (a Date, the computer's clock). Numbers
// are written with toFixed and String, never a locale's format, so "." is
// the decimal point everywhere; times are ISO 8601 UTC ("2026-12-18T04:51:50Z";
// a receiver that never gave a date has only the time of day, "04:51:50Z").

// Only the functions below are globals; the helpers stay inside.
const { siteReportFileName, siteReportFiles, siteReportHtml, siteReportJson, siteEpochsCsv, siteSignalsCsv, siteTrackGpx, siteReportElevationSvg, siteReportSkySvg } = (() => {
    const BAND_COLOURS = { L1: '#ea580c', L2: '#16a34a', L5: '#2563eb' };

    function escapeText(text) {
        return String(text).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
    }

    // A number with at most `decimals` decimals (trailing zeros dropped), or
    // null. toFixed, then Number: never a locale's format.
    function round(value, decimals) {
        return typeof value === 'number' && Number.isFinite(value) ? Number(value.toFixed(decimals)) : null;
    }

    function stemOf(summary, now) {
        const start = summary && typeof summary.startUtc === 'string' && /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$/.test(summary.startUtc)
            ? summary.startUtc : new Date(now && typeof now.getTime === 'function' && Number.isFinite(now.getTime()) ? now.getTime() : 0).toISOString();
        return 'site-' + start.slice(0, 4) + start.slice(5, 7) + start.slice(8, 10) + '-' +
            start.slice(11, 13) + start.slice(14, 16) + start.slice(17, 19);
    }

    function siteReportFileName(summary, now) {
        return stemOf(summary, now) + '.html';
    }

    // ---- JSON ----
    function siteReportJson(summary) {
        const s = summary;
        const byBand = (list, pick) => {
            const out = {};
            for (const item of list) out[item.band] = pick(item);
            return out;
        };
        const known = s.positionKnown;
        const data = {
            receiver: s.receiver,
            start_utc: s.startUtc,
            end_utc: s.endUtc,
            seconds: s.seconds,
            segments: s.segments,
            duration_s: s.durationSeconds,
            cold_start: s.cold,
            known_position: s.known ? { lat_deg: s.known.lat, lon_deg: s.known.lon, height_msl_m: s.known.height } : null,
            verdict: s.verdict,
            reasons: s.reasons.slice(),
            ttff_s: s.ttffSeconds,
            ttff_from: s.ttffFrom,
            fix_seconds: s.fixSeconds,
            fix3d_percent: round(s.fix3dPercent, 1),
            fix2d_percent: round(s.fix2dPercent, 1),
            nofix_percent: round(s.noFixPercent, 1),
            used_min: s.used ? s.used.min : null,
            used_median: s.used ? s.used.median : null,
            used_max: s.used ? s.used.max : null,
            hdop_median: s.hdop ? round(s.hdop.median, 2) : null,
            hdop_p95: s.hdop ? round(s.hdop.p95, 2) : null,
            pdop_median: s.pdop ? round(s.pdop.median, 2) : null,
            pdop_p95: s.pdop ? round(s.pdop.p95, 2) : null,
            cn0_median_dbhz: byBand(s.cn0, (c) => round(c.median, 1)),
            cn0_grade: byBand(s.cn0, (c) => c.grade),
            band_diff_db: s.bandDiffs.map((d) => ({
                system: d.system, band: d.band, reference: d.reference, median_db: round(d.median, 1), satellites: d.satellites,
            })),
            cn0_by_elevation_dbhz: byBand(s.elevation, (e) => e.medians.map((m) => round(m, 1))),
            elevation_bins_deg: [0, 10, 20, 30, 40, 50, 60, 70, 80],
            sky_crossed_percent: round(s.sky.crossedPercent, 1),
            blocked_percent: round(s.sky.blockedPercent, 1),
            blocked_most: s.sky.most ? { direction: s.sky.most.direction, from_elevation_deg: s.sky.most.from, to_elevation_deg: s.sky.most.to } : null,
            sky_cells: s.sky.cells.map((c) => ({
                azimuth_deg: c.azimuth, elevation_deg: c.elevation, cn0_median_dbhz: round(c.median, 1), blocked: c.blocked,
            })),
            positions: s.position ? s.position.n : 0,
            mean_lat_deg: s.position ? round(s.position.mean.lat, 9) : null,
            mean_lon_deg: s.position ? round(s.position.mean.lon, 9) : null,
            mean_height_msl_m: s.position ? round(s.position.mean.height, 3) : null,
            cep50_m: s.position ? round(s.position.cep50, 3) : null,
            cep95_m: s.position ? round(s.position.cep95, 3) : null,
            drms2_m: s.position ? round(s.position.drms2, 3) : null,
            vertical50_m: s.position ? round(s.position.vertical50, 3) : null,
            vertical95_m: s.position ? round(s.position.vertical95, 3) : null,
            known_cep50_m: known ? round(known.cep50, 3) : null,
            known_cep95_m: known ? round(known.cep95, 3) : null,
            known_drms2_m: known ? round(known.drms2, 3) : null,
            known_vertical50_m: known ? round(known.vertical50, 3) : null,
            known_vertical95_m: known ? round(known.vertical95, 3) : null,
            known_offset_m: known ? round(known.offset, 3) : null,
            known_offset_bearing_deg: known ? known.bearing : null,
            signal_table_cut: s.signalsCut,
            signal_table_from_utc: s.signalsFromUtc,
            texts: { ...s.texts, 'report-reasons': s.texts['report-reasons'].slice() },
        };
        return JSON.stringify(data, null, 2) + '\n';
    }

    // ---- CSV ----
    const fixed = (value, decimals) => (typeof value === 'number' && Number.isFinite(value) ? value.toFixed(decimals) : null);

    function csvField(value) {
        if (value === null || value === undefined) return '';
        const text = typeof value === 'number' ? String(value) : String(value);
        return /[",\r\n]/.test(text) ? '"' + text.replace(/"/g, '""') + '"' : text;
    }

    function siteEpochsCsv(forEachEpoch) {
        const lines = ['utc,fix,quality,lat,lon,alt_msl_m,used,tracked,hdop,pdop,l1_top4_dbhz,l2_top4_dbhz,l5_top4_dbhz'];
        forEachEpoch((e) => {
            lines.push([
                e.utc, e.fix, e.quality, fixed(e.lat, 8), fixed(e.lon, 8), round(e.alt, 3), e.used, e.tracked,
                round(e.hdop, 2), round(e.pdop, 2), round(e.bands.L1, 2), round(e.bands.L2, 2), round(e.bands.L5, 2),
            ].map(csvField).join(','));
        });
        return lines.join('\r\n') + '\r\n';
    }

    function siteSignalsCsv(forEachSignal) {
        const lines = ['utc,system,number,signal,band,elevation,azimuth,cn0,used'];
        forEachSignal((g) => {
            lines.push([
                g.utc, g.system, g.number, g.signal, g.band, g.elevation, g.azimuth, round(g.cn0, 1), g.used ? 1 : 0,
            ].map(csvField).join(','));
        });
        return lines.join('\r\n') + '\r\n';
    }

    // ---- GPX 1.1 ----
    // A trkpt's children in the schema's order: ele, time, fix, sat, hdop, vdop, pdop.
    function siteTrackGpx(summary, forEachEpoch) {
        const out = [
            '<?xml version="1.0" encoding="UTF-8"?>',
            '<gpx version="1.1" creator="Velmora GPS Live Analyzer" xmlns="http://www.topografix.com/GPX/1/1">',
            '  <metadata>',
            '    <name>' + escapeText('Site Test' + (summary.receiver ? ' · ' + summary.receiver : '')) + '</name>',
        ];
        const dated = (utc) => typeof utc === 'string' && utc.length === 20;
        if (dated(summary.startUtc)) out.push('    <time>' + summary.startUtc + '</time>');
        out.push('  </metadata>', '  <trk>', '    <name>Site Test</name>', '    <trkseg>');
        forEachEpoch((e) => {
            if (e.fix === 'none' || e.lat === null || e.lon === null) return;
            let point = '      <trkpt lat="' + e.lat.toFixed(8) + '" lon="' + e.lon.toFixed(8) + '">';
            if (e.alt !== null) point += '<ele>' + round(e.alt, 3) + '</ele>';
            if (dated(e.utc)) point += '<time>' + e.utc + '</time>';
            point += '<fix>' + (e.quality === 2 || e.quality === 4 || e.quality === 5 ? 'dgps' : e.fix) + '</fix>';
            if (e.used !== null) point += '<sat>' + e.used + '</sat>';
            if (e.hdop !== null) point += '<hdop>' + round(e.hdop, 2) + '</hdop>';
            if (e.vdop !== null) point += '<vdop>' + round(e.vdop, 2) + '</vdop>';
            if (e.pdop !== null) point += '<pdop>' + round(e.pdop, 2) + '</pdop>';
            out.push(point + '</trkpt>');
        });
        out.push('    </trkseg>', '  </trk>', '</gpx>');
        return out.join('\n') + '\n';
    }

    // ---- SVG ----
    // The sky plot's colours for a C/N0.
    function skyColour(cn0) {
        if (cn0 >= 30) return '#22c55e';
        if (cn0 >= 20) return '#eab308';
        return '#ef4444';
    }

    const fmt = (v) => String(round(v, 2));

    // Median C/N0 per 10° of elevation, a line per band.
    function elevationSvg(summary) {
        const width = 640;
        const height = 240;
        const left = 44;
        const right = 90;
        const top = 12;
        const bottom = 36;
        const values = summary.elevation.flatMap((e) => e.medians.filter((m) => m !== null));
        let low = values.length ? Math.floor(Math.min(...values) / 5) * 5 : 20;
        let high = values.length ? Math.ceil(Math.max(...values) / 5) * 5 : 50;
        if (high - low < 10) high = low + 10;
        low = Math.max(0, low);
        const x = (bin) => left + ((bin * 10 + 5) / 90) * (width - left - right);
        const y = (v) => top + ((high - v) / (high - low)) * (height - top - bottom);
        const parts = [
            '<svg id="report-elevation" xmlns="http://www.w3.org/2000/svg" width="' + width + '" height="' + height +
                '" viewBox="0 0 ' + width + ' ' + height + '" role="img" aria-label="Median C/N0 by elevation">',
        ];
        for (let v = low; v <= high; v += 5) {
            parts.push('<line x1="' + left + '" x2="' + (width - right) + '" y1="' + fmt(y(v)) + '" y2="' + fmt(y(v)) + '" stroke="#e5e7eb"/>');
            parts.push('<text x="' + (left - 6) + '" y="' + fmt(y(v) + 4) + '" text-anchor="end" font-size="11" fill="#374151">' + v + '</text>');
        }
        for (let e = 0; e <= 90; e += 10) {
            const px = left + (e / 90) * (width - left - right);
            parts.push('<text x="' + fmt(px) + '" y="' + (height - bottom + 16) + '" text-anchor="middle" font-size="11" fill="#374151">' + e + '°</text>');
        }
        parts.push('<text x="' + fmt((left + width - right) / 2) + '" y="' + (height - 4) + '" text-anchor="middle" font-size="11" fill="#374151">Elevation</text>');
        parts.push('<text x="12" y="' + fmt((top + height - bottom) / 2) + '" font-size="11" fill="#374151" transform="rotate(-90 12 ' +
            fmt((top + height - bottom) / 2) + ')" text-anchor="middle">dB-Hz</text>');
        summary.elevation.forEach((e, k) => {
            const colour = BAND_COLOURS[e.band] ?? '#111827';
            let run = [];
            const flush = () => {
                if (run.length > 1) parts.push('<polyline fill="none" stroke="' + colour + '" stroke-width="2" points="' + run.join(' ') + '"/>');
                run = [];
            };
            e.medians.forEach((m, bin) => {
                if (m === null) {
                    flush();
                    return;
                }
                run.push(fmt(x(bin)) + ',' + fmt(y(m)));
                parts.push('<circle cx="' + fmt(x(bin)) + '" cy="' + fmt(y(m)) + '" r="3" fill="' + colour + '"/>');
            });
            flush();
            const ly = top + 14 + k * 18;
            parts.push('<line x1="' + (width - right + 12) + '" x2="' + (width - right + 32) + '" y1="' + ly + '" y2="' + ly +
                '" stroke="' + colour + '" stroke-width="2"/>');
            parts.push('<text x="' + (width - right + 38) + '" y="' + (ly + 4) + '" font-size="12" fill="#111827">' + escapeText(e.band) + '</text>');
        });
        if (summary.elevation.length === 0) {
            parts.push('<text x="' + fmt(width / 2) + '" y="' + fmt(height / 2) + '" text-anchor="middle" font-size="13" fill="#6b7280">No C/N0 reported</text>');
        }
        parts.push('</svg>');
        return parts.join('');
    }

    // The sky north up, east right: 15° by 10° cells filled with their median
    // C/N0, blocked ones hatched.
    function skySvg(summary) {
        const size = 360;
        const c = size / 2;
        const R = 150;
        const radius = (el) => (R * (90 - el)) / 90;
        const point = (r, az) => {
            const a = (az * Math.PI) / 180;
            return fmt(c + r * Math.sin(a)) + ',' + fmt(c - r * Math.cos(a));
        };
        const parts = [
            '<svg id="report-skymap" xmlns="http://www.w3.org/2000/svg" width="' + size + '" height="' + size +
                '" viewBox="0 0 ' + size + ' ' + size + '" role="img" aria-label="Median C/N0 across the sky">',
            '<defs><pattern id="blocked-hatch" width="6" height="6" patternUnits="userSpaceOnUse" patternTransform="rotate(45)">' +
                '<rect width="6" height="6" fill="#f3f4f6"/><line x1="0" y1="0" x2="0" y2="6" stroke="#111827" stroke-width="2"/></pattern></defs>',
            '<circle cx="' + c + '" cy="' + c + '" r="' + R + '" fill="#ffffff" stroke="#9ca3af"/>',
        ];
        for (const cell of summary.sky.cells) {
            const outer = radius(cell.elevation);
            const inner = radius(Math.min(90, cell.elevation + 10));
            const a1 = cell.azimuth;
            const a2 = cell.azimuth + 15;
            const d = 'M' + point(outer, a1) + 'A' + fmt(outer) + ',' + fmt(outer) + ' 0 0 1 ' + point(outer, a2) +
                'L' + point(inner, a2) + (inner > 0 ? 'A' + fmt(inner) + ',' + fmt(inner) + ' 0 0 0 ' + point(inner, a1) : '') + 'Z';
            const fill = cell.blocked ? 'url(#blocked-hatch)' : cell.median === null ? '#e5e7eb' : skyColour(cell.median);
            parts.push('<path class="' + (cell.blocked ? 'cell blocked' : 'cell') + '" data-azimuth="' + cell.azimuth +
                '" data-elevation="' + cell.elevation + '" d="' + d + '" fill="' + fill + '" stroke="#ffffff" stroke-width="0.5"/>');
        }
        for (const el of [0, 30, 60]) {
            parts.push('<circle cx="' + c + '" cy="' + c + '" r="' + fmt(radius(el)) + '" fill="none" stroke="#9ca3af" stroke-dasharray="3 3"/>');
        }
        parts.push('<circle cx="' + c + '" cy="' + c + '" r="' + fmt(radius(15)) + '" fill="none" stroke="#6b7280" stroke-width="0.8"/>');
        const letters = [['N', 0], ['E', 90], ['S', 180], ['W', 270]];
        for (const [letter, az] of letters) {
            const [px, py] = point(R + 12, az).split(',');
            parts.push('<text x="' + px + '" y="' + fmt(Number(py) + 4) + '" text-anchor="middle" font-size="12" font-weight="bold" fill="#374151">' + letter + '</text>');
        }
        parts.push('</svg>');
        return parts.join('');
    }

    // ---- HTML ----
    function siteReportHtml(summary) {
        const t = summary.texts;
        const line = (id, label, text) => '<tr><th>' + escapeText(label) + '</th><td id="' + id + '">' + escapeText(text) + '</td></tr>';
        const verdictClass = summary.verdict === 'Good site' ? 'good' : summary.verdict === 'Poor site' ? 'poor' : 'limits';
        const heading = [
            summary.receiver ? 'Receiver: ' + summary.receiver : null,
            summary.startUtc ? 'From ' + summary.startUtc + ' to ' + summary.endUtc + ' (receiver time, UTC)' : 'No second tested',
            summary.cold ? 'Started with a cold start' : null,
            summary.known ? 'Known position ' + summary.known.lat.toFixed(8) + ', ' + summary.known.lon.toFixed(8) +
                (summary.known.height === null ? '' : ', ' + summary.known.height.toFixed(2) + ' m above mean sea level') : null,
        ].filter((x) => x !== null);
        const reasons = t['report-reasons'];
        const legend = '<p class="legend"><span class="swatch" style="background:#22c55e"></span>30 dB-Hz or more ' +
            '<span class="swatch" style="background:#eab308"></span>20 to 30 <span class="swatch" style="background:#ef4444"></span>below 20 ' +
            '<span class="swatch hatch"></span>blocked: in view at 15° or more, never with a C/N0</p>';
        return '<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n' +
            '<meta http-equiv="Content-Security-Policy" content="default-src \'none\'; style-src \'unsafe-inline\'; ">\n' +
            '<title>' + escapeText('Site Test report' + (summary.startUtc ? ' ' + summary.startUtc : '')) + '</title>\n<style>\n' +
            '@page { size: A4; margin: 14mm; }\n' +
            'body { font-family: system-ui, sans-serif; color: #1f2937; margin: 24px auto; max-width: 760px; font-size: 13px; line-height: 1.4; }\n' +
            'h1 { font-size: 20px; margin: 0 0 4px; color: #ea580c; }\n' +
            'h2 { font-size: 15px; margin: 16px 0 6px; }\n' +
            '.meta { color: #4b5563; margin: 0 0 12px; }\n' +
            '#report-verdict { font-size: 18px; font-weight: bold; padding: 6px 10px; border-radius: 6px; display: inline-block; }\n' +
            '#report-verdict.good { background: #dcfce7; color: #166534; }\n' +
            '#report-verdict.limits { background: #fef9c3; color: #854d0e; }\n' +
            '#report-verdict.poor { background: #fee2e2; color: #991b1b; }\n' +
            'table { border-collapse: collapse; width: 100%; }\n' +
            'th { text-align: left; font-weight: 600; padding: 3px 10px 3px 0; vertical-align: top; white-space: nowrap; width: 9em; }\n' +
            'td { padding: 3px 0; }\n' +
            '.figures { display: flex; gap: 16px; align-items: flex-start; flex-wrap: wrap; break-inside: avoid; }\n' +
            '.legend { color: #4b5563; font-size: 12px; }\n' +
            '.swatch { display: inline-block; width: 10px; height: 10px; margin: 0 4px 0 10px; border: 1px solid #9ca3af; }\n' +
            '.hatch { background: repeating-linear-gradient(45deg, #111827 0 2px, #f3f4f6 2px 5px); }\n' +
            '.note { color: #4b5563; font-size: 12px; }\n' +
            'svg { max-width: 100%; height: auto; }\n' +
            '</style>\n</head>\n<body>\n<main id="site-report">\n' +
            '<h1>Site Test report</h1>\n<p class="meta">' + heading.map(escapeText).join('<br>') + '</p>\n' +
            '<p><span id="report-verdict" class="' + verdictClass + '">' + escapeText(t['report-verdict']) + '</span></p>\n' +
            '<ul id="report-reasons">' + reasons.map((r) => '<li>' + escapeText(r) + '</li>').join('') + '</ul>\n' +
            '<table>\n' +
            line('report-ttff', 'Time to first fix', t['report-ttff']) + '\n' +
            line('report-availability', 'Availability', t['report-availability']) + '\n' +
            line('report-used', 'Satellites', t['report-used']) + '\n' +
            line('report-dop', 'DOP', t['report-dop']) + '\n' +
            line('report-cn0', 'C/N0', t['report-cn0']) + '\n' +
            line('report-band-diff', 'Band difference', t['report-band-diff'] || '-') + '\n' +
            line('report-sky-coverage', 'Sky', t['report-sky-coverage']) + '\n' +
            line('report-position', 'Position', t['report-position']) + '\n' +
            (t['report-position-known'] ? line('report-position-known', 'Known position', t['report-position-known']) + '\n' : '') +
            '</table>\n' +
            '<h2>C/N0 by elevation and across the sky</h2>\n<div class="figures">' + elevationSvg(summary) + skySvg(summary) + '</div>\n' +
            legend + '\n' +
            '<p class="note">Weak signals from low satellites are normal; weak ones from high satellites are not. ' +
            escapeText(t['report-sky-note']) + '</p>\n' +
            '<h2>Verdict rules</h2>\n<p id="report-rules">' + escapeText(t['report-rules']) + '</p>\n' +
            (t['report-signals-cut'] ? '<p class="note" id="report-signals-cut">' + escapeText(t['report-signals-cut']) + '</p>\n' : '') +
            '</main>\n</body>\n</html>\n';
    }

    // The five files, with the same stem.
    function siteReportFiles(summary, model, now) {
        const stem = stemOf(summary, now);
        return [
            { name: stem + '.html', text: siteReportHtml(summary) },
            { name: stem + '-summary.json', text: siteReportJson(summary) },
            { name: stem + '-epochs.csv', text: siteEpochsCsv(model.forEachEpoch) },
            { name: stem + '-signals.csv', text: siteSignalsCsv(model.forEachSignal) },
            { name: stem + '-track.gpx', text: siteTrackGpx(summary, model.forEachEpoch) },
        ];
    }

    return {
        siteReportFileName, siteReportFiles, siteReportHtml, siteReportJson, siteEpochsCsv, siteSignalsCsv, siteTrackGpx,
        siteReportElevationSvg: elevationSvg, siteReportSkySvg: skySvg,
    };
})();
