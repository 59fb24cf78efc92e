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

test('frames change at their starts on the timeline, holds of 0 and less taking no time', async () => {
  // count lines: 0, empty, -5 and 00 take no time; the last frame holds 1.
  const counts = [3, 0, '', 4, -5, 1, 15, '00', 2, 1];
  const page = await openOnClock(makePage(frameText(counts)));
  assert.equal(await textOf(page), 'frame 1');
  await page.keyboard.press('Enter'); // the first key starts the show
  const started = await clockNow(page);

  // Expected: the last frame started by each moment, in fifteenths.
  const holds = counts.map((c) => Math.max(0, Number(c) || 0));
  const starts = holds.map((_, k) => holds.slice(0, k).reduce((a, b) => a + b, 0));
  const total = holds.reduce((a, b) => a + b, 0);
  const visible = starts.map((s, k) => ({ k, s })).filter(({ k, s }) => k + 1 === starts.length || starts[k + 1] > s);
  let before = 'frame 1';
  for (const { k, s } of visible) {
    const ms = (s * 1000) / 15;
    if (k > 0) {
      await runTo(page, Math.floor(started + ms - 1));
      assert.equal(await textOf(page), before, `frame ${k + 1} is not on show yet 1 ms before ${ms} ms`);
    }
    await runTo(page, Math.ceil(started + ms + frameAnimation));
    assert.equal(await textOf(page), `frame ${k + 1}`, `frame ${k + 1} on show after ${ms} ms`);
    before = `frame ${k + 1}`;
  }
  // After the last hold the show has ended; the last picture stays.
  await runTo(page, Math.ceil(started + (total * 1000) / 15 + frameAnimation));
  assert.deepEqual(await state(page), { frame: counts.length, time: total / 15, playing: false, ended: true });
  assert.equal(await textOf(page), `frame ${counts.length}`);
  assert.equal(await page.textContent('#play'), 'Play again');
  await page.context().close();
});

test('a long show does not drift: hours in, a frame starts on its own fifteenth', async () => {
  const counts = Array.from({ length: 3000 }, (_, k) => 1 + ((k * 37) % 99));
  const page = await openOnClock(makePage(frameText(counts)));
  await page.keyboard.press('Enter');
  const started = await clockNow(page);
  const last = counts.length - 1;
  const ms = (counts.slice(0, last).reduce((a, b) => a + b, 0) * 1000) / 15;
  assert.ok(ms > 2 * 3600 * 1000, 'the show lasts hours');
  await page.clock.fastForward(Math.floor(started + ms - 100) - (await clockNow(page)));
  await runTo(page, Math.floor(started + ms - 1));
  assert.equal(await textOf(page), `frame ${last}`);
  await runTo(page, Math.ceil(started + ms + frameAnimation));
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
            const position = (current.offset + heard - current.when) % L;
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

test('the tune stays in sync at every frame start through play, seek, pause and replay', async (t) => {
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

test('the picture is drawn at the largest whole scale that fits, its text laid over it', async () => {
  const page = await openPage(await browser.newContext(), makePage(frameText([15])));
  for (const [width, height, scale] of [[1000, 700, 1], [1400, 1100, 2], [2000, 1600, 3], [500, 400, 1]]) {
    await page.setViewportSize({ width, height });
    await page.waitForFunction((w) => document.getElementById('screen').getBoundingClientRect().width === w, 640 * scale);
    const box = await page.evaluate(() => {
      const r = document.getElementById('screen').getBoundingClientRect();
      const stage = document.getElementById('stage').getBoundingClientRect();
      const row = document.querySelector('#text div').getBoundingClientRect();
      return { w: r.width, h: r.height, centre: r.left + r.width / 2 - (stage.left + stage.width / 2),
        rowLeft: row.left - r.left, rowTop: row.top - r.top, rowWidth: row.width };
    });
    assert.equal(box.w, 640 * scale, `${width}x${height}`);
    assert.equal(box.h, 480 * scale);
    if (width >= 640) assert.ok(Math.abs(box.centre) <= 0.5, 'centred');
    // The first row ("frame 1", 7 cells) lies over its cells of the canvas.
    assert.ok(Math.abs(box.rowLeft - 12 * scale) < 0.5 && Math.abs(box.rowTop - 188 * scale) < 0.5, 'row over its cells');
    assert.ok(Math.abs(box.rowWidth - 7 * 8 * scale) < 1, `row as wide as its cells (${box.rowWidth})`);
  }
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
  const file = makePage(fs.readFileSync(path.join(DEMO, 'frames.txt')), fs.readFileSync(path.join(DEMO, 'tune.mid')));
  assert.ok(fs.statSync(file).size <= 300 * 1024, `the demo page is ${fs.statSync(file).size} bytes`);
  assert.ok(fs.readFileSync(file).equals(fs.readFileSync(path.join(DEMO, '..', 'docs', 'demo.html'))),
    'docs/demo.html is what kestrum-pack --html makes of the demo (make it again)');
  // The same page from the show's archive, read as the player reads it.
  const archive = path.join(work, 'demo.dat');
  execFileSync(PACK, [path.join(DEMO, 'frames.txt'), path.join(DEMO, 'tune.mid'), '-o', archive], { stdio: 'ignore' });
  execFileSync(PACK, ['--html', path.join(work, 'from-archive.html'), archive], { stdio: 'ignore' });
  assert.ok(fs.readFileSync(path.join(work, 'from-archive.html')).equals(fs.readFileSync(file)), 'the page from the archive');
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
    [['--soundfont', path.join(work, 'no-such.sf2'), '--html', path.join(folder, 'a.html'), frames, tune], /SoundFont/],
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
