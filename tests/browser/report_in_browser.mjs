// Writes breakout reports for a few logs and opens every written page in headless Chromium, checking images, console, rows, index links, that no logged markup runs, the colour schemes and, with axe-core, that index.html and clients.html have no critical or serious accessibility finding (the path page's and a part's findings are printed as notes); then, on a generated log of 10^6 lines, every kind of page with its load time, a click from the client index to a client's listing, the client index's sorting and filtering by keyboard and through the address, the chart's bars, the colour schemes and the accessibility of index.html and clients.html.
//
// Usage:
//   node report_in_browser.mjs --breakout EXE --source DIR [--module LIB] [--data DIR]
//                              [--loggen EXE] [--keep]
//
//   --breakout EXE  the breakout program to run
//   --source DIR    the source folder (examples/access.log and tests/browser/hostile.log are read)
//   --module LIB    the report module handed to breakout with --module (default: breakout's own)
//   --data DIR      the shared data folder; its apache_logs is checked too when it is there
//   --loggen EXE    the log generator: with it, the report of 10^6 generated lines is checked
//   --keep          keep the report folders even when every check passed
//
// Chromium is the one named by the CHROMIUM environment variable, else "chromium" (or
// "chromium-browser") on PATH. Exit status: 0 when every check passed, 1 when one failed,
// 2 for bad usage, 77 (skipped) only when Chromium, playwright-core or axe-core is not installed.

import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { partsInOrder } from './report_parts.mjs';

const SKIP = 77;

// The texts that the hostile log's payloads must show as text (escaped, not dropped). Each page
// splits URLs differently, so only fragments that every mode keeps whole are listed.
const HOSTILE_PATH_TEXTS = [
  '<img src=x onerror="window.__pwned=1">',
  "'><svg onload=window.__pwned=1>",
  '" onmouseover="window.__pwned=1',
  'javascript:window.__pwned=1',
  'a?x=1&y="2"&z=\'3\'',
  'café',
];
const HOSTILE_DETAILED_TEXTS = [
  '"><img/src=x/onerror=window.__pwned=1>',
  '<script>window.__pwned=1</script>',
  "x'/onmouseover='window.__pwned=1'",
  'a&b.example',
  "'><svg onload=window.__pwned=1>",
  '&#106;avascript:window.__pwned=1',
  'http://ref.example/" onmouseover="window.__pwned=1" x="',
  'café',
];

// How many links and images beyond the payload-carrying ones are hovered and clicked per page.
const SAMPLED_ELEMENTS = 6;

function usage(message) {
  console.error(`report_in_browser: ${message}`);
  console.error('usage: node report_in_browser.mjs --breakout EXE --source DIR [--module LIB] [--data DIR] [--loggen EXE] [--keep]');
  process.exit(2);
}

function parseArgs(argv) {
  const opts = { keep: false };
  for (let i = 0; i < argv.length; ++i) {
    const a = argv[i];
    const value = () => (i + 1 < argv.length ? argv[++i] : usage(`${a} needs a value`));
    if (a === '--breakout') opts.breakout = value();
    else if (a === '--source') opts.source = value();
    else if (a === '--module') opts.module = value();
    else if (a === '--data') opts.data = value();
    else if (a === '--loggen') opts.loggen = value();
    else if (a === '--keep') opts.keep = true;
    else usage(`unknown argument ${a}`);
  }
  if (!opts.breakout) usage('--breakout is required');
  if (!opts.source) usage('--source is required');
  return opts;
}

function isExecutable(file) {
  try {
    fs.accessSync(file, fs.constants.X_OK);
    return fs.statSync(file).isFile();
  } catch {
    return false;
  }
}

/// The Chromium to drive: $CHROMIUM when set (it must then be runnable), else the first of
/// "chromium" and "chromium-browser" on PATH; null when none is installed.
function findChromium() {
  const fromEnv = process.env.CHROMIUM;
  if (fromEnv) {
    if (!isExecutable(fromEnv)) {
      console.error(`report_in_browser: CHROMIUM=${fromEnv} is not an executable file`);
      process.exit(1);
    }
    return fromEnv;
  }
  for (const name of ['chromium', 'chromium-browser']) {
    for (const dir of (process.env.PATH || '').split(path.delimiter)) {
      if (dir && isExecutable(path.join(dir, name))) return path.join(dir, name);
    }
  }
  return null;
}

/// playwright-core from this folder's node_modules, or null when it is not installed.
function loadPlaywright() {
  const require = createRequire(import.meta.url);
  try {
    require.resolve('playwright-core');
  } catch {
    return null;
  }
  return require('playwright-core');
}

/// The source of axe-core's script from this folder's node_modules, or null when it is not
/// installed.
function loadAxe() {
  const require = createRequire(import.meta.url);
  try {
    return fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
  } catch {
    return null;
  }
}

/// The impacts of an accessibility finding that fail the host's pages.
const BLOCKING_IMPACTS = new Set(['critical', 'serious']);

