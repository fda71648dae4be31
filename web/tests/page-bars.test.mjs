// How a satellite bar shows a change of its value: the inline height is the
// new one from the next frame, and the bar is drawn growing or shrinking to
// it from its previous height over 0.3 s (ease), anchored at its foot; a
// change of a few pixels follows the ease curve in whole pixels on a clock
// shared by all bars.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, nextFrame, openPage } from './harness/page.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const draw = (page, ids, values) => page.evaluate(([i, v]) => renderSignalBars(i, v), [ids, values]);

// Each bar's inline height, drawn height in px, the y of its transform origin
// and its transition's duration.
function bars(page) {
  return page.evaluate(() => Object.fromEntries([...document.querySelectorAll('.bar')].map((bar) => [
    bar.parentElement.querySelector('.sat-id').textContent,
    {
      height: bar.style.height,
      px: bar.offsetHeight,
      foot: parseFloat(getComputedStyle(bar).transformOrigin.split(' ')[1]),
      transition: getComputedStyle(bar).transitionDuration,
    },
  ])));
}

// Records every start of a bar's animation (a new one, or one started again),
// as [satellite ID, first keyframe's transform, last keyframe's transform,
// duration, easing, keyframes, start time set by the page or null], and keeps
// each one paused at its start, so that a slow machine cannot let it end
// unseen. window.barAnimationsMade counts the animations made.
function recordAnimations(page) {
  return page.evaluate(() => {
    window.barAnimations = [];
    window.barAnimationsMade = 0;
    const note = (animation, bar) => {
      animation.pause();
      const frames = animation.effect.getKeyframes();
      const timing = animation.effect.getTiming();
      window.barAnimations.push({
        row: [bar.parentElement.querySelector('.sat-id').textContent, frames[0].transform,
          frames[frames.length - 1].transform, timing.duration, timing.easing,
          frames.map((f) => ({ offset: f.computedOffset, easing: f.easing, transform: f.transform })), null],
        animation,
      });
    };
    const startTime = Object.getOwnPropertyDescriptor(Animation.prototype, 'startTime');
    Object.defineProperty(Animation.prototype, 'startTime', {
      ...startTime,
      set(value) {
        startTime.set.call(this, value);
        const record = window.barAnimations.findLast((r) => r.animation === this);
        if (!record) return;
        record.row[6] = value;
        this.pause();
      },
    });
    const animate = Element.prototype.animate;
    Element.prototype.animate = function record(frames, options) {
      window.barAnimationsMade++;
      const animation = animate.call(this, frames, options);
      note(animation, this);
      return animation;
    };
    const play = Animation.prototype.play;
    Animation.prototype.play = function recordRestart() {
      play.call(this);
      note(this, this.effect.target);
    };
  });
}
const animations = (page) => page.evaluate(() => window.barAnimations.map((a) => a.row));
const scaleOf = (transform) => Number(/^scaleY\(([\d.]+)\)$/.exec(transform)?.[1]);

// The engine's own 'ease' at each share of the time.
const easeAt = (page, offsets) => page.evaluate((times) => times.map((t) => {
  const reference = new Animation(new KeyframeEffect(null, [], { duration: 1000, easing: 'ease', fill: 'both' }));
  reference.currentTime = t * 1000;
  return reference.effect.getComputedTiming().progress;
}), offsets);

// The scale a bar is drawn at now.
const drawnScale = (page, id) => page.evaluate((satellite) => {
  const bar = document.getElementById('sat-bar-' + satellite).firstElementChild;
  const transform = getComputedStyle(bar).transform;
  return transform === 'none' ? 1 : new DOMMatrix(transform).d;
}, id);

