// browser_load.mjs: how long headless Chromium takes to load each kind of page of a report folder.
//
// Usage: node bench/browser_load.mjs REPORT_DIR [RUNS] [--trace]
//
// For index.html, every client index file (clients.html, clients-2.html, ...), the path page
// (PathBreakout0.html) and the first, a middle and the last part of the detailed report in the
// order of their links to the next part, and its largest part (or the single
// DetailedBreakout0.html of the old layout, with a limit of 180 s), prints the file's bytes, its
// elements once loaded and the median, lowest and highest of RUNS loads (default 5), each in a
// fresh browser context: from the navigation's start to the load event, and to the first paint
// after it (two animation frames). With --trace, also the time the last load of each page spent
// in style, layout, script and parsing, from Chromium's performance counters. Chromium as the
// browser test finds it ($CHROMIUM, else chromium on PATH); playwright-core from
// tests/browser/node_modules.
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { partsInOrder } from '../tests/browser/report_parts.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '..', 'tests', 'browser', 'package.json'));
const { chromium } = require('playwright-core');

const argv = process.argv.slice(2);
const trace = argv.includes('--trace');
const [dir, runsArg] = argv.filter((a) => a !== '--trace');
if (!dir) {
  console.error('usage: node bench/browser_load.mjs REPORT_DIR [RUNS] [--trace]');
  process.exit(2);
}
const runs = Number(runsArg || 5);
const exe = process.env.CHROMIUM || '/usr/bin/chromium';

const files = [{ f: 'index.html', kind: 'index' }];
const clientFiles = fs
  .readdirSync(dir)
  .filter((f) => /^clients-\d+\.html$/.test(f))
  .sort((a, b) => parseInt(a.slice(8), 10) - parseInt(b.slice(8), 10));
for (const f of ['clients.html', ...clientFiles]) files.push({ f, kind: 'client index' });
files.push({ f: 'PathBreakout0.html', kind: 'path page' });
const partsDir = path.join(dir, 'DetailedBreakout0');
if (fs.existsSync(partsDir)) {
  const parts = partsInOrder(partsDir);
  let largest = parts[0];
  for (const p of parts) if (fs.statSync(path.join(partsDir, p)).size > fs.statSync(path.join(partsDir, largest)).size) largest = p;
  const picks = [
    [parts[0], 'first part'],
    [parts[Math.floor(parts.length / 2)], 'middle part'],
    [parts[parts.length - 1], 'last part'],
    [largest, 'largest part'],
  ];
  const taken = new Set();
  for (const [p, kind] of picks) {
    if (!p || taken.has(p)) continue;
    taken.add(p);
    files.push({ f: path.join('DetailedBreakout0', p), kind: `${kind} of ${parts.length}` });
  }
} else if (fs.existsSync(path.join(dir, 'DetailedBreakout0.html'))) {
  files.push({ f: 'DetailedBreakout0.html', kind: 'detailed page' });
}

const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking'];
if (process.getuid?.() === 0) args.push('--no-sandbox');
const browser = await chromium.launch({ executablePath: exe, headless: true, args });
const sorted = (v) => [...v].sort((a, b) => a - b);
const median = (v) => sorted(v)[Math.floor((v.length - 1) / 2)];
const range = (v) => `${sorted(v)[0]}-${sorted(v)[v.length - 1]}`;
try {
  for (const { f, kind } of files) {
    const file = path.join(dir, f);
    if (!fs.existsSync(file)) continue;
    const loads = [];
    const paints = [];
    let error = '';
    let elements = 0;
    let counters = null;
    for (let i = 0; i < runs; ++i) {
      const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
      const page = await context.newPage();
      page.on('console', (m) => {
        if (m.type() === 'error') error = m.text();
      });
      const cdp = trace && i === runs - 1 ? await context.newCDPSession(page) : null;
      if (cdp) await cdp.send('Performance.enable');
      try {
        const t0 = Date.now();
        await page.goto(pathToFileURL(file).href, { waitUntil: 'load', timeout: 180000 });
        loads.push(Date.now() - t0);
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        paints.push(Date.now() - t0);
        elements = await page.evaluate(() => document.getElementsByTagName('*').length);
        if (cdp) {
          const m = Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((x) => [x.name, x.value]));
          const ms = (s) => Math.round((m[s] || 0) * 1000);
          counters = `style ${ms('RecalcStyleDuration')} ms, layout ${ms('LayoutDuration')} ms, script ${ms('ScriptDuration')} ms, task ${ms('TaskDuration')} ms`;
        }
      } catch (e) {
        loads.push(Infinity);
        paints.push(Infinity);
        error = e.message.split('\n')[0];
      } finally {
        await context.close();
      }
      if (!Number.isFinite(loads[loads.length - 1])) break;
    }
    console.log(
      `${f}\t${kind}\t${fs.statSync(file).size} bytes\t${elements} elements\tload ${median(loads)} ms (${range(loads)})` +
        `\tpainted ${median(paints)} ms (${range(paints)})${counters ? `\t${counters}` : ''}${error ? `\t(${error})` : ''}`,
    );
  }
} finally {
  await browser.close();
}