/// Runs axe-core (\p axeSource) on \p file under the light and the dark colour scheme. Returns
/// the findings as lines "scheme impact rule-id: help (N elements) first elements", those of
/// impact critical or serious in \p blocking and the others in \p other.
async function axeFindings(browser, axeSource, file) {
  const blocking = [];
  const other = [];
  for (const colorScheme of ['light', 'dark']) {
    const context = await browser.newContext({ colorScheme, viewport: { width: 1280, height: 900 } });
    try {
      const page = await context.newPage();
      await page.goto(pathToFileURL(file).href, { waitUntil: 'load', timeout: 120000 });
      await page.addScriptTag({ content: axeSource });
      const violations = await page.evaluate(async () => (await window.axe.run(document, { resultTypes: ['violations'] })).violations);
      for (const v of violations) {
        const nodes = v.nodes.slice(0, 3).map((n) => `${n.target.join(' ')} ${n.html.slice(0, 120)}`).join(' | ');
        const line = `${colorScheme} ${v.impact} ${v.id}: ${v.help} (${v.nodes.length} elements) ${nodes}`;
        (BLOCKING_IMPACTS.has(v.impact) ? blocking : other).push(line);
      }
    } catch (e) {
      blocking.push(`${colorScheme}: axe-core could not check the page: ${e.message.split('\n')[0]}`);
    } finally {
      await context.close();
    }
  }
  return { blocking, other };
}

/// The accessibility of the pages \p files of report folder \p outDir, printed under \p label:
/// on the host's pages (\p mustPass true) a finding of impact critical or serious fails, on the
/// others (pages whose listing a module writes) every finding is only noted. Returns the number
/// of failures.
async function checkAccessibility(browser, axeSource, outDir, label, files, mustPass) {
  let failed = 0;
  for (const f of files) {
    const { blocking, other } = await axeFindings(browser, axeSource, path.join(outDir, f));
    if (mustPass) {
      for (const m of blocking) console.log(`FAIL ${label}/${f}: accessibility: ${m}`);
      failed += blocking.length;
      if (blocking.length === 0) console.log(`ok   ${label}/${f}: no critical or serious accessibility finding, light and dark`);
    } else if (blocking.length === 0) {
      console.log(`ok   ${label}/${f}: no critical or serious accessibility finding, light and dark`);
    }
    for (const m of mustPass ? other : [...blocking, ...other]) console.log(`note ${label}/${f}: accessibility: ${m}`);
  }
  return failed;
}

/// The number of lines in a file (a last line without a newline counts too).
function countLines(file) {
  const data = fs.readFileSync(file);
  let n = 0;
  for (const byte of data) if (byte === 0x0a) ++n;
  if (data.length > 0 && data[data.length - 1] !== 0x0a) ++n;
  return n;
}

/// Runs breakout into a fresh folder; returns the folder, or throws with breakout's output.
function runBreakout(opts, log, outDir, settings) {
  const args = ['-q', '-o', outDir];
  if (opts.module) args.push('--module', opts.module);
  for (const s of settings) args.push('-s', s);
  args.push(log);
  const r = spawnSync(opts.breakout, args, { encoding: 'utf8', maxBuffer: 64 << 20 });
  if (r.error) throw new Error(`cannot run ${opts.breakout}: ${r.error.message}`);
  if (r.status !== 0) {
    throw new Error(`${opts.breakout} ${args.join(' ')} exited with ${r.status ?? r.signal}\n${r.stderr}`);
  }
  return outDir;
}

