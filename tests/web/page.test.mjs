// The pages of kestrum-pack --html in a real browser (headless chromium):
// frame times under the browser's controlled clock, the tune's loop and its
// sync with the timeline, links, keys and controls, and not one request
// beyond the page itself.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { openBrowser, openPage } from './browser.mjs';

const PACK = process.env.KESTRUM_PACK;
const DEMO = process.env.KESTRUM_DEMO_DIR;
assert.ok(PACK && DEMO, 'KESTRUM_PACK and KESTRUM_DEMO_DIR must be set (CTest sets them)');

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrum-web-'));
let browser;
before(async () => { browser = await openBrowser(); });
after(async () => {
  await browser.close();
  fs.rmSync(work, { recursive: true, force: true });
});

// A frame text: per frame its count line and 13 rows, the first row naming
// the frame so that the text layer tells which one is on show.
function frameText(counts) {
  return counts.map((count, k) => [String(count), `frame ${k + 1}`, ...Array(12).fill('')].join('\n') + '\n').join('');
}

let pages = 0;
function makePage(frames, tune) {
  const name = `show${++pages}`;
  const framesFile = path.join(work, `${name}.txt`);
  fs.writeFileSync(framesFile, frames);
  const args = ['--html', path.join(work, `${name}.html`), framesFile];
  if (tune) {
    const tuneFile = path.join(work, `${name}.mid`);
    fs.writeFileSync(tuneFile, tune);
    args.push(tuneFile);
  }
  execFileSync(PACK, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  return path.join(work, `${name}.html`);
}

// A format 0 tune: one note held from the start to the end of the track,
// with tempo changes, so the loop's length is the tempo map's sum.
function midiFile(trackEvents, division = 480) {
  const track = Buffer.from(trackEvents);
  const header = Buffer.from([0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 0, 0, 1, division >> 8, division & 255]);
  const length = Buffer.alloc(4);
  length.writeUInt32BE(track.length);
  return Buffer.concat([header, Buffer.from('MTrk'), length, track]);
}
const tempo = (us) => [0xff, 0x51, 3, us >> 16, (us >> 8) & 255, us & 255];
// 480 ticks at 0.6 s a beat, then 480 at 0.3 s: 0.9 s in all.
const ringingTune = midiFile([
  0, ...tempo(600000), 0, 0xc0, 48, 0, 0x90, 60, 110,
  0x83, 0x60, ...tempo(300000),
  0x83, 0x60, 0xff, 0x2f, 0,
]);
const RINGING_TUNE_SAMPLES = 0.9 * 48000;

// The page under the browser's controlled clock, stopped: time moves only
// when the test moves it.
async function openOnClock(file, hash = '') {
  const page = await (await browser.newContext()).newPage();
  await page.clock.install({ time: 0 });
  await page.goto('file://' + file + hash);
  await page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
  await page.clock.pauseAt(Math.ceil(await page.evaluate(() => Date.now())) + 1000);
  return page;
}
const clockNow = (page) => page.evaluate(() => performance.now());
// Moves the clock on to `ms` (performance time), then through one animation
// frame's worth of time, so that the page has drawn what is due by then.
const frameAnimation = 17; // one animation frame at 60 Hz, and a millisecond
async function runTo(page, ms) {
  await page.clock.runFor(Math.max(0, Math.round(ms - (await clockNow(page)))));
}

const textOf = (page) => page.evaluate(() => document.querySelector('#text div').textContent);
const state = (page) => page.evaluate(() => ({ frame: kestrumShow.frame, time: kestrumShow.currentTime,
  playing: kestrumShow.playing, ended: kestrumShow.ended }));

// How long the player holds a frame of this count: whole milliseconds,
// trunc(count * 1000 / 15), nothing for a count of 0 or less.
const holdMs = (count) => Math.max(0, Math.trunc((Number(count) || 0) * 200 / 3));

test('frames change at their starts on the player\'s clock, holds of 0 and less taking no time', async () => {
  // count lines: 0, empty, -5 and 00 take no time; the last frame holds 1.
  const counts = [3, 0, '', 4, -5, 1, 15, '00', 2, 1];
  const page = await openOnClock(makePage(frameText(counts)));
  assert.equal(await textOf(page), 'frame 1');
  await page.keyboard.press('Enter'); // the first key starts the show
  const started = await clockNow(page);

  // Expected: the last frame started by each moment, in whole milliseconds.
  const holds = counts.map(holdMs);
  const starts = holds.map((_, k) => holds.slice(0, k).reduce((a, b) => a + b, 0));
  const total = holds.reduce((a, b) => a + b, 0);
  const visible = starts.map((s, k) => ({ k, s })).filter(({ k, s }) => k + 1 === starts.length || starts[k + 1] > s);
  let before = 'frame 1';
  for (const { k, s: ms } of visible) {
    if (k > 0) {
      await runTo(page, started + ms - 1);
      assert.equal(await textOf(page), before, `frame ${k + 1} is not on show yet 1 ms before ${ms} ms`);
    }
    await runTo(page, started + ms + frameAnimation);
    assert.equal(await textOf(page), `frame ${k + 1}`, `frame ${k + 1} on show after ${ms} ms`);
    before = `frame ${k + 1}`;
  }
  // After the last hold the show has ended; the last picture stays.
  await runTo(page, started + total + frameAnimation);
  assert.deepEqual(await state(page), { frame: counts.length, time: total / 1000, playing: false, ended: true });
  assert.equal(await textOf(page), `frame ${counts.length}`);
  assert.equal(await page.textContent('#play'), 'Play again');
  await page.context().close();
});

test('one clock: the page times the frames as the player and kestrum-pack do, and its links follow it', async () => {
  // [hold counts, the show's length in ms by the player's holds]
  const cases = [
    [Array(150).fill(1), 9900], // not the 10,000 of exact fifteenths
    [Array(100).fill(2), 13300],
    [[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 99], 7995 + 6600],
    [Array(45).fill(7), 45 * 466],
  ];
  for (const [counts, showMs] of cases) {
    const file = makePage(frameText(counts));
    // kestrum-pack's own count of the show time.
    const summary = execFileSync(PACK, ['--check', file.replace(/\.html$/, '.txt')], { encoding: 'utf8' });
    assert.match(summary, new RegExp(`show time: ${Math.floor(showMs / 1000)}\\.${String(showMs % 1000).padStart(3, '0')} s`));
    const page = await openPage(await browser.newContext(), file);
    const timeline = await page.evaluate((n) => ({ show: kestrumShow.showSeconds,
      starts: Array.from({ length: n }, (_, k) => kestrumShow.startOf(k + 1)) }), counts.length);
    assert.equal(Math.round(timeline.show * 1000), showMs, `${counts.length} frames: the show's length`);
    let ms = 0;
    counts.forEach((count, k) => {
      assert.equal(Math.round(timeline.starts[k] * 1000), ms, `frame ${k + 1} starts at ${ms} ms`);
      ms += holdMs(count);
    });
    // #t= names a time on that clock.
    const last = counts.length;
    const lastStart = (showMs - holdMs(counts[last - 1])) / 1000;
    await page.evaluate((t) => { location.hash = `#t=${t}`; }, lastStart);
    await page.waitForFunction((f) => kestrumShow.frame === f, last);
    await page.evaluate((t) => { location.hash = `#t=${t}`; }, lastStart - 0.001);
    await page.waitForFunction((f) => kestrumShow.frame === f, last - 1);
    await page.context().close();
  }
});

test('a long show does not drift: hours in, a frame starts on its own millisecond', async () => {
  const counts = Array.from({ length: 3000 }, (_, k) => 1 + ((k * 37) % 99));
  const page = await openOnClock(makePage(frameText(counts)));
  await page.keyboard.press('Enter');
  const started = await clockNow(page);
  const last = counts.length - 1;
  const ms = counts.slice(0, last).map(holdMs).reduce((a, b) => a + b, 0);
  assert.ok(ms > 2 * 3600 * 1000, 'the show lasts hours');
  await page.clock.fastForward(Math.floor(started + ms - 100) - (await clockNow(page)));
  await runTo(page, started + ms - 1);
  assert.equal(await textOf(page), `frame ${last}`);
  await runTo(page, started + ms + frameAnimation);
  assert.equal(await textOf(page), `frame ${last + 1}`);
  await page.context().close();
});

test('the tune decodes to exactly its loop length and loops with neither gap nor click', async () => {
  const page = await openPage(await browser.newContext(), makePage(frameText([15, 15]), ringingTune));
  const loop = await page.evaluate(async () => {
    const ogg = JSON.parse(document.getElementById('show-data').textContent).tune.ogg;
    const bytes = Uint8Array.from(atob(ogg), (c) => c.charCodeAt(0));
    const audio = new OfflineAudioContext(2, 48000, 48000);
    const buffer = await audio.decodeAudioData(bytes.buffer);
    // The largest step between neighbouring samples within the loop, and the
    // step where the loop's end meets its start.
    let largest = 0, wrap = 0;
    for (let c = 0; c < buffer.numberOfChannels; c++) {
      const x = buffer.getChannelData(c);
      for (let i = 1; i < x.length; i++) largest = Math.max(largest, Math.abs(x[i] - x[i - 1]));
      wrap = Math.max(wrap, Math.abs(x[0] - x[x.length - 1]));
    }
    let peak = 0;
    for (const v of buffer.getChannelData(0)) peak = Math.max(peak, Math.abs(v));
    return { length: buffer.length, rate: buffer.sampleRate, largest, wrap, peak,
      loopSeconds: kestrumShow.loopSeconds };
  });
  assert.equal(loop.length, RINGING_TUNE_SAMPLES);
  assert.equal(loop.loopSeconds, 0.9);
  assert.ok(loop.peak > 0.05, `the note sounds (peak ${loop.peak})`);
  assert.ok(loop.wrap <= loop.largest, `no click where the loop wraps: step ${loop.wrap}, largest inside ${loop.largest}`);
  await page.context().close();
});

// Records every start of a looping buffer source, to know what is heard when.
function watchSoundStarts(page) {
  return page.addInitScript(() => {
    window.soundStarts = [];
    const start = AudioBufferSourceNode.prototype.start;
    AudioBufferSourceNode.prototype.start = function (when, offset) {
      window.soundStarts.push({ node: this, when, offset, context: this.context });
      this.onended = () => { this.stoppedAt = this.context.currentTime; };
      return start.apply(this, arguments);
    };
  });
}

// For `seconds`, at every frame change: the loop position heard at that
// moment (from the sources started and the output clock) against the
// timeline time mod the loop length. Returns the errors in ms.
function syncErrors(page, seconds) {
  return page.evaluate((seconds) => new Promise((done) => {
    const errors = [];
    let last = kestrumShow.frame;
    const end = performance.now() + seconds * 1000;
    function look() {
      const frame = kestrumShow.frame;
      if (frame !== last && kestrumShow.playing) {
        last = frame;
        const now = performance.now(), t = kestrumShow.currentTime;
        const sources = window.soundStarts.filter((s) => s.node.stoppedAt === undefined);
        const current = sources[sources.length - 1];
        if (current) {
          const audio = current.context, stamp = audio.getOutputTimestamp();
          const heard = stamp.contextTime + (now - stamp.performanceTime) / 1000;
          const L = current.node.loopEnd;
          if (heard > current.when + 0.01) {
            const position = (current.offset + (heard - current.when) * current.node.playbackRate.value) % L;
            let error = (((position - t) % L) + L) % L;
            if (error > L / 2) error -= L;
            errors.push({ frame, error: error * 1000 });
          }
        }
      }
      if (performance.now() < end) requestAnimationFrame(look);
      else done(errors);
    }
    requestAnimationFrame(look);
  }), seconds);
}

test('the tune stays in sync at every frame start through play, seek, pause, replay and speed', async (t) => {
  const page = await (await browser.newContext()).newPage();
  await watchSoundStarts(page);
  await page.goto('file://' + makePage(fs.readFileSync(path.join(DEMO, 'frames.txt')), fs.readFileSync(path.join(DEMO, 'tune.mid'))));
  await page.waitForFunction(() => document.documentElement.dataset.ready === 'true' && kestrumShow.soundReady);
  const expectInSync = async (what) => {
    await page.waitForFunction(() => window.soundStarts.length > 0 && kestrumShow.playing);
    const errors = await syncErrors(page, 2.5);
    assert.ok(errors.length >= 5, `${what}: frames measured (${errors.length})`);
    const worst = Math.max(...errors.map((e) => Math.abs(e.error)));
    t.diagnostic(`${what}: ${errors.length} frame starts, worst ${worst.toFixed(2)} ms`);
    assert.ok(worst <= 20, `${what}: sound within 20 ms of the timeline at frame starts, worst ${worst.toFixed(1)} ms`);
  };
  await page.click('#picture'); // the first click starts the show, with sound
  await expectInSync('playing');
  await page.keyboard.press('ArrowRight'); // 5 s on, past a loop or not
  await expectInSync('after a seek');
  await page.evaluate(() => { location.hash = '#t=40'; }); // pauses there
  await page.waitForFunction(() => !kestrumShow.playing && Math.abs(kestrumShow.currentTime - 40) < 1e-9);
  await page.keyboard.press('k');
  await expectInSync('after a link and play past the loop end');
  await page.keyboard.press('k');
  await page.waitForTimeout(300);
  await page.keyboard.press('k');
  await expectInSync('after pause and play');
  await page.click('#replay');
  await expectInSync('after replay');
  // The tune follows the speed.
  for (const [keys, rate] of [[['<', '<'], 0.5], [['>', '>', '>', '>', '>'], 2]]) {
    for (const key of keys) await page.keyboard.press(key);
    assert.equal(await page.evaluate(() => kestrumShow.rate), rate);
    await page.waitForTimeout(100);
    await expectInSync(`at ${rate}x`);
  }
  await page.context().close();
});

test('links open paused at a frame or a time; keys and controls step, seek, pause, mute and replay', async () => {
  const counts = [3, 0, 6, 15, 30, 3];
  const file = makePage(frameText(counts), ringingTune);
  const cases = [
    // [hash, frame shown, timeline time]
    ['#frame=2', 2, 3 / 15], // a frame held 0 is shown when asked for by number
    ['#frame=4', 4, 9 / 15],
    ['#frame=99', 6, 54 / 15],
    ['#t=0.7', 4, 0.7],
    ['#t=3', 5, 3],
    ['#t=1000', 6, 57 / 15],
  ];
  for (const [hash, frame, time] of cases) {
    const page = await openPage(await browser.newContext(), file, { hash });
    assert.deepEqual(await state(page), { frame, time, playing: false, ended: false }, hash);
    assert.equal(await textOf(page), `frame ${frame}`, hash);
    await page.context().close();
  }

  const page = await openOnClock(file, '#frame=1');
  const press = async (key, expected) => {
    await page.keyboard.press(key);
    await page.clock.runFor(20);
    const now = await state(page);
    for (const [name, value] of Object.entries(expected)) assert.equal(now[name], value, `${key}: ${name}`);
  };
  await press('.', { frame: 2, playing: false });
  await press('.', { frame: 3, time: 3 / 15 });
  await press(',', { frame: 2, time: 3 / 15 });
  await press(',', { frame: 1, time: 0 });
  await press(',', { frame: 1, time: 0 });
  await press(' ', { playing: true });
  await page.clock.runFor(1000);
  await press('k', { playing: false, frame: 4 });
  assert.equal(await page.textContent('#frame'), 'Frame 4 / 6');
  await press('m', {});
  assert.equal(await page.getAttribute('#mute', 'aria-pressed'), 'true');
  await press('m', {});
  assert.equal(await page.getAttribute('#mute', 'aria-pressed'), 'false');
  // The seek bar: to 2.5 s.
  await page.evaluate(() => {
    const seek = document.getElementById('seek');
    seek.value = 2.5;
    seek.dispatchEvent(new Event('input', { bubbles: true }));
  });
  assert.deepEqual(await state(page), { frame: 5, time: 2.5, playing: false, ended: false });
  assert.equal(await page.textContent('#time'), '0:02.5 / 0:03.8');
  await page.click('#play');
  await page.clock.runFor(2000);
  assert.deepEqual(await state(page), { frame: 6, time: 57 / 15, playing: false, ended: true });
  await page.click('#replay');
  assert.deepEqual(await state(page), { frame: 1, time: 0, playing: true, ended: false });
  await page.clock.runFor(300);
  assert.deepEqual(await state(page), { frame: 3, time: 0.3, playing: true, ended: false }); // frame 2 is held 0
  await press('f', {});
  assert.equal(await page.evaluate(() => document.fullscreenElement && document.fullscreenElement.id), 'player');
  await page.context().close();
});

// The picture's box, the stage's and the first text row's, in CSS pixels.
const boxes = (page) => page.evaluate(() => {
  const rect = (element) => { const r = element.getBoundingClientRect(); return { left: r.left, top: r.top, width: r.width, height: r.height }; };
  return { picture: rect(document.getElementById('screen')), stage: rect(document.getElementById('stage')),
    controls: rect(document.getElementById('controls')), row: rect(document.querySelector('#text div')) };
});

test('both views: the largest whole scale that fits (smaller only when 1 does not), centred, the text over its cells', async () => {
  const page = await openPage(await browser.newContext(), makePage(frameText([15])));
  // [view, window, the view's part of the screen: left, top, width, height]
  const screen = [0, 0, 640, 480], box = [0, 176, 640, 128];
  const cases = [
    ['screen', [1000, 700], screen], ['screen', [1400, 1100], screen], ['screen', [2000, 1600], screen],
    ['screen', [500, 400], screen], ['box', [1280, 800], box], ['box', [1000, 700], box], ['box', [2600, 1000], box],
    ['box', [400, 300], box],
  ];
  for (const [view, [width, height], [left, top, w, h]] of cases) {
    const what = `${view} view in ${width}x${height}`;
    await page.setViewportSize({ width, height });
    if ((await page.evaluate(() => kestrumShow.view)) !== view) await page.keyboard.press('z');
    await page.waitForTimeout(100);
    const { picture, stage, row } = await boxes(page);
    const fit = Math.min(stage.width / w, stage.height / h);
    const scale = fit >= 1 ? Math.floor(fit) : fit;
    const slack = scale < 1 ? 1 : 0.5; // a fraction of a pixel is laid out to a whole one
    assert.ok(Math.abs(picture.width - w * scale) < slack && Math.abs(picture.height - h * scale) < slack,
      `${what}: ${picture.width}x${picture.height} at ${scale}`);
    assert.ok(Math.abs(picture.left + picture.width / 2 - (stage.left + stage.width / 2)) <= 1, `${what}: centred`);
    assert.ok(Math.abs(picture.top + picture.height / 2 - (stage.top + stage.height / 2)) <= 1, `${what}: centred`);
    if (scale >= 1) assert.ok(Number.isInteger(picture.left) && Number.isInteger(picture.top), `${what}: on whole pixels`);
    if (view === 'box' && width >= 1280 && height >= 800) assert.ok(scale >= 2, `${what}: at 2x or more`);
    // The first row ("frame 1", 7 cells) lies over its cells of the canvas.
    assert.ok(Math.abs(row.left - picture.left - (12 - left) * scale) < slack &&
      Math.abs(row.top - picture.top - (188 - top) * scale) < slack, `${what}: row over its cells`);
    assert.ok(Math.abs(row.width - 7 * 8 * scale) < 1, `${what}: row as wide as its cells (${row.width})`);
  }
  await page.context().close();
});

// Every control the page shows, with its box and its name as a screen reader
// gives it.
const visibleControls = (frame) => frame.evaluate(() => [...document.querySelectorAll('#controls button, #controls input, #controls select')]
  .filter((c) => c.getClientRects().length > 0)
  .map((c) => { const r = c.getBoundingClientRect(); return { id: c.id, left: r.left, top: r.top, right: r.right, bottom: r.bottom }; }));

test('small and embedded: at 320x240 and in frames of any size, the controls fit and never cover the picture', async () => {
  const file = makePage(frameText([15, 15, 15]), ringingTune);
  const host = path.join(work, 'host.html');
  const sizes = [[320, 240], [640, 360], [900, 200], [240, 600], [1280, 720]];
  fs.writeFileSync(host, sizes.map(([w, h]) => `<iframe src="${path.basename(file)}" width="${w}" height="${h}" style="border:0;display:block"></iframe>`).join('\n'));
  const context = await browser.newContext();
  const alone = await openPage(context, file);
  await alone.setViewportSize({ width: 320, height: 240 });
  await alone.waitForTimeout(100);
  const embedding = await context.newPage();
  await embedding.setViewportSize({ width: 1400, height: 2400 });
  await embedding.goto('file://' + host);
  const frames = embedding.frames().filter((f) => f !== embedding.mainFrame());
  assert.equal(frames.length, sizes.length);
  const places = [[alone, [320, 240]], ...frames.map((f, i) => [f, sizes[i]])];
  for (const [frame, [width, height]] of places) {
    const what = `${width}x${height}`;
    await frame.waitForFunction(() => document.documentElement.dataset.ready === 'true');
    const { picture, controls } = await boxes(frame);
    const why = JSON.stringify({ picture, controls });
    assert.ok(picture.width > 0 && picture.height > 0, `${what}: a picture`);
    assert.ok(picture.top >= -0.5 && picture.left >= -0.5 && picture.left + picture.width <= width + 0.5, `${what}: the picture within ${why}`);
    assert.ok(picture.top + picture.height <= controls.top + 0.5, `${what}: the controls below the picture`);
    assert.ok(controls.top + controls.height <= height + 0.5, `${what}: the controls within (${controls.top + controls.height})`);
    const shown = await visibleControls(frame);
    for (const id of ['seek', 'play', 'speed', 'mute', 'fullscreen', 'help', 'view', 'loop'])
      assert.ok(shown.some((c) => c.id === id), `${what}: ${id} shown`);
    for (const c of shown) assert.ok(c.left >= -0.5 && c.right <= width + 0.5 && c.bottom <= height + 0.5, `${what}: ${c.id} within`);
    // It plays from its own controls.
    await frame.click('#play');
    await frame.waitForFunction(() => kestrumShow.playing);
    await frame.click('#play');
  }
  await context.close();
});

// A page made with extra options, in a folder of its own named `folder`.
function makePageWith(options, frames, folder = `folder ${++pages}`) {
  const dir = path.join(work, folder);
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'frames.txt'), frames);
  const file = path.join(dir, 'page.html');
  execFileSync(PACK, ['--html', file, path.join(dir, 'frames.txt'), ...options], { stdio: ['ignore', 'pipe', 'pipe'] });
  return file;
}

