// Scrolling smoothness of the page on a 10,000,000-row table, through the browser test
// server and the headless host. Not a test: it prints figures.
//
//   node bench/browser/smoothness.mjs [--rows N] [--positions N]
//   node bench/browser/smoothness.mjs --cols N [--rows N]     (a wide table; rows 20,000)
//   (BRINDLEX_HEADLESS picks the host; default build/brindlex-headless)
//
// Figures of a wide table (--cols): the time from the Open click to the first rows
// painted, and while scrolling at a steady fling speed down, sideways and back: frames
// per second and blank frames (a part of the view without drawn rows or cells).
//
// Figures:
// - frames between a get_page answer arriving and its rows entering the document;
// - the largest number of row elements in the document at any moment (bound: 300);
// - the time from the load_csv answer to the first rows in the document and painted;
// - the time from a scroll to a fully drawn view, against a bare get_page round trip
//   measured in the same run as the reference.
import { existsSync, mkdirSync, statSync, openSync, writeSync, closeSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, repoRoot } from '../../tests/browser/server.mjs';
import { launchBrowser, writeCountingCsv, waitViewFilled, scrollAndCountBlankFrames } from '../../tests/browser/helpers.mjs';

const argv = process.argv.slice(2);
const opt = (name, dflt) => {
  const i = argv.indexOf(`--${name}`);
  return i >= 0 ? Number(argv[i + 1]) : dflt;
};
const COLS = opt('cols', 0);
const ROWS = opt('rows', COLS ? 20000 : 10000000);
const POSITIONS = opt('positions', 150);

const dataDir = join(repoRoot, 'bench', 'data');
mkdirSync(dataDir, { recursive: true });
// A wide table: header c0..c{N-1}, cells of up to three digits.
function writeWideCsv(path, rows, cols) {
  const fd = openSync(path, 'w');
  try {
    writeSync(fd, Array.from({ length: cols }, (_, c) => `c${c}`).join(',') + '\n');
    const parts = [];
    for (let r = 0; r < rows; r++) {
      const cells = new Array(cols);
      for (let c = 0; c < cols; c++) cells[c] = String((r * 31 + c) % 1000);
      parts.push(cells.join(',') + '\n');
      if (parts.length === 1000) writeSync(fd, parts.splice(0).join(''));
    }
    writeSync(fd, parts.join(''));
  } finally {
    closeSync(fd);
  }
}

const file = join(dataDir, COLS ? `browser-wide-${COLS}x${ROWS}.csv` : `browser-count-${ROWS}.csv`);
if (!existsSync(file)) {
  const t = Date.now();
  if (COLS) writeWideCsv(file, ROWS, COLS); else writeCountingCsv(file, ROWS);
  console.log(`generated ${file} (${(statSync(file).size / 1048576).toFixed(0)} MB) in ${Date.now() - t} ms`);
}

const stats = (xs) => {
  if (!xs.length) return { n: 0 };
  const s = [...xs].sort((a, b) => a - b);
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return { n: s.length, mean: s.reduce((a, b) => a + b, 0) / s.length, p50: q(0.5), p95: q(0.95), max: s[s.length - 1] };
};
const f1 = (v) => (v === undefined ? '-' : v.toFixed(1));

const server = await startServer();
const browser = await launchBrowser();
const session = server.session();
if (COLS) {
  try {
    await wideTable();
  } finally {
    await session.close();
    await browser.close();
    await server.close();
  }
  process.exit(0);
}

async function wideTable() {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'en-US' });
  const page = await context.newPage();
  await page.goto(session.url);
  await page.waitForFunction(() => window.__bridgeTest && window.__bridgeTest.connected);
  await page.evaluate((p) => { window.__bridgeTest.dialogAnswer = p; }, file);
  const t0 = Date.now();
  await page.click('#btn-open');
  await page.waitForFunction(() => document.querySelector('#scroll-content .grid-row'), null, { timeout: 300000 });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const open = Date.now() - t0;
  await waitViewFilled(page);
  const phases = [[0, 1200, 3000], [2000, 0, 3000], [1500, 1200, 2000], [0, -1200, 2000], [-2000, 0, 3000]];
  const seconds = phases.reduce((a, p) => a + p[2], 0) / 1000;
  const s = await page.evaluate(scrollAndCountBlankFrames, phases);
  const cells = await page.evaluate(() => document.querySelectorAll('#scroll-content .grid-cell').length);
  console.log(`table: ${COLS.toLocaleString('en-US')} columns × ${ROWS.toLocaleString('en-US')} rows (${(statSync(file).size / 1048576).toFixed(0)} MB)`);
  console.log(`Open click -> first rows painted (incl. indexing): ${open} ms`);
  console.log(`steady scrolling for ${seconds} s (down, sideways, diagonally, back): ${s.frames} frames (${(s.frames / seconds).toFixed(1)} per second), ${s.blank} blank${s.blank ? ` (first: ${JSON.stringify(s.blankAt)} [phase, ms, x, y])` : ''}`);
  console.log(`cells in the document afterwards: ${cells}`);
  await context.close();
}

