// page-bench.mjs PAGE RUNS SEEKS: in headless chromium, how long the page
// takes from the start of its load to its first frame drawn, and to the
// whole show unpacked (RUNS fresh loads), and how long a seek takes to anywhere in it (SEEKS seeks with the
// position bar, each timed to the end of its work and to the next frame the
// browser draws). Prints the numbers as JSON.
import { openBrowser } from '../tests/web/browser.mjs';

const [file, runs, seeks] = [process.argv[2], Number(process.argv[3] || 5), Number(process.argv[4] || 200)];
const browser = await openBrowser();
const result = { firstFrame: [], ready: [], seekWork: [], seekDrawn: [] };
try {
  for (let run = 0; run < runs; run++) {
    const page = await (await browser.newContext()).newPage();
    // The moment the page marks itself ready: its first frame is drawn.
    await page.addInitScript(() => {
      new MutationObserver((_, observer) => {
        const marks = document.documentElement ? document.documentElement.dataset : {};
        if (marks.poster === 'drawn' && window.firstFrameAt === undefined) window.firstFrameAt = performance.now();
        if (marks.ready === 'true') {
          window.readyAt = performance.now();
          observer.disconnect();
        }
      }).observe(document, { attributes: true, subtree: true, childList: true });
    });
    await page.goto('file://' + file);
    await page.waitForFunction(() => window.readyAt !== undefined, null, { timeout: 120000 });
    result.firstFrame.push(await page.evaluate(() => window.firstFrameAt));
    result.ready.push(await page.evaluate(() => window.readyAt));
    if (run === runs - 1) {
      const times = await page.evaluate(async (count) => {
        const seek = document.getElementById('seek');
        const work = [], drawn = [];
        let seed = 7;
        for (let i = 0; i < count; i++) {
          seed = (seed * 1103515245 + 12345) % 2147483648;
          const t = (seed / 2147483648) * kestrumShow.showSeconds;
          const start = performance.now();
          seek.value = t;
          seek.dispatchEvent(new Event('input', { bubbles: true }));
          work.push(performance.now() - start);
          await new Promise((done) => requestAnimationFrame(() => done()));
          drawn.push(performance.now() - start);
        }
        return { work, drawn };
      }, seeks);
      result.seekWork = times.work;
      result.seekDrawn = times.drawn;
    }
    await page.context().close();
  }
} finally {
  await browser.close();
}
console.log(JSON.stringify(result));
