// The browser the page tests drive: Debian's chromium, headless, through
// playwright-core, with a fresh profile each time and nothing that phones home.
import { chromium } from 'playwright-core';
import path from 'node:path';

// Playwright gives the browser a fresh profile of its own in a new temporary
// folder and removes it afterwards. Each test takes a context of its own: the
// controlled clock is a context's.
export async function openBrowser() {
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run'],
  });
  return {
    newContext: () => browser.newContext({ viewport: { width: 1000, height: 700 } }),
    close: () => browser.close(),
  };
}
// Opens a page file and waits until its frames are unpacked and drawn.
export async function openPage(context, file, { hash = '', beforeLoad } = {}) {
  const page = await context.newPage();
  if (beforeLoad) await beforeLoad(page);
  await page.goto('file://' + path.resolve(file) + hash);
  await page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
  return page;
}

// The canvas's pixels as 0xRRGGBB numbers, row by row.
export async function canvasPixels(page) {
  const rgba = await page.evaluate(() => {
    const canvas = document.getElementById('screen');
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    return Array.from(data);
  });
  const pixels = new Uint32Array(rgba.length / 4);
  for (let i = 0; i < pixels.length; i++)
    pixels[i] = (rgba[4 * i] << 16) | (rgba[4 * i + 1] << 8) | rgba[4 * i + 2];
  return pixels;
}

// An element's pixels as the browser shows them (a screenshot, read back
// through a canvas of a blank page), as 0xRRGGBB numbers, row by row.
export async function shownPixels(page, selector) {
  const png = await page.locator(selector).screenshot();
  const reader = await page.context().newPage();
  const rgba = await reader.evaluate(async (base64) => {
    const image = new Image();
    image.src = 'data:image/png;base64,' + base64;
    await image.decode();
    const canvas = document.createElement('canvas');
    canvas.width = image.width;
    canvas.height = image.height;
    const context = canvas.getContext('2d');
    context.drawImage(image, 0, 0);
    return { width: image.width, data: Array.from(context.getImageData(0, 0, image.width, image.height).data) };
  }, png.toString('base64'));
  await reader.close();
  const pixels = new Uint32Array(rgba.data.length / 4);
  for (let i = 0; i < pixels.length; i++)
    pixels[i] = (rgba.data[4 * i] << 16) | (rgba.data[4 * i + 1] << 8) | rgba.data[4 * i + 2];
  return pixels;
}
