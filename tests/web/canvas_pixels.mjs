// canvas_pixels.mjs PAGE#frame=N OUT.rgb ...: opens each page at its frame in
// headless chromium and writes the canvas's 640 x 480 pixels as RGB bytes.
// With view=box in the link (PAGE#frame=N&view=box), it writes instead the
// picture as the browser shows it in a 1280 x 800 window: the box view at
// twice its size, 1280 x 256.
import fs from 'node:fs';
import { openBrowser, openPage, canvasPixels, shownPixels } from './browser.mjs';

const args = process.argv.slice(2);
const browser = await openBrowser();
try {
  for (let i = 0; i + 1 < args.length; i += 2) {
    const [file, hash] = args[i].split('#');
    const page = await openPage(await browser.newContext(), file, { hash: '#' + hash });
    let pixels;
    if (hash.includes('view=box')) {
      await page.setViewportSize({ width: 1280, height: 800 });
      await page.waitForFunction(() => document.getElementById('screen').getBoundingClientRect().width === 1280);
      pixels = await shownPixels(page, '#screen');
    } else {
      pixels = await canvasPixels(page);
    }
    const rgb = Buffer.alloc(pixels.length * 3);
    pixels.forEach((p, j) => { rgb[3 * j] = p >> 16; rgb[3 * j + 1] = (p >> 8) & 255; rgb[3 * j + 2] = p & 255; });
    fs.writeFileSync(args[i + 1], rgb);
    await page.context().close();
  }
} finally {
  await browser.close();
}
