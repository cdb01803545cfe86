// client_index_browser.mjs: times a client index file in headless Chromium: how long it takes to open (to the load event
// and to the first frame after it), and how long a sort by each of a few columns and a filter
// take to reach the screen (the script's work, style, layout and the next frame); and, on Linux,
// how much the resident memory of the browser's processes grew by opening it.
//
// Usage: node bench/client_index_browser.mjs FILE [--runs N]
//
// Medians of N runs (default 3), each in a fresh browser context. Chromium as the browser test
// finds it ($CHROMIUM, else chromium on PATH); playwright-core from tests/browser/node_modules.

import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '..', 'tests', 'browser', 'package.json'));
const { chromium } = require('playwright-core');

const file = process.argv[2];
const runsAt = process.argv.indexOf('--runs');
const runs = runsAt > 0 ? Number(process.argv[runsAt + 1]) : 3;
if (!file) {
  console.error('usage: node bench/client_index_browser.mjs FILE [--runs N]');
  process.exit(2);
}

/// The Chromium to drive: $CHROMIUM, else "chromium" or "chromium-browser" on PATH.
function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser'])
    for (const dir of (process.env.PATH || '').split(path.delimiter))
      if (dir && fs.existsSync(path.join(dir, name))) return path.join(dir, name);
  console.error('client_index_browser: no chromium on PATH and CHROMIUM is unset');
  process.exit(2);
}

/// The resident memory, in MB, of process \p pid and all below it (Linux: from /proc).
function treeRssMB(pid) {
  const children = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(d));
    } catch {}
  }
  let kb = 0;
  const todo = [pid];
  while (todo.length) {
    const p = todo.pop();
    try {
      const m = /VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${p}/status`, 'utf8'));
      if (m) kb += Number(m[1]);
    } catch {}
    todo.push(...(children.get(p) || []));
  }
  return kb / 1024;
}

const args = ['--headless', '--disable-gpu', '--no-first-run'];
if (process.getuid?.() === 0) args.push('--no-sandbox');
const browser = await chromium.launch({ executablePath: findChromium(), headless: true, args });
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const open = [], frame = [], heap = [], rss = [], sorts = {}, filters = [];
const browserPid = process.pid; // the browser runs below this process
for (let run = 0; run < runs; ++run) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  await page.goto('about:blank');
  const rssBefore = browserPid && fs.existsSync('/proc/self/stat') ? treeRssMB(browserPid) : NaN;
  await page.goto(pathToFileURL(file).href, { waitUntil: 'load', timeout: 120000 });
  const t = await page.evaluate(
    () =>
      new Promise((done) =>
        requestAnimationFrame(() =>
          setTimeout(() => {
            const nav = performance.getEntriesByType('navigation')[0];
            done({ load: nav.loadEventEnd, frame: performance.now() });
          }, 0),
        ),
      ),
  );
  const metrics = Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
  rss.push(treeRssMB(browserPid) - rssBefore);
  open.push(t.load);
  frame.push(t.frame);
  heap.push(metrics.JSHeapUsedSize / 1048576);
  // Each heading by its text: Client, Hits, Client again (the reverse), First access.
  const timed = await page.evaluate(async () => {
    const nextFrame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const heads = [...document.querySelectorAll('#clients thead th')];
    const out = {};
    for (const [label, name] of [['Client', 'client'], ['Hits', 'hits'], ['Client', 'client again'], ['First access', 'first access']]) {
      const th = heads.find((h) => h.textContent.trim() === label);
      const target = th.querySelector('button') || th;
      const t0 = performance.now();
      target.click();
      await nextFrame();
      out[name] = performance.now() - t0;
    }
    const input = document.querySelector('input.filter');
    const t0 = performance.now();
    input.value = '1';
    input.dispatchEvent(new Event('input'));
    await nextFrame();
    out.filter = performance.now() - t0;
    return out;
  });
  for (const [k, v] of Object.entries(timed)) {
    if (k === 'filter') filters.push(v);
    else (sorts[k] ??= []).push(v);
  }
  await context.close();
}
await browser.close();
const ms = (x) => `${x.toFixed(0)} ms`;
console.log(`${file}: median of ${runs} runs`);
console.log(`  open: load event ${ms(median(open))}, first frame after it ${ms(median(frame))}, JS heap ${median(heap).toFixed(1)} MB, browser memory +${median(rss).toFixed(0)} MB`);
for (const [k, v] of Object.entries(sorts)) console.log(`  sort by ${k}: ${ms(median(v))}`);
console.log(`  filter "1": ${ms(median(filters))}`);
