// Remakes the README's pictures from examples/access.log: doc/overview.png (the report folder's
// index) and doc/outline.png (one client's outline in the detailed report).
//
// Usage: node tools/screenshots.mjs [BREAKOUT] [CLIENT]
//   BREAKOUT  the breakout program (default: build/breakout beside this folder)
//   CLIENT    the client whose outline is shown (default: 141.165.179.135)
//
// Needs playwright-core (`.ci/browser-deps --install`) and Chromium: the one named by CHROMIUM,
// else chromium on PATH. The report is written to a temporary folder, removed afterwards.

import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const source = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const breakout = path.resolve(process.argv[2] ?? path.join(source, 'build', 'breakout'));
const client = process.argv[3] ?? '141.165.179.135';
const require = createRequire(path.join(source, 'tests', 'browser', 'package.json'));
const { chromium } = require('playwright-core');

// The Chromium to drive: $CHROMIUM, else "chromium" or "chromium-browser" on PATH, as the
// browser test finds it.
function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser'])
    for (const dir of (process.env.PATH ?? '').split(path.delimiter))
      if (dir && fs.existsSync(path.join(dir, name))) return path.join(dir, name);
  throw new Error('no chromium on PATH (set CHROMIUM)');
}

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'breakout-shots-'));
const out = path.join(tmp, 'report');
try {
  // Run in the source folder, so that the report names the input as examples/access.log.
  const run = spawnSync(breakout, ['-q', '-o', out, path.join('examples', 'access.log')],
    { cwd: source, stdio: ['ignore', 'ignore', 'inherit'] });
  if (run.status !== 0) throw new Error(`${breakout} exited with ${run.status ?? run.signal}`);

  const browser = await chromium.launch({ executablePath: findChromium() });
  try {
    const page = await browser.newPage({ viewport: { width: 900, height: 1010 } });
    await page.goto(pathToFileURL(path.join(out, 'index.html')).href);
    await page.screenshot({ path: path.join(source, 'doc', 'overview.png') });

    // The client index links each client to the part of the detailed report that holds it.
    await page.goto(pathToFileURL(path.join(out, 'clients.html')).href);
    const link = page.locator('a[href*="DetailedBreakout"]', { hasText: client }).first();
    await page.goto(new URL(await link.getAttribute('href'), page.url()).href);
    // The client's table, with a margin of the page's white around it.
    const table = page.locator('table', { has: page.locator(`a[name="${client}"]`) });
    await table.evaluate((t) => {
      const frame = document.createElement('div');
      frame.style.cssText = 'display: inline-block; padding: 10px 14px';
      t.replaceWith(frame);
      frame.append(t);
    });
    await table.locator('xpath=..').screenshot({ path: path.join(source, 'doc', 'outline.png') });
  } finally {
    await browser.close();
  }
} finally {
  fs.rmSync(tmp, { recursive: true, force: true });
}