/// Opens one written file in a fresh browser context and returns the list of failures found.
/// Checks: no console error, page error, failed request or dialog; a complete UTF-8 standards
/// document; every image loaded; no script element (a client index file holds exactly one, the
/// host's own inline sorting script), no "on..." attribute and no link to a script scheme; window.__pwned unset after load and after hovering and clicking links and
/// images; for the path page, as many table rows in the DOM as "<tr>" tags in the file; the
/// texts of mustShow on the page; an html lang attribute, one h1 and one main landmark; for
/// index.html, links that reach files inside the folder.
async function checkFile(browser, file, { isPathPage, isIndex, isClientIndex, mustShow, reportDir }) {
  const failures = [];
  const fail = (m) => failures.push(m);
  const context = await browser.newContext();
  const page = await context.newPage();
  page.on('console', (msg) => {
    if (msg.type() === 'error') fail(`console error: ${msg.text()}`);
  });
  page.on('pageerror', (err) => fail(`page error: ${err.message}`));
  page.on('requestfailed', (req) => fail(`request failed: ${req.url()} (${req.failure()?.errorText})`));
  page.on('dialog', (dialog) => {
    fail(`a ${dialog.type()} dialog opened: ${dialog.message()}`);
    dialog.dismiss().catch(() => {});
  });

  const url = pathToFileURL(file).href;
  let facts = null;
  let touched = 0;
  let loadMs = null;
  try {
    const started = Date.now();
    await page.goto(url, { waitUntil: 'load', timeout: 120000 });
    loadMs = Date.now() - started;

    facts = await page.evaluate(() => {
      const snippet = (el) => el.outerHTML.slice(0, 160);
      const unsafeScheme = (a) => {
        const raw = (a.getAttribute('href') || '').trim().toLowerCase();
        return raw.startsWith('javascript:') || ['javascript:', 'data:', 'vbscript:'].includes(a.protocol);
      };
      const withHandlers = [];
      for (const el of document.querySelectorAll('*')) {
        if ([...el.attributes].some((at) => at.name.toLowerCase().startsWith('on'))) withHandlers.push(snippet(el));
      }
      return {
        doctype: document.doctype ? document.doctype.name : null,
        compatMode: document.compatMode,
        charset: document.characterSet,
        title: document.title,
        lang: document.documentElement.lang,
        h1: [...document.querySelectorAll('h1')].map((h) => h.textContent.trim()),
        mains: document.querySelectorAll('main').length,
        pwned: typeof window.__pwned,
        rows: document.querySelectorAll('tr').length,
        images: document.images.length,
        brokenImages: [...document.images]
          .filter((img) => !(img.complete && img.naturalWidth > 0))
          .map((img) => img.getAttribute('src')),
        scripts: [...document.querySelectorAll('script')].map((s) => ({
          snippet: snippet(s),
          src: s.getAttribute('src'),
          sorts: s.textContent.includes("querySelectorAll('table.sortable')"),
        })),
        withHandlers,
        unsafeLinks: [...document.querySelectorAll('a[href]')].filter(unsafeScheme).map(snippet),
        text: document.body ? document.body.textContent : '',
      };
    });

    if (facts.doctype !== 'html' || facts.compatMode !== 'CSS1Compat') {
      fail(`not a standards-mode HTML document (doctype ${facts.doctype}, ${facts.compatMode})`);
    }
    if (facts.charset !== 'UTF-8') fail(`read as ${facts.charset}, not UTF-8`);
    if (!facts.title.trim()) fail('the document has no title');
    if (!facts.lang) fail('the html element has no lang attribute');
    if (facts.h1.length !== 1 || !facts.h1[0]) fail(`${facts.h1.length} h1 headings, not one with a text`);
    if (facts.mains !== 1) fail(`${facts.mains} main landmarks, not one`);
    if (facts.pwned !== 'undefined') fail('window.__pwned is set right after load: a payload ran');
    for (const src of facts.brokenImages.slice(0, 5)) fail(`image did not load: ${src}`);
    if (facts.brokenImages.length > 5) fail(`... and ${facts.brokenImages.length - 5} more images did not load`);
    const ownScript = (s) => isClientIndex && s.src === null && s.sorts;
    if (isClientIndex && facts.scripts.length !== 1) fail(`${facts.scripts.length} script elements, not the one sorting script`);
    for (const s of facts.scripts.filter((x) => !ownScript(x)).slice(0, 5)) fail(`script element on the page: ${s.snippet}`);
    for (const s of facts.withHandlers.slice(0, 5)) fail(`element with an event handler attribute: ${s}`);
    if (facts.withHandlers.length > 5) fail(`... and ${facts.withHandlers.length - 5} more elements with handlers`);
    for (const s of facts.unsafeLinks.slice(0, 5)) fail(`link to a script or data URL: ${s}`);

    if (isPathPage) {
      const html = fs.readFileSync(file, 'utf8');
      const written = (html.match(/<tr[\s>]/gi) || []).length;
      if (written !== facts.rows) fail(`the file holds ${written} <tr> tags but the browser shows ${facts.rows} rows`);
      if (written < 2) fail(`the path report wrote only ${written} rows`);
    }
    for (const t of mustShow) {
      if (!facts.text.includes(t)) fail(`the page does not show the logged text ${JSON.stringify(t)}`);
    }

    // Following a link would replace the page under test, so ordinary clicks are stopped before
    // their default action (handlers on the element still run). Links with a script scheme are
    // let through: there must be none, and any that exists must not run.
    await page.evaluate(() => {
      document.addEventListener(
        'click',
        (e) => {
          const a = e.target instanceof Element ? e.target.closest('a') : null;
          const raw = a ? (a.getAttribute('href') || '').trim().toLowerCase() : '';
          if (!(a && (raw.startsWith('javascript:') || a.protocol === 'javascript:'))) e.preventDefault();
        },
        true,
      );
    });
    const jsCount = await page.evaluate(() => {
      let n = 0;
      for (const a of document.querySelectorAll('a[href]')) {
        const raw = (a.getAttribute('href') || '').trim().toLowerCase();
        if (raw.startsWith('javascript:') || a.protocol === 'javascript:') a.setAttribute('data-js-link', String(n++));
      }
      return n;
    });
    let jsClicked = 0;
    for (let i = 0; i < jsCount; ++i) {
      const a = await page.$(`[data-js-link="${i}"]`);
      if (!a) continue;
      ++jsClicked;
      await a.click({ timeout: 2000, force: true, noWaitAfter: true }).catch(() => {});
    }
    if (jsClicked > 0) fail(`${jsClicked} links have a javascript: target`);

    // Hover and click the links that carry a payload and a spread of the other links and images.
    const picked = await page.evaluate((sampled) => {
      const all = [...document.querySelectorAll('a, img')];
      const chosen = new Set();
      all.forEach((el, i) => {
        const text = `${el.getAttribute('href') || ''} ${el.getAttribute('name') || ''} ${el.textContent}`;
        if (/pwned/.test(text)) chosen.add(i);
      });
      for (let k = 0; k < sampled && all.length > 0; ++k) {
        chosen.add(Math.floor((k * (all.length - 1)) / Math.max(1, sampled - 1)));
      }
      const picked = [...chosen].slice(0, 40);
      for (const i of picked) all[i].setAttribute('data-probe', String(i));
      return picked;
    }, SAMPLED_ELEMENTS);
    for (const i of picked) {
      const el = await page.$(`[data-probe="${i}"]`);
      if (!el) continue;
      try {
        await el.scrollIntoViewIfNeeded({ timeout: 2000 });
        await el.hover({ timeout: 2000, force: true });
        await el.click({ timeout: 2000, force: true, noWaitAfter: true });
        ++touched;
      } catch {
        // An element without a box (an empty link) cannot be hovered; the others still count.
      }
    }
    if (picked.length > 0 && touched === 0) fail('no link or image on the page could be hovered and clicked');
    await page.waitForTimeout(100);
    if (page.url() !== url) fail(`a click left the page for ${page.url()}`);
    else if ((await page.evaluate(() => typeof window.__pwned)) !== 'undefined') {
      fail('window.__pwned is set after hovering and clicking: a payload ran');
    }

    if (isIndex) {
      const hrefs = await page.$$eval('a[href]', (as) => as.map((a) => a.href));
      const linked = new Set();
      for (const href of hrefs) {
        const target = new URL(href);
        if (target.protocol !== 'file:') {
          fail(`index link leaves the report folder: ${href}`);
          continue;
        }
        const p = fileURLToPath(target);
        if (path.relative(reportDir, p).startsWith('..')) fail(`index link leaves the report folder: ${href}`);
        else if (!fs.existsSync(p)) fail(`index link leads to a missing file: ${href}`);
        linked.add(path.basename(p));
      }
      // Every file of the folder itself is linked, but for the client index's later files,
      // which clients.html links; and the detailed report's first part.
      for (const f of fs.readdirSync(reportDir)) {
        if (f.endsWith('.html') && f !== 'index.html' && !/^clients-\d+\.html$/.test(f) && !linked.has(f)) {
          fail(`index.html does not link ${f}`);
        }
      }
      if (!linked.has('part-0001.html')) fail('index.html does not link the first part of the detailed report');
    }
  } catch (e) {
    fail(`the page could not be checked: ${e.message}`);
  } finally {
    await context.close();
  }
  return { failures, facts, touched, loadMs };
}