test('percent keys, speed, the list of keys, and the loop; every key works without a mouse', async () => {
  const counts = Array(100).fill(3); // 200 ms a frame: 20 s
  const page = await openOnClock(makePage(frameText(counts)));
  for (const digit of [5, 0, 9, 3]) {
    await page.keyboard.press(String(digit));
    assert.deepEqual(await state(page), { frame: digit * 10 + 1, time: digit * 2, playing: false, ended: false }, `key ${digit}`);
  }
  // Speed: the timeline runs at the chosen rate, from 0.25x to 4x.
  const rates = [];
  await page.keyboard.press('0');
  for (const key of ['<', '<', '<', '<', '>', '>', '>', '>', '>', '>', '>', '>', '>', '>']) {
    await page.keyboard.press(key);
    rates.push(await page.evaluate(() => kestrumShow.rate));
  }
  assert.deepEqual(rates, [0.75, 0.5, 0.25, 0.25, 0.5, 0.75, 1, 1.25, 1.5, 2, 3, 4, 4, 4]);
  assert.equal(await page.inputValue('#speed'), '4');
  for (const [rate, key] of [[4, null], [2, '<'], [0.5, '<'], [1, '>']]) {
    while (key && (await page.evaluate(() => kestrumShow.rate)) !== rate) await page.keyboard.press(key);
    await page.keyboard.press('0');
    await page.keyboard.press('k');
    await page.clock.runFor(1000);
    await page.keyboard.press('k');
    assert.ok(Math.abs((await state(page)).time - rate) < 0.02, `at ${rate}x a second plays ${rate} s`);
  }
  await page.selectOption('#speed', '0.25');
  assert.equal(await page.evaluate(() => kestrumShow.rate), 0.25);
  await page.selectOption('#speed', '1');

  // ? opens the list of every key; Esc closes it, and focus comes back.
  await page.focus('#view');
  await page.keyboard.press('?');
  assert.equal(await page.isVisible('#keys'), true);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'keys-close');
  const listed = await page.textContent('#keys');
  for (const key of ['Space', 'k', ',', '.', '\u2190', '\u2192', 'Home', 'End', '0', '9', '<', '>', 'z', 'l', 'm', 'f', '?', 'Esc'])
    assert.ok(listed.includes(key), `the list names ${key}`);
  const before = (await state(page)).frame;
  await page.keyboard.press('5'); // keys wait while the list is open
  assert.equal((await state(page)).frame, before);
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#keys'), false);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'view');
  await page.click('#help');
  await page.click('#keys-close');
  assert.equal(await page.isVisible('#keys'), false);

  // The loop: l, the button, or #loop in a link. The show starts again.
  await page.keyboard.press('l');
  assert.equal(await page.getAttribute('#loop', 'aria-pressed'), 'true');
  await page.keyboard.press('9');
  await page.keyboard.press('k');
  await page.clock.runFor(2500);
  let now = await state(page);
  assert.ok(now.playing && !now.ended && Math.abs(now.time - 0.5) < 0.02, `looped: ${JSON.stringify(now)}`);
  assert.equal(now.frame, 3);
  await page.click('#loop');
  await page.clock.runFor(20000);
  now = await state(page);
  assert.ok(!now.playing && now.ended, 'without the loop the show ends');

  // Keyboard alone: Tab to the play button and press Enter.
  await page.keyboard.press('Home');
  await page.focus('#seek');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'play');
  await page.keyboard.press('Enter');
  assert.equal((await state(page)).playing, true);
  await page.context().close();

  const linked = await openOnClock(makePage(frameText(counts)), '#t=19.5&loop');
  assert.equal(await linked.evaluate(() => kestrumShow.looping), true);
  await linked.keyboard.press('k');
  await linked.clock.runFor(1000);
  assert.ok(Math.abs((await state(linked)).time - 0.5) < 0.02, '#loop looped');
  await linked.context().close();
});

