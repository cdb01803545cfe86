// browser_load.mjs: how long headless Chromium takes to load the files of a report folder.
//
// Usage: node bench/browser_load.mjs REPORT_DIR [RUNS]
//
// For index.html, the first client index file and the first, a middle and the last part of the
// detailed report (when there are parts; else the single DetailedBreakout0.html of the old
// layout, with a limit of 180 s), prints the file's bytes and the median of RUNS loads (default
// 5), each in a fresh browser context: from the navigation's start to the load event, and to the
// first paint after it (two animation frames). Chromium as the browser test finds it ($CHROMIUM,
// else chromium on PATH); playwright-core from tests/browser/node_modules.
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '..', 'tests', 'browser', 'package.json'));
const { chromium } = require('playwright-core');

const [dir, runsArg] = process.argv.slice(2);
if (!dir) {
  console.error('usage: node bench/browser_load.mjs REPORT_DIR [RUNS]');
  process.exit(2);
}
const runs = Number(runsArg || 5);
const exe = process.env.CHROMIUM || '/usr/bin/chromium';

const files = ['index.html', 'clients.html'];
const partsDir = path.join(dir, 'DetailedBreakout0');
if (fs.existsSync(partsDir)) {
  const parts = fs.readdirSync(partsDir).filter((f) => /^part-[0-9a-fx-]+\.html$/.test(f)).sort();
  for (const p of [parts[0], parts[Math.floor(parts.length / 2)], parts[parts.length - 1]]) files.push(path.join('DetailedBreakout0', p));
} else if (fs.existsSync(path.join(dir, 'DetailedBreakout0.html'))) {
  files.push('DetailedBreakout0.html');
}

const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking'];
if (process.getuid?.() === 0) args.push('--no-sandbox');
const browser = await chromium.launch({ executablePath: exe, headless: true, args });
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor((v.length - 1) / 2)];
try {
  for (const f of files) {
    const file = path.join(dir, f);
    if (!fs.existsSync(file)) continue;
    const loads = [];
    const paints = [];
    let error = '';
    for (let i = 0; i < runs; ++i) {
      const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
      const page = await context.newPage();
      page.on('console', (m) => {
        if (m.type() === 'error') error = m.text();
      });
      try {
        const t0 = Date.now();
        await page.goto(pathToFileURL(file).href, { waitUntil: 'load', timeout: 180000 });
        loads.push(Date.now() - t0);
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        paints.push(Date.now() - t0);
      } catch (e) {
        loads.push(Infinity);
        paints.push(Infinity);
        error = e.message.split('\n')[0];
      } finally {
        await context.close();
      }
      if (!Number.isFinite(loads[loads.length - 1])) break;
    }
    console.log(`${f}\t${fs.statSync(file).size} bytes\tload ${median(loads)} ms\tpainted ${median(paints)} ms${error ? `\t(${error})` : ''}`);
  }
} finally {
  await browser.close();
}
