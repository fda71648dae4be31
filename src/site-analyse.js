// Analyse Recording: a saved log read at once into a Site Test, without
// playing it. Pure: no DOM and no window, so it also runs in a bare context
// (and in Node for its benchmark). Loaded after page-shared.js (whose
// sentenceBehindBytes it reads lines with, as the page's framing does),
// binary-frames.js, ubx-decode.js, satellites-model.js and site-test-model.js.
//
//   const analysis = createSiteAnalysis({ receiver: 'recording.nmea' });
//   analysis.push(bytes)      each chunk of the file, in order (a Uint8Array)
//   analysis.finish()         -> the model (stopped): its summary() and rows
//
// The bytes take the live path's way: the binary frame finder takes out UBX
// and RTCM 3 frames and decodes the rest as text; the text is cut into lines
// as the page's framing cuts it (LF or CR LF; a run longer than 4096
// characters is pieces, never a sentence; a frame ends the line before it,
// which is then no sentence; a sentence behind bytes that are no text is
// taken when its checksum holds); every sentence and every decoded UBX
// message go to the model. Nothing is drawn and nothing is kept beyond the
// line in progress. Time is the receiver's: the model expires satellites on
// it and starts a new segment where it goes back (a looped recording).

const { createSiteAnalysis, siteAnalyseLines } = (() => {
    const MAX_LINE = 4096;

    // Text in, sentences out: `sentence(text)` for each whole line that can
    // be one (starts with "$" after the leading bytes are looked at).
    function siteAnalyseLines(sentence) {
        let partial = '';
        let cut = false;             // the run in `partial` has had pieces dropped

        function line(text, decode) {
            if (!decode) return;
            let s = text;
            if (s[0] !== '$' && s[0] !== '!') s = sentenceBehindBytes(s) ?? s;
            if (s.charCodeAt(0) === 36 && s.trim() !== '') sentence(s);
        }

        return {
            text(chunk) {
                if (chunk.indexOf('\n') === -1 && partial.length + chunk.length <= MAX_LINE) {
                    partial += chunk;
                    return;
                }
                const text = partial + chunk;
                let start = 0;
                for (let lf = text.indexOf('\n'); lf !== -1; lf = text.indexOf('\n', start)) {
                    const end = lf > start && text.charCodeAt(lf - 1) === 13 ? lf - 1 : lf;
                    line(text.slice(start, end), !cut && end - start <= MAX_LINE);
                    cut = false;
                    start = lf + 1;
                }
                // Whole pieces of an over-long run are dropped as they come.
                const waitingCR = text.length > start && text.charCodeAt(text.length - 1) === 13 ? 1 : 0;
                let rest = start;
                while (text.length - waitingCR - rest > MAX_LINE) {
                    let piece = rest + MAX_LINE;
                    const unit = text.charCodeAt(piece - 1);
                    if (unit >= 0xd800 && unit <= 0xdbff) piece--;
                    rest = piece;
                }
                if (rest !== start) cut = true;
                partial = rest === 0 ? text : text.slice(rest);
            },
            // A binary frame ends the line before it, which is no sentence.
            frame() {
                partial = '';
                cut = false;
            },
            end() {
                partial = '';
                cut = false;
            },
        };
    }

    function createSiteAnalysis({ receiver = null } = {}) {
        const model = createSiteTest({ minutes: 0, receiver });
        model.start({ cold: false, known: null });
        const lines = siteAnalyseLines((s) => model.feedSentence(s));
        // The file is read as fast as it comes: no byte waits on a clock.
        const finder = createBinaryFrameFinder(() => 0, (item) => {
            if (typeof item === 'string') {
                lines.text(item);
                return;
            }
            lines.frame();
            if (item.protocol !== 'UBX') return;
            const message = decodeUbx(item.data);
            if (message !== null && !message.malformed) model.feedUbx(message);
        });
        return {
            push(chunk) {
                finder.push(chunk);
            },
            finish() {
                finder.flush();
                lines.end();
                model.stop();
                return model;
            },
        };
    }

    return { createSiteAnalysis, siteAnalyseLines };
})();