/// Every HTML file of \p dir and of its folders, relative to it, sorted.
function htmlFiles(dir) {
  const out = [];
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    if (e.isDirectory()) {
      for (const f of htmlFiles(path.join(dir, e.name))) out.push(path.join(e.name, f));
    } else if (e.name.endsWith('.html')) {
      out.push(e.name);
    }
  }
  return out.sort();
}

/// The distinct days ("17/May/2015") of the log's accesses, by their logged date.
function daysOf(file) {
  const days = new Set();
  const fd = fs.openSync(file, 'r');
  const buf = Buffer.alloc(1 << 24);
  let rest = '';
  try {
    for (;;) {
      const n = fs.readSync(fd, buf, 0, buf.length, null);
      if (n === 0) break;
      const text = rest + buf.toString('latin1', 0, n);
      const cut = text.lastIndexOf('\n');
      const whole = cut < 0 ? '' : text.slice(0, cut);
      rest = cut < 0 ? text : text.slice(cut + 1);
      for (const m of whole.matchAll(/ \[(\d\d\/\w{3}\/\d{4}):/g)) days.add(m[1]);
    }
    for (const m of rest.matchAll(/ \[(\d\d\/\w{3}\/\d{4}):/g)) days.add(m[1]);
  } finally {
    fs.closeSync(fd);
  }
  return days;
}

/// Clicks the row \p index of the client index \p clientsFile and checks that the client's
/// listing is in view in its part, without console errors there. Returns the failures; \p note
/// receives the part opened and how long it took to load.
async function clickToListing(browser, clientsFile, index, note = []) {
  const failures = [];
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  try {
    const page = await context.newPage();
    page.on('console', (msg) => {
      if (msg.type() === 'error') failures.push(`console error: ${msg.text()}`);
    });
    page.on('pageerror', (err) => failures.push(`page error: ${err.message}`));
    await page.goto(pathToFileURL(clientsFile).href, { waitUntil: 'load', timeout: 120000 });
    const rows = page.locator('#clients tbody tr');
    const n = await rows.count();
    const row = rows.nth(index === 'middle' ? Math.floor(n / 2) : index < 0 ? n + index : index);
    const link = row.locator('td.t a');
    if ((await link.count()) !== 1) return [`row ${index} has no link to a listing`];
    const client = (await row.locator('td.t').getAttribute('title')) ?? '';
    const t0 = Date.now();
    await Promise.all([page.waitForNavigation({ waitUntil: 'load', timeout: 120000 }), link.click()]);
    note.push(`${path.basename(new URL(page.url()).pathname)} loaded in ${Date.now() - t0} ms`);
    const seen = await page.evaluate((name) => {
      const a = document.getElementsByName(name)[0];
      if (!a) return { found: false, url: location.href };
      const r = a.getBoundingClientRect();
      return { found: true, top: r.top, bottom: r.bottom, height: window.innerHeight, url: location.href };
    }, client);
    if (!seen.found) failures.push(`no anchor for ${client} at ${seen.url}`);
    // A scroll goes by whole pixels, so an anchor laid out at a fraction of one may sit half a
    // pixel above the top.
    else if (!(seen.top > -1 && seen.top < seen.height)) {
      failures.push(`the listing of ${client} is not in view at ${seen.url} (top ${seen.top} of ${seen.height})`);
    }
  } catch (e) {
    failures.push(`the click could not be checked: ${e.message}`);
  } finally {
    await context.close();
  }
  return failures;
}

/// The client index's script on \p clientsFile: a heading reached by Tab and sorted by Enter (its
/// aria-sort set, the clients then in address order: IPv4 by number, IPv6, then names
/// alphabetically), the filter's count text, the filter kept in the address so that Back and a
/// link with #q= show it applied. Returns the failures; \p note receives what was timed.
async function checkClientIndexScript(browser, clientsFile, note) {
  const failures = [];
  const fail = (m) => failures.push(m);
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  try {
    const page = await context.newPage();
    page.on('pageerror', (err) => fail(`page error: ${err.message}`));
    const url = pathToFileURL(clientsFile).href;
    await page.goto(url, { waitUntil: 'load', timeout: 120000 });
    const total = await page.locator('#clients tbody tr').count();
    const shown = () => page.locator('#clients tbody tr:not([hidden])').count();
    const countText = () => page.locator('.sorting .count').textContent();
    const grouped = (n) => n.toLocaleString('en-US');

    // Tab from the top of the page to the Client heading's button, then Enter, twice.
    let reached = false;
    for (let i = 0; i < 12 && !reached; ++i) {
      await page.keyboard.press('Tab');
      reached = await page.evaluate(() => {
        const a = document.activeElement;
        return a.tagName === 'BUTTON' && a.closest('th') && a.textContent.trim() === 'Client';
      });
    }
    if (!reached) fail('Tab does not reach the Client heading as a button');
    else {
      const t0 = Date.now();
      await page.keyboard.press('Enter');
      const sorted = await page.evaluate(() => {
        const th = [...document.querySelectorAll('#clients thead th')].find((h) => h.textContent.trim() === 'Client');
        // The order expected: IPv4 by number, then IPv6, then names without regard to case.
        const key = (t) => {
          const m = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(t);
          if (m && m.slice(1).every((p) => Number(p) <= 255 && String(Number(p)) === p)) return [0, m.slice(1).reduce((a, p) => a * 256 + Number(p), 0)];
          if (t.includes(':') && /^[0-9a-f:.]+$/i.test(t)) return [1, 0];
          return [2, t.toLowerCase()];
        };
        const texts = [...document.querySelectorAll('#clients tbody tr td.t')].map((c) => c.getAttribute('title'));
        let bad = null;
        for (let i = 1; i < texts.length && !bad; ++i) {
          const a = key(texts[i - 1]), b = key(texts[i]);
          if (a[0] > b[0] || (a[0] === b[0] && a[1] > b[1])) bad = `${texts[i - 1]} before ${texts[i]}`;
        }
        return { ariaSort: th.getAttribute('aria-sort'), bad, first: texts.slice(0, 3), kinds: new Set(texts.map((t) => key(t)[0])).size };
      });
      note.push(`sorted by Client with Enter in ${Date.now() - t0} ms (round trip)`);
      if (sorted.ariaSort !== 'ascending') fail(`after Enter the Client heading has aria-sort ${sorted.ariaSort}`);
      if (sorted.bad) fail(`the clients do not sort as addresses: ${sorted.bad}`);
      if (sorted.kinds < 2) fail('the generated clients are not a mix of addresses and names');
      await page.keyboard.press('Enter');
      const again = await page.evaluate(() => {
        const th = [...document.querySelectorAll('#clients thead th')].find((h) => h.textContent.trim() === 'Client');
        return { ariaSort: th.getAttribute('aria-sort'), first: document.querySelector('#clients tbody tr td.t').getAttribute('title') };
      });
      if (again.ariaSort !== 'descending') fail(`after a second Enter the Client heading has aria-sort ${again.ariaSort}`);
    }

    // The filter says how many rows match, and when none does.
    const wanted = 'crawl';
    await page.fill('input.filter', wanted);
    const matching = await shown();
    if (!(matching > 0 && matching < total)) fail(`the filter "${wanted}" shows ${matching} of ${total} rows`);
    const text = await countText();
    if (text !== `${grouped(matching)} of ${grouped(total)} clients`) fail(`the filter's count reads "${text}" for ${matching} of ${total} rows`);
    if (new URL(page.url()).hash !== `#q=${wanted}`) fail(`the filter is not kept in the address: ${page.url()}`);
    await page.fill('input.filter', 'no-such-client-zz');
    if ((await shown()) !== 0 || (await countText()) !== 'no client matches') fail(`a filter that matches nothing shows ${await shown()} rows and "${await countText()}"`);

    // Back from a client's listing shows the filter applied.
    await page.fill('input.filter', wanted);
    const link = page.locator('#clients tbody tr:not([hidden]) td.t a').first();
    await Promise.all([page.waitForNavigation({ waitUntil: 'load', timeout: 120000 }), link.click()]);
    await page.goBack({ waitUntil: 'load', timeout: 120000 });
    await page.waitForFunction(() => document.querySelector('.sorting .count')?.textContent !== '', null, { timeout: 10000 }).catch(() => {});
    const back = { value: await page.inputValue('input.filter'), rows: await shown(), text: await countText() };
    if (back.value !== wanted || back.rows !== matching || back.text !== text) {
      fail(`after Back the filter reads "${back.value}" with ${back.rows} rows shown and "${back.text}", not "${wanted}" with ${matching}`);
    }

    // A link with #q= opens with the filter applied, in a page of its own.
    const fresh = await context.newPage();
    await fresh.goto(`${url}#q=${encodeURIComponent(wanted)}`, { waitUntil: 'load', timeout: 120000 });
    const opened = {
      value: await fresh.inputValue('input.filter'),
      rows: await fresh.locator('#clients tbody tr:not([hidden])').count(),
      text: await fresh.locator('.sorting .count').textContent(),
    };
    if (opened.value !== wanted || opened.rows !== matching || opened.text !== text) {
      fail(`opened with #q=${wanted} the filter reads "${opened.value}" with ${opened.rows} rows shown and "${opened.text}"`);
    }
  } catch (e) {
    fail(`the script could not be checked: ${e.message}`);
  } finally {
    await context.close();
  }
  return failures;
}

/// The report of 10^6 generated lines: index.html, every client index file, the path page and
/// the first, a middle and the last part of the detailed report open without a console error
/// (each printed with its load time: a figure, not a check); a click on the first, a middle
/// and the last row of the client index shows that client's listing; the client index sorts and
/// filters (checkClientIndexScript); the chart has one bar per day; the colour schemes; no
/// critical or serious accessibility finding on index.html and clients.html (the path page and
/// a part are noted). Returns the number of failed checks.
async function checkLargeReport(browser, axeSource, opts, workDir) {
  const log = path.join(workDir, 'gen1e6.log');
  const outDir = path.join(workDir, 'gen1e6');
  const gen = spawnSync(opts.loggen, ['--seed', '1', '--lines', '1000000', '--out', log], { encoding: 'utf8' });
  if (gen.status !== 0) {
    console.log(`FAIL gen1e6: ${opts.loggen} exited with ${gen.status ?? gen.signal}: ${gen.stderr}`);
    return 1;
  }
  try {
    runBreakout(opts, log, outDir, []);
  } catch (e) {
    console.log(`FAIL gen1e6: ${e.message}`);
    return 1;
  }
  let failed = 0;
  const parts = partsInOrder(path.join(outDir, 'DetailedBreakout0'));
  const written = fs.readdirSync(path.join(outDir, 'DetailedBreakout0')).filter((f) => /^part-[0-9a-f-]+\.html$/.test(f)).length;
  if (parts.length !== written) {
    console.log(`FAIL gen1e6/DetailedBreakout0: the links to the next part reach ${parts.length} of the ${written} parts`);
    ++failed;
  }
  const middle = parts[Math.floor(parts.length / 2)];
  const clientFiles = fs.readdirSync(outDir).filter((f) => /^clients-\d+\.html$/.test(f)).sort((a, b) => parseInt(a.slice(8), 10) - parseInt(b.slice(8), 10));
  const files = [
    { f: 'index.html', isIndex: true },
    ...['clients.html', ...clientFiles].map((f) => ({ f, isClientIndex: true })),
    { f: 'PathBreakout0.html', isPathPage: true },
    ...[...new Set([parts[0], middle, parts[parts.length - 1]])].map((p) => ({ f: path.join('DetailedBreakout0', p) })),
  ];
  for (const { f, isIndex = false, isClientIndex = false, isPathPage = false } of files) {
    const r = await checkFile(browser, path.join(outDir, f), { isPathPage, isIndex, isClientIndex, mustShow: [], reportDir: outDir });
    const size = fs.statSync(path.join(outDir, f)).size;
    if (r.failures.length === 0) console.log(`ok   gen1e6/${f} (${size} bytes, loaded in ${r.loadMs} ms)`);
    for (const m of r.failures) console.log(`FAIL gen1e6/${f}: ${m}`);
    failed += r.failures.length;
  }
  for (const index of [0, 'middle', -1]) {
    const opened = [];
    const f = await clickToListing(browser, path.join(outDir, 'clients.html'), index, opened);
    if (f.length === 0) console.log(`ok   gen1e6/clients.html: row ${index} shows its client's listing (${opened.join('')})`);
    for (const m of f) console.log(`FAIL gen1e6/clients.html row ${index}: ${m}`);
    failed += f.length;
  }
  const note = [];
  const sf = await checkClientIndexScript(browser, path.join(outDir, 'clients.html'), note);
  if (sf.length === 0) console.log(`ok   gen1e6/clients.html: keyboard sort, addresses in order, filter count, Back and #q= (${note.join('; ')})`);
  for (const m of sf) console.log(`FAIL gen1e6/clients.html: ${m}`);
  failed += sf.length;
  const days = daysOf(log);
  const context = await browser.newContext();
  try {
    const page = await context.newPage();
    await page.goto(pathToFileURL(path.join(outDir, 'index.html')).href, { waitUntil: 'load' });
    // The chart of accesses over time (the panels below it have charts of their own).
    const bars = await page.locator('svg.chart[aria-label^="Accesses per"] rect.bar').count();
    if (bars !== days.size) {
      console.log(`FAIL gen1e6/index.html: the chart has ${bars} bars for the ${days.size} days of the log`);
      ++failed;
    } else {
      console.log(`ok   gen1e6/index.html: one bar for each of the ${days.size} days`);
    }
  } finally {
    await context.close();
  }
  const schemeFailures = await checkSchemesAndChart(browser, outDir);
  if (schemeFailures.length === 0) console.log('ok   gen1e6: colour schemes and the chart\'s text');
  for (const m of schemeFailures) console.log(`FAIL gen1e6: ${m}`);
  failed += schemeFailures.length;
  failed += await checkAccessibility(browser, axeSource, outDir, 'gen1e6', ['index.html', 'clients.html'], true);
  await checkAccessibility(browser, axeSource, outDir, 'gen1e6', ['PathBreakout0.html', path.join('DetailedBreakout0', middle)], false);
  fs.rmSync(log, { force: true });
  return failed;
}

/// The numbers that index.html shows in its summary, by the heading of their cell.
async function readSummary(browser, indexFile) {
  const context = await browser.newContext();
  try {
    const page = await context.newPage();
    await page.goto(pathToFileURL(indexFile).href, { waitUntil: 'load' });
    return await page.evaluate(() => {
      const out = {};
      for (const th of document.querySelectorAll('th')) {
        const td = th.nextElementSibling;
        if (td && td.tagName === 'TD') out[th.textContent.trim().toLowerCase()] = Number(td.textContent.trim().replace(/,/g, ''));
      }
      return out;
    });
  } finally {
    await context.close();
  }
}

/// The relative luminance of a computed CSS colour "rgb(r, g, b)" (0 black to 1 white).
function luminance(css) {
  const m = /rgba?\((\d+), (\d+), (\d+)/.exec(css);
  if (!m) return NaN;
  const lin = (v) => {
    const c = Number(v) / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(m[1]) + 0.7152 * lin(m[2]) + 0.0722 * lin(m[3]);
}

/// The colour schemes and the chart's text in report folder \p outDir: under the dark scheme
/// the body of index.html, the path page and the client index is dark with light text, and the
/// pages' own listing keeps a light ground with dark text; under the light scheme the body is
/// light. The chart's text is 11 px or more at 390 and at 1280 pixels wide. Returns the failures.
async function checkSchemesAndChart(browser, outDir) {
  const failures = [];
  const files = ['index.html', 'PathBreakout0.html', 'clients.html'];
  for (const colorScheme of ['dark', 'light']) {
    const context = await browser.newContext({ colorScheme, viewport: { width: 1280, height: 900 } });
    try {
      const page = await context.newPage();
      for (const f of files) {
        await page.goto(pathToFileURL(path.join(outDir, f)).href, { waitUntil: 'load' });
        const c = await page.evaluate(() => {
          const style = (el) => (el ? getComputedStyle(el) : null);
          const body = style(document.body);
          const listing = style(document.querySelector('.listing'));
          // A listing without a ground of its own shows the body's.
          const clear = (c) => c === 'rgba(0, 0, 0, 0)' || c === 'transparent';
          return {
            bodyBack: body.backgroundColor,
            bodyText: body.color,
            listingBack: listing ? (clear(listing.backgroundColor) ? body.backgroundColor : listing.backgroundColor) : null,
            listingText: listing ? listing.color : null,
          };
        });
        const back = luminance(c.bodyBack), text = luminance(c.bodyText);
        if (colorScheme === 'dark' && !(back < 0.05 && text > 0.5)) {
          failures.push(`${f}: under the dark scheme the body is ${c.bodyBack} with text ${c.bodyText}`);
        }
        if (colorScheme === 'light' && !(back > 0.9 && text < 0.1)) {
          failures.push(`${f}: under the light scheme the body is ${c.bodyBack} with text ${c.bodyText}`);
        }
        if (c.listingBack !== null && !(luminance(c.listingBack) > 0.9 && luminance(c.listingText) < 0.1)) {
          failures.push(`${f}: under the ${colorScheme} scheme the listing is ${c.listingBack} with text ${c.listingText}`);
        }
      }
    } finally {
      await context.close();
    }
  }
  for (const width of [390, 1280]) {
    const context = await browser.newContext({ viewport: { width, height: 900 } });
    try {
      const page = await context.newPage();
      await page.goto(pathToFileURL(path.join(outDir, 'index.html')).href, { waitUntil: 'load' });
      const sizes = await page.evaluate(() => {
        const svg = document.querySelector('svg.chart');
        if (!svg) return null;
        const scale = svg.getBoundingClientRect().width / svg.viewBox.baseVal.width;
        return [...svg.querySelectorAll('text')].map((t) => parseFloat(getComputedStyle(t).fontSize) * scale);
      });
      if (!sizes || sizes.length === 0) failures.push(`index.html at ${width} px: no chart with text`);
      else if (Math.min(...sizes) < 11) failures.push(`index.html at ${width} px: chart text of ${Math.min(...sizes).toFixed(1)} px`);
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      if (overflow > 0) failures.push(`index.html at ${width} px is ${overflow} px wider than the window`);
    } finally {
      await context.close();
    }
  }
  return failures;
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));

  const chromiumPath = findChromium();
  if (!chromiumPath) {
    console.log('report_in_browser: skipped: Chromium is not installed (no "chromium" on PATH and CHROMIUM is unset)');
    process.exit(SKIP);
  }
  const playwright = loadPlaywright();
  if (!playwright) {
    console.log('report_in_browser: skipped: playwright-core is not installed in tests/browser (run .ci/browser-deps --install)');
    process.exit(SKIP);
  }
  const axeSource = loadAxe();
  if (!axeSource) {
    console.log('report_in_browser: skipped: axe-core is not installed in tests/browser (run .ci/browser-deps --install)');
    process.exit(SKIP);
  }
  if (!isExecutable(opts.breakout)) {
    console.error(`report_in_browser: ${opts.breakout} is not an executable file`);
    process.exit(1);
  }

  // The logs to report on, each in both modes of the detailed page. Lines that each log must
  // show as read, and the most lines it may skip (null: not checked).
  const cases = [
    { name: 'example', log: path.join(opts.source, 'examples', 'access.log'), maxSkipped: null },
    {
      name: 'hostile',
      log: path.join(opts.source, 'tests', 'browser', 'hostile.log'),
      maxSkipped: 0,
      pathTexts: HOSTILE_PATH_TEXTS,
      detailedTexts: HOSTILE_DETAILED_TEXTS,
    },
  ];
  const sample = opts.data ? path.join(opts.data, 'apache_logs') : null;
  if (sample && fs.existsSync(sample)) {
    cases.push({ name: 'apache_logs', log: sample, maxSkipped: 1 });
  } else {
    console.log(`report_in_browser: the real sample is absent (${sample ?? 'no --data'}); its part is skipped`);
  }
  const modes = [
    { name: 'outline', settings: ['PathBreakout.CutoffValue=0'] },
    { name: 'flat', settings: ['PathBreakout.CutoffValue=0', 'Mode=flat'] },
  ];

  const args = [
    '--headless',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
  ];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await playwright.chromium.launch({ executablePath: chromiumPath, headless: true, args });
  console.log(`report_in_browser: ${chromiumPath} (Chromium ${browser.version()})`);

  const workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'breakout-browser-'));
  let failed = 0;
  try {
    for (const c of cases) {
      const lines = countLines(c.log);
      for (const mode of modes) {
        const label = `${c.name}/${mode.name}`;
        const outDir = path.join(workDir, c.name, mode.name);
        try {
          runBreakout(opts, c.log, outDir, mode.settings);
        } catch (e) {
          console.log(`FAIL ${label}: ${e.message}`);
          ++failed;
          continue;
        }

        const indexFile = path.join(outDir, 'index.html');
        const summary = fs.existsSync(indexFile) ? await readSummary(browser, indexFile) : {};
        const summaryFailures = [];
        if (summary['lines read'] !== lines) {
          summaryFailures.push(`index.html shows ${summary['lines read']} lines read, the log has ${lines}`);
        }
        if (c.maxSkipped !== null && !(summary['lines skipped'] <= c.maxSkipped)) {
          summaryFailures.push(`index.html shows ${summary['lines skipped']} lines skipped, at most ${c.maxSkipped} expected`);
        }
        for (const f of summaryFailures) console.log(`FAIL ${label}/index.html: ${f}`);
        failed += summaryFailures.length;

        const pages = htmlFiles(outDir);
        const needed = ['index.html', 'clients.html', 'PathBreakout0.html', path.join('DetailedBreakout0', 'part-0001.html')];
        for (const f of needed) {
          if (!pages.includes(f)) {
            console.log(`FAIL ${label}: ${f} was not written`);
            ++failed;
          }
        }
        // The detailed report's texts may be in any of its parts.
        let detailedText = '';
        for (const f of pages) {
          const isPathPage = f.startsWith('PathBreakout');
          const isDetailed = f.startsWith('DetailedBreakout');
          const mustShow = (isPathPage ? c.pathTexts : null) || [];
          const r = await checkFile(browser, path.join(outDir, f), {
            isPathPage,
            isIndex: f === 'index.html',
            isClientIndex: /^clients(-\d+)?\.html$/.test(f),
            mustShow,
            reportDir: outDir,
          });
          if (isDetailed) detailedText += r.facts?.text ?? '';
          const what = `${r.facts?.rows ?? '?'} rows, ${r.facts?.images ?? '?'} images, ${r.touched} hovered and clicked`;
          if (r.failures.length === 0) {
            console.log(`ok   ${label}/${f} (${what})`);
          } else {
            for (const m of r.failures) console.log(`FAIL ${label}/${f}: ${m}`);
            failed += r.failures.length;
          }
        }
        const schemeFailures = await checkSchemesAndChart(browser, outDir);
        if (schemeFailures.length === 0) console.log(`ok   ${label}: colour schemes and the chart's text`);
        for (const m of schemeFailures) console.log(`FAIL ${label}: ${m}`);
        failed += schemeFailures.length;
        failed += await checkAccessibility(browser, axeSource, outDir, label, ['index.html', 'clients.html'], true);
        await checkAccessibility(browser, axeSource, outDir, label, ['PathBreakout0.html', path.join('DetailedBreakout0', 'part-0001.html')], false);
        for (const t of c.detailedTexts || []) {
          if (!detailedText.includes(t)) {
            console.log(`FAIL ${label}/DetailedBreakout0: no part shows the logged text ${JSON.stringify(t)}`);
            ++failed;
          }
        }
      }
    }
    if (opts.loggen) failed += await checkLargeReport(browser, axeSource, opts, workDir);
    else console.log('report_in_browser: no --loggen: the report of 10^6 generated lines is not checked');
  } finally {
    await browser.close();
    if (failed === 0 && !opts.keep) fs.rmSync(workDir, { recursive: true, force: true });
    else console.log(`report_in_browser: the reports are kept in ${workDir}`);
  }
  if (failed > 0) {
    console.log(`report_in_browser: ${failed} checks failed`);
    process.exit(1);
  }
  console.log('report_in_browser: every report passed');
}

main().catch((e) => {
  console.error(`report_in_browser: ${e.stack || e}`);
  process.exit(1);
});