test('title, poster, view and loop from the command line; names for every control', async () => {
  const counts = [15, 15, 15, 15];
  const cases = [
    // [options, folder, title, poster frame, view, loop]
    [[], 'Night Train', 'Night Train', 1, 'screen', false],
    [['--title', 'Caf\u00e9 <b>"&\' show', '--poster', '3', '--view', 'box', '--loop'], 'x', 'Caf\u00e9 <b>"&\' show', 3, 'box', true],
    [['--poster', '9', '--view', 'screen'], 'y', 'y', 4, 'screen', false],
  ];
  for (const [options, folder, title, poster, view, loop] of cases) {
    const file = makePageWith(options, frameText(counts), folder);
    const page = await openOnClock(file);
    const what = options.join(' ') || 'no options';
    assert.equal(await page.title(), title, what);
    assert.equal(await page.getAttribute('meta[property="og:title"]', 'content'), title, what);
    assert.equal(await page.textContent('#title'), title, what);
    assert.equal(await textOf(page), `frame ${poster}`, `${what}: the poster before play`);
    assert.deepEqual(await page.evaluate(() => [kestrumShow.view, kestrumShow.looping, kestrumShow.frame]), [view, loop, 1], what);
    assert.equal(await page.getAttribute('#view', 'aria-pressed'), String(view === 'box'));
    await page.keyboard.press('k');
    await page.clock.runFor(500);
    assert.equal(await textOf(page), 'frame 1', `${what}: play starts at the first frame`);
    // A link's view wins over the page's own.
    await page.evaluate(() => { location.hash = '#view=screen'; });
    await page.waitForFunction(() => kestrumShow.view === 'screen');
    await page.context().close();
  }

  // Every control has a name; the picture's rows are there to read, and
  // nothing announces them as they change.
  const page = await openPage(await browser.newContext(), makePage(frameText(counts)));
  const names = await page.evaluate(() => [...document.querySelectorAll('button, input, select')].map((c) =>
    [c.id, c.getAttribute('aria-label') || (c.labels && c.labels[0] && c.labels[0].textContent) || c.textContent.trim()]));
  for (const [id, name] of names) assert.ok(name && name.length > 0, `${id} has a name`);
  const tree = await page.locator('body').ariaSnapshot();
  assert.match(tree, /region "The show[^"]*"'?: frame 1/);
  for (const role of ['button "Play"', 'slider "Position in the show"', 'combobox "Speed"', 'button "Keys"', 'button "Mute"'])
    assert.ok(tree.includes(role), `${role} in the accessibility tree`);
  assert.equal(await page.evaluate(() => document.querySelectorAll('[aria-live]:not([aria-live="off"]) #text, #text[aria-live], #text [aria-live]').length), 0);
  await page.context().close();
});