test('a changed value: new height from the next frame, drawn moving from the old one at the foot; nothing else moves', async () => {
  const { page, pageErrors } = await openPage(browser);
  await recordAnimations(page);
  await draw(page, ['05', '12', '30'], [44, 20, 1]);
  await nextFrame(page);
  const first = await bars(page);
  assert.deepEqual(await animations(page), [], 'new bars appear without moving');
  for (const [id, bar] of Object.entries(first)) {
    assert.equal(bar.transition, '0s', `bar ${id} has no transition that lays it out on every frame`);
    assert.ok(Math.abs(bar.foot - bar.px) < 1, `bar ${id} scales from its foot: origin at ${bar.foot}px, height ${bar.px}px`);
  }

  // 05 falls, 12 keeps its value, 30 changes but stays at the minimum height.
  await draw(page, ['05', '12', '30'], [22, 20, 2]);
  await nextFrame(page);
  const now = await bars(page);
  for (const [id, value] of [['05', 22], ['30', 2]]) {
    assert.ok(Math.abs(parseFloat(now[id].height) - (value / 55) * 100) < 0.001,
      `bar ${id}: the inline height is the new one from the next frame (${now[id].height})`);
  }
  const started = await animations(page);
  assert.deepEqual(started.map(([id, , to, duration, easing]) => [id, to, duration, easing]),
    [['05', 'scaleY(1)', 300, 'linear']], 'only the bar whose height changed moves, over 0.3 s (its keyframes carry the curve)');
  assert.ok(Math.abs(scaleOf(started[0][1]) - first['05'].px / now['05'].px) < 0.01,
    `starts at the old height: ${started[0][1]}, old ${first['05'].px}px, new ${now['05'].px}px`);
  assert.deepEqual(pageErrors, []);
});

test('the number on a bar is never stretched while the bar moves', async () => {
  const { page, pageErrors } = await openPage(browser);
  await recordAnimations(page);
  // The drawn height of each bar's number: its glyphs' box, transforms included.
  const numbers = () => page.evaluate(() => Object.fromEntries([...document.querySelectorAll('.bar-wrapper')].map((w) => {
    const text = document.createRange();
    text.selectNodeContents(w.querySelector('.bar-value'));
    return [w.querySelector('.sat-id').textContent, { text: text.toString(), height: text.getBoundingClientRect().height }];
  })));
  await draw(page, ['05', '12'], [50, 8]);
  await nextFrame(page);
  const still = await numbers();
  await draw(page, ['05', '12'], [12, 45]);   // one falls far, one grows far: both kept at their start
  await nextFrame(page);
  assert.deepEqual((await animations(page)).map(([id]) => id), ['05', '12']);
  const scales = [await drawnScale(page, '05'), await drawnScale(page, '12')];
  assert.ok(scales[0] > 2 && scales[1] < 0.5, `the bars are drawn stretched and squashed: ${scales}`);
  const moving = await numbers();
  assert.deepEqual([moving['05'].text, moving['12'].text], ['12', '45']);
  for (const id of ['05', '12']) {
    assert.ok(still[id].height > 10 && Math.abs(moving[id].height - still[id].height) < 0.5,
      `bar ${id}: its number ${moving[id].height}px high while the bar moves, ${still[id].height}px at rest`);
  }
  assert.deepEqual(pageErrors, []);
});

test('a change follows the ease curve in whole pixels at three ticks, every bar on the same ticks, whatever its size', async () => {
  const { page, pageErrors } = await openPage(browser);
  await recordAnimations(page);
  await draw(page, ['05', '12'], [40, 30]);
  await nextFrame(page);
  const first = await bars(page);
  await draw(page, ['05', '12'], [41, 28]);
  await nextFrame(page);
  const now = await bars(page);
  const started = await animations(page);
  assert.deepEqual(started.map(([id, , to, duration]) => [id, to, duration]),
    [['05', 'scaleY(1)', 300], ['12', 'scaleY(1)', 300]]);
  for (const [id, from, , , easing, frames, start] of started) {
    const px = now[id].px;
    const change = px - first[id].px;
    assert.ok(Math.abs(change) >= 2 && Math.abs(change) <= 12, `bar ${id} moves a few pixels: ${change}px`);
    assert.ok(Math.abs(scaleOf(from) - first[id].px / px) < 0.01, `bar ${id} starts at the old height: ${from}`);
    // The keyframes carry the curve: at each of three 100 ms ticks of the
    // shared clock the pixel nearest the curve, held until the next tick
    // where it moves.
    assert.equal(easing, 'linear', `bar ${id}: the keyframes carry the curve`);
    assert.ok(start !== null && start % 100 === 0, `bar ${id} starts on a tick: ${start}`);
    const ease = await easeAt(page, frames.map((f) => f.offset));
    const begin = scaleOf(from);
    for (let k = 0; k < frames.length; k++) {
      const { offset, transform, easing: hold } = frames[k];
      assert.ok(Math.abs(offset * 3 - Math.round(offset * 3)) < 1e-9, `bar ${id}, keyframe ${k} at a tick: ${offset}`);
      const moved = ((scaleOf(transform) - begin) / (1 - begin)) * change;
      assert.ok(Math.abs(moved - Math.round(moved)) < 0.01, `bar ${id}, keyframe ${k}: a whole pixel (${moved}px)`);
      assert.ok(Math.abs(moved - ease[k] * change) <= 0.5 + 0.01,
        `bar ${id}, keyframe ${k} at ${offset}: ${moved}px of ${change}, the curve ${ease[k] * change}`);
      if (k === frames.length - 1) continue;
      assert.match(hold, /^steps\(1(, end)?\)$/, `bar ${id}: keyframe ${k} is held until the next`);
      if (k > 0) assert.notEqual(transform, frames[k - 1].transform, `bar ${id}: keyframe ${k} moves the top`);
    }
    assert.ok(frames.length <= 4 && frames.length >= 3, `bar ${id}: ${frames.length} keyframes`);
  }
  // A large change (a signal that fell by 30 dB) takes the same ticks.
  await draw(page, ['05'], [10]);
  await nextFrame(page);
  const [, from, , , easing, frames, start] = (await animations(page))[2];
  assert.equal(easing, 'linear');
  assert.ok(start !== null && start % 100 === 0, `the large change starts on a tick: ${start}`);
  assert.ok(scaleOf(from) > 3, `it starts at the old height: ${from}`);
  assert.deepEqual(frames.map((f) => Math.round(f.offset * 3)), [0, 1, 2, 3], 'one position at each tick');
  const scales = frames.map((f) => scaleOf(f.transform));
  assert.ok(scales.every((v, k) => k === 0 || v < scales[k - 1]), `each tick moves the top down: ${scales}`);
  assert.deepEqual(pageErrors, []);
});

