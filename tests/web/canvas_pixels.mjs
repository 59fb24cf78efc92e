// canvas_pixels.mjs PAGE#frame=N OUT.rgb ...: opens each page at its frame in
// headless chromium and writes the canvas's 640 x 480 pixels as RGB bytes.
import fs from 'node:fs';
import { openBrowser, openPage, canvasPixels } from './browser.mjs';

const args = process.argv.slice(2);
const browser = await openBrowser();
try {
  for (let i = 0; i + 1 < args.length; i += 2) {
    const [file, frame] = args[i].split('#');
    const page = await openPage(await browser.newContext(), file, { hash: '#' + frame });
    const pixels = await canvasPixels(page);
    const rgb = Buffer.alloc(pixels.length * 3);
    pixels.forEach((p, j) => { rgb[3 * j] = p >> 16; rgb[3 * j + 1] = (p >> 8) & 255; rgb[3 * j + 2] = p & 255; });
    fs.writeFileSync(args[i + 1], rgb);
    await page.context().close();
  }
} finally {
  await browser.close();
}
