// How a satellite bar shows a change of its value: the inline height is the
// new one at once, and the bar is drawn growing or shrinking to it from its
// previous height over 0.3 s (ease), anchored at its foot.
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
// duration, easing], and keeps each one paused at its start, so that a slow
// machine cannot let it end unseen. window.barAnimationsMade counts the
// animations made.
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
          frames[frames.length - 1].transform, timing.duration, timing.easing],
        animation,
      });
    };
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

test('a changed value: new height at once, drawn moving from the old one at the foot; nothing else moves', async () => {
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
  const written = await bars(page);
  for (const [id, value] of [['05', 22], ['30', 2]]) {
    assert.ok(Math.abs(parseFloat(written[id].height) - (value / 55) * 100) < 0.001,
      `bar ${id}: the inline height is the new one at once (${written[id].height})`);
  }
  await nextFrame(page);
  const now = await bars(page);
  const started = await animations(page);
  assert.deepEqual(started.map(([id, , to, duration, easing]) => [id, to, duration, easing]),
    [['05', 'scaleY(1)', 300, 'ease']], 'only the bar whose height changed moves, 0.3 s ease');
  assert.ok(Math.abs(scaleOf(started[0][1]) - first['05'].px / now['05'].px) < 0.01,
    `starts at the old height: ${started[0][1]}, old ${first['05'].px}px, new ${now['05'].px}px`);
  assert.deepEqual(pageErrors, []);
});

test('a value changed again while its bar moves carries on from where the bar is', async () => {
  const { page } = await openPage(browser);
  await recordAnimations(page);
  await draw(page, ['07'], [50]);
  await nextFrame(page);
  const tall = (await bars(page))['07'].px;
  await draw(page, ['07'], [10]);
  await nextFrame(page);
  const low = (await bars(page))['07'].px;
  const progress = await page.evaluate(() => {
    const { animation } = window.barAnimations[0];
    animation.currentTime = 150;  // half-way in time
    return animation.effect.getComputedTiming().progress;
  });
  const shown = tall + (low - tall) * progress;
  await draw(page, ['07'], [30]);
  await nextFrame(page);
  const after = (await bars(page))['07'].px;
  const started = await animations(page);
  assert.equal(started.length, 2);
  assert.ok(await page.evaluate(() => window.barAnimations[1].animation === window.barAnimations[0].animation),
    'the bar\'s animation is started again, not replaced');
  assert.ok(Math.abs(scaleOf(started[1][1]) * after - shown) < 1.5,
    `starts at the height shown when it changed: ${scaleOf(started[1][1]) * after}px, shown ${shown}px`);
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