test('a value changed again while its bar moves carries on from where the bar is', async () => {
  const { page } = await openPage(browser);
  await recordAnimations(page);
  // [values in turn]: a large change, then a small one (drawn in steps).
  const cases = { '07': [50, 10, 30], '09': [30, 32, 31] };
  const heights = {};
  for (let k = 0; k < 2; k++) {
    await draw(page, Object.keys(cases), Object.values(cases).map((v) => v[k]));
    await nextFrame(page);
    const now = await bars(page);
    for (const id of Object.keys(cases)) (heights[id] ??= []).push(now[id].px);
  }
  assert.deepEqual((await animations(page)).map(([id, , , , easing]) => [id, easing]), [['07', 'linear'], ['09', 'linear']],
    'large and small changes alike are drawn in steps');
  await page.evaluate(() => { for (const { animation } of window.barAnimations) animation.currentTime = 150; });  // half-way in time
  const shown = {};
  for (const id of Object.keys(cases)) {
    const [before, low] = heights[id];
    shown[id] = (await drawnScale(page, id)) * low;
    assert.ok(Math.abs(shown[id] - (before + low) / 2) < Math.abs(before - low) / 2 - 1,
      `bar ${id} is drawn between its two heights half-way: ${shown[id]}px of ${before} and ${low}`);
  }
  await draw(page, Object.keys(cases), Object.values(cases).map((v) => v[2]));
  await nextFrame(page);
  const after = await bars(page);
  const started = await animations(page);
  assert.equal(started.length, 4);
  assert.ok(await page.evaluate(() => window.barAnimations[2].animation === window.barAnimations[0].animation),
    'the bar\'s animation is started again, not replaced');
  for (const [id, from] of started.slice(2)) {
    assert.ok(Math.abs(scaleOf(from) * after[id].px - shown[id]) < 0.5,
      `bar ${id} starts at the height shown when it changed: ${scaleOf(from) * after[id].px}px, shown ${shown[id]}px`);
  }
});

test('a bar keeps one animation however often its value changes', async () => {
  // A new animation for each change leaves memory behind in the Linux
  // program's engine: at the line rate the web process grew without end.
  const { page, pageErrors } = await openPage(browser);
  await recordAnimations(page);
  for (let k = 0; k < 40; k++) {
    await draw(page, ['03', '09'], [20 + (k % 2) * 25, 40 - (k % 2) * 25]);
    await nextFrame(page);
    await page.evaluate(() => window.barAnimations.forEach(({ animation }) => animation.finish()));
  }
  assert.equal(await page.evaluate(() => window.barAnimationsMade), 2, 'one animation for each of the two bars');
  assert.equal((await animations(page)).length, 78, 'every change after the first value is still drawn moving');
  assert.deepEqual(pageErrors, []);
});