try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'en-US' });
  const page = await context.newPage();
  await page.goto(session.url);
  await page.waitForFunction(() => window.__bridgeTest && window.__bridgeTest.connected);

  // Instruments: a frame counter, the answer times of get_page and load_csv, and the
  // insertion of rows (with the frame it happened in) and the row-element count.
  await page.evaluate(() => {
    const m = (window.__measure = {
      frame: 0, answers: new Map(), drawnFrames: [], stale: 0, maxRows: 0,
      loadAnswer: null, firstRows: null, firstPaint: null,
    });
    const tick = () => { m.frame++; requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
    window.__bridgeTest.onAnswer = (cmd, args, sent, got) => {
      if (cmd === 'get_page') m.answers.set(args.page, { frame: m.frame, got });
      if (cmd === 'load_csv') m.loadAnswer = got;
    };
    const content = document.getElementById('scroll-content');
    new MutationObserver((records) => {
      const pages = new Set();
      for (const r of records) {
        for (const n of r.addedNodes) if (n.dataset && n.dataset.row) pages.add(Math.floor(Number(n.dataset.row) / 80));
      }
      if (pages.size && m.firstRows === null && m.loadAnswer !== null) {
        m.firstRows = performance.now();
        requestAnimationFrame(() => requestAnimationFrame(() => { m.firstPaint = performance.now(); }));
      }
      for (const p of pages) {
        const a = m.answers.get(p);
        if (a) { m.drawnFrames.push(m.frame - a.frame); m.answers.delete(p); }
      }
      m.maxRows = Math.max(m.maxRows, content.childElementCount);
    }).observe(content, { childList: true });
  });

  const loadStart = Date.now();
  await page.evaluate((p) => { window.__bridgeTest.dialogAnswer = p; }, file);
  await page.click('#btn-open');
  await page.waitForFunction(() => window.__measure.firstPaint !== null, null, { timeout: 300000 });
  const loadWall = Date.now() - loadStart;
  await waitViewFilled(page);
  const load = await page.evaluate(() => ({
    toRows: window.__measure.firstRows - window.__measure.loadAnswer,
    toPaint: window.__measure.firstPaint - window.__measure.loadAnswer,
  }));

  // Reference: a bare get_page round trip from the page, in the middle of the table.
  const reference = await page.evaluate(async (rows) => {
    const times = [];
    for (let i = 0; i < 30; i++) {
      const p = Math.floor(((i * 7919) % 1000) / 1000 * rows / 80);
      const t = performance.now();
      await window.brindlex.invoke('get_page', { page: p, pageSize: 80 });
      times.push(performance.now() - t);
    }
    window.__measure.answers.clear(); // these answers are not drawn by the grid
    times.sort((a, b) => a - b);
    return times[Math.floor(times.length / 2)];
  }, ROWS);

  // Scroll to many positions: thumb jumps, wheel steps and keys, each until the view is full.
  await page.mouse.move(640, 400);
  const fills = [];
  let seed = 12345;
  const rand = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  for (let i = 0; i < POSITIONS; i++) {
    const kind = i % 3;
    const t0 = await page.evaluate(() => performance.now());
    if (kind === 0) {
      const f = rand();
      await page.evaluate((x) => { const v = document.getElementById('scroll-viewport'); v.scrollTop = (v.scrollHeight - v.clientHeight) * x; }, f);
    } else if (kind === 1) {
      await page.mouse.wheel(0, 400 + Math.floor(rand() * 1200));
    } else {
      await page.keyboard.press(rand() < 0.5 ? 'PageDown' : 'PageUp');
    }
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
    await waitViewFilled(page);
    fills.push((await page.evaluate(() => performance.now())) - t0);
  }

  const m = await page.evaluate(() => ({
    drawnFrames: window.__measure.drawnFrames, maxRows: window.__measure.maxRows,
    undrawn: window.__measure.answers.size,
  }));
  const df = stats(m.drawnFrames);
  const fl = stats(fills);
  console.log(`table: ${ROWS.toLocaleString('en-US')} rows; load (wall, incl. indexing): ${loadWall} ms`);
  console.log(`reference: bare get_page round trip (median of 30): ${f1(reference)} ms`);
  console.log(`load answer -> first rows in the document: ${f1(load.toRows)} ms; -> painted (next frame after): ${f1(load.toPaint)} ms (${f1(load.toPaint / reference)}x reference)`);
  console.log(`frames from a page answer to its rows drawn: n=${df.n} mean=${f1(df.mean)} p50=${df.p50} p95=${df.p95} max=${df.max} (answers never drawn, superseded: ${m.undrawn})`);
  console.log(`max row elements in the document: ${m.maxRows} (bound 300)`);
  console.log(`scroll -> view fully drawn (incl. the driver's round trips) over ${fl.n} positions: p50=${f1(fl.p50)} ms p95=${f1(fl.p95)} ms max=${f1(fl.max)} ms (p50 ${f1(fl.p50 / reference)}x reference)`);
  await context.close();
} finally {
  await session.close();
  await browser.close();
  await server.close();
}