test('audio that cannot be decoded: a notice, and the show plays silently', async () => {
  const good = fs.readFileSync(makePage(frameText([15, 15]), ringingTune), 'latin1');
  const broken = path.join(work, 'broken.html');
  fs.writeFileSync(broken, good.replace(/"ogg":"[^"]*"/, '"ogg":"AAAAAAAAAAAAAAAA"'), 'latin1');
  const page = await openPage(await browser.newContext(), broken);
  await page.waitForFunction(() => document.getElementById('notice').textContent !== '');
  assert.match(await page.textContent('#notice'), /audio could not be decoded/);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => kestrumShow.frame === 2);
  await page.context().close();
});

test('the demo page: at most 300 KB, the one in docs/ up to date, and no request beyond itself, from a file and from a web server', async () => {
  // In a folder of the same name as the demo's, which is the page's title.
  const folder = path.join(work, 'demo');
  fs.mkdirSync(folder);
  const file = path.join(folder, 'demo.html');
  execFileSync(PACK, ['--html', file, path.join(DEMO, 'frames.txt'), path.join(DEMO, 'tune.mid')], { stdio: 'ignore' });
  assert.ok(fs.statSync(file).size <= 300 * 1024, `the demo page is ${fs.statSync(file).size} bytes`);
  assert.ok(fs.readFileSync(file).equals(fs.readFileSync(path.join(DEMO, '..', 'docs', 'demo.html'))),
    'docs/demo.html is what kestrum-pack --html makes of the demo (make it again)');
  // The same page from the show's archive, read as the player reads it.
  const archive = path.join(folder, 'demo.dat');
  execFileSync(PACK, [path.join(DEMO, 'frames.txt'), path.join(DEMO, 'tune.mid'), '-o', archive], { stdio: 'ignore' });
  execFileSync(PACK, ['--html', path.join(folder, 'from-archive.html'), archive], { stdio: 'ignore' });
  assert.ok(fs.readFileSync(path.join(folder, 'from-archive.html')).equals(fs.readFileSync(file)), 'the page from the archive');
  const served = [];
  const server = http.createServer((request, response) => {
    served.push(request.url);
    if (request.url === '/show.html') {
      response.writeHead(200, { 'Content-Type': 'text/html' });
      response.end(fs.readFileSync(file));
    } else {
      response.writeHead(404);
      response.end();
    }
  });
  await new Promise((ready) => server.listen(0, '127.0.0.1', ready));
  const urls = ['file://' + file, `http://127.0.0.1:${server.address().port}/show.html`];
  for (const url of urls) {
    const page = await (await browser.newContext()).newPage();
    const requests = [];
    page.on('request', (request) => requests.push(request.url()));
    await page.goto(url);
    await page.waitForFunction(() => document.documentElement.dataset.ready === 'true' && kestrumShow.soundReady);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => kestrumShow.frame > 10);
    await page.keyboard.press('f');
    await page.keyboard.press('m');
    await page.waitForTimeout(200);
    assert.deepEqual(requests, [url], url);
    await page.context().close();
  }
  server.close();
  assert.deepEqual(served, ['/show.html'], 'the server saw the page alone (not even a favicon)');
});

test('a page that cannot be made leaves no file behind and says why in one line', async () => {
  const frames = path.join(work, 'failing.txt');
  fs.writeFileSync(frames, frameText([15]));
  const tune = path.join(work, 'failing.mid');
  fs.writeFileSync(tune, ringingTune);
  const folder = fs.mkdtempSync(path.join(work, 'out-'));
  const cases = [
    [['--soundfont', path.join(work, 'no-such.sf2'), '--html', path.join(folder, 'a.html'), frames, tune], /no-such\.sf2: No such file/],
    [['--html', path.join(folder, 'missing', 'b.html'), frames], /cannot write/],
  ];
  for (const [args, reason] of cases) {
    let failure;
    try {
      execFileSync(PACK, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    } catch (error) {
      failure = error;
    }
    assert.ok(failure, `${args.join(' ')} fails`);
    assert.equal(failure.status, 1);
    const errors = failure.stderr.toString().trim().split('\n');
    assert.equal(errors.length, 1, errors.join('\n'));
    assert.match(errors[0], reason);
    assert.deepEqual(fs.readdirSync(folder), [], 'no page and no part of one');
  }
});
