// Shared pieces of the browser tests: Chromium from the system, the test server, data
// files written into a temporary folder, and waits for what the page shows.
import { chromium } from 'playwright-core';
import { mkdtempSync, rmSync, writeFileSync, openSync, writeSync, closeSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startServer, repoRoot } from './server.mjs';

export const artifactsDir = join(repoRoot, 'tests', 'artifacts');

// Playwright starts Chromium with a fresh temporary --user-data-dir of its own (and
// removes it on close); it refuses the flag among the arguments, so it is not repeated here.
export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.BRINDLEX_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
}

// One browser, one server and a scratch folder for a whole test file.
export async function setupSuite() {
  const dir = mkdtempSync(join(tmpdir(), 'brindlex-browser-'));
  const server = await startServer();
  const browser = await launchBrowser();
  return {
    dir,
    server,
    browser,
    file(name, text) {
      const p = join(dir, name);
      writeFileSync(p, text);
      return p;
    },
    async close() {
      await browser.close();
      await server.close();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// Opens the page with a fresh host of its own; waits until the page is bound to the host's events.
// `init` is a script run in the page before its own (as page.addInitScript takes it).
export async function openPage(suite, { width = 1100, height = 700, locale = 'en-US', init = null } = {}) {
  const session = suite.server.session();
  const context = await suite.browser.newContext({ viewport: { width, height }, locale });
  if (init) await context.addInitScript(init);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.goto(session.url);
  await page.waitForFunction(() => window.__bridgeTest && window.__bridgeTest.connected);
  return {
    page,
    session,
    errors,
    async close() {
      await context.close();
      await session.close();
    },
  };
}

// Writes "id,name" then rows "i,row i" for i = 0 … rows − 1, in large chunks.
export function writeCountingCsv(path, rows) {
  const fd = openSync(path, 'w');
  try {
    writeSync(fd, 'id,name\n');
    const chunkRows = 200000;
    for (let start = 0; start < rows; start += chunkRows) {
      const end = Math.min(rows, start + chunkRows);
      const parts = new Array(end - start);
      for (let i = start; i < end; i++) parts[i - start] = `${i},row ${i}\n`;
      writeSync(fd, parts.join(''));
    }
  } finally {
    closeSync(fd);
  }
  return path;
}

export async function chooseInDialog(page, path) {
  await page.evaluate((p) => { window.__bridgeTest.dialogAnswer = p; }, path);
  await page.click('#btn-open');
}

// Toasts leave after about 3.3 s, so counting them races with their leaving (a wait for
// "one more than before" never ends when an older one leaves meanwhile). Instead the
// toasts already shown are tagged, and a wait is for one without the tag.
export function markToasts(page) {
  return page.evaluate(() => { for (const t of document.querySelectorAll('.toast')) t.dataset.seen = '1'; });
}

// Waits for a toast shown since the last markToasts (or the last wait), oldest first;
// tags it and returns its text and classes.
export async function waitNewToast(page, { timeout = 30000 } = {}) {
  const handle = await page.waitForFunction(() => {
    const t = document.querySelector('.toast:not([data-seen])');
    if (!t) return null;
    t.dataset.seen = '1';
    return { text: t.textContent, cls: t.className };
  }, null, { timeout });
  return handle.jsonValue();
}

// Loads a file through the Open button and waits for the success toast and overlay to go.
export async function loadThroughDialog(page, path) {
  await markToasts(page);
  await chooseInDialog(page, path);
  return waitLoaded(page);
}

// Waits for the toast of a load started since the last markToasts and for the overlay to
// go; fails unless the load succeeded. Returns the toast's text and classes.
export async function waitLoaded(page) {
  const toast = await waitNewToast(page, { timeout: 60000 });
  await page.waitForFunction(() => document.getElementById('loading-overlay').style.display === 'none');
  if (!/^(Loaded |No data rows)/.test(toast.text)) throw new Error(`load did not succeed: ${toast.text}`);
  return toast;
}

// The rows drawn inside the viewport's visible box: [{idx, cells: [...]}] top to bottom.
export function visibleRows(page) {
  return page.evaluate(() => {
    const vp = document.getElementById('scroll-viewport');
    const box = vp.getBoundingClientRect();
    const rows = [];
    for (const row of document.querySelectorAll('#scroll-content .grid-row')) {
      const r = row.getBoundingClientRect();
      if (r.bottom <= box.top + 1 || r.top >= box.bottom - 1) continue;
      const cells = [...row.children].map((c) => c.textContent);
      rows.push({ top: r.top - box.top, idx: cells[0], cells: cells.slice(1), cls: row.className });
    }
    rows.sort((a, b) => a.top - b.top);
    return rows;
  });
}

// Waits until every row slot of the visible box holds a drawn row, with no gaps.
export async function waitViewFilled(page) {
  await page.waitForFunction(() => {
    const vp = document.getElementById('scroll-viewport');
    const box = vp.getBoundingClientRect();
    const tops = [];
    for (const row of document.querySelectorAll('#scroll-content .grid-row')) {
      const r = row.getBoundingClientRect();
      if (r.bottom <= box.top + 0.01 || r.top >= box.top + vp.clientHeight - 0.01) continue;
      tops.push(r.top);
    }
    if (!tops.length) return false;
    tops.sort((a, b) => a - b);
    if (tops[0] > box.top + 0.5) return false;
    for (let i = 1; i < tops.length; i++) if (Math.abs(tops[i] - tops[i - 1] - 32) > 0.5) return false;
    const contentBottom = document.getElementById('scroll-content').getBoundingClientRect().bottom;
    return tops[tops.length - 1] + 32 >= Math.min(box.top + vp.clientHeight, contentBottom) - 0.5;
  }, null, { timeout: 20000 });
}

export async function screenshot(page, name) {
  mkdirSync(artifactsDir, { recursive: true });
  await page.screenshot({ path: join(artifactsDir, name) });
}

export function text(page, selector) {
  return page.locator(selector).textContent();
}

// In the page (page.evaluate(scrollAndCountBlankFrames, phases)): scrolls at a steady speed through phases [vx, vy, ms] (px per second), the
// position following the clock as a fling does however long a frame takes, and checks
// in every frame, right after moving, that drawn rows and cells cover the whole view.
// Resolves to { frames, blank, blankAt: the first few blank frames [phase, ms, x, y] }.
export function scrollAndCountBlankFrames(phases) {
  const vp = document.getElementById('scroll-viewport');
  const content = document.getElementById('scroll-content');
  const covered = () => {
    const box = vp.getBoundingClientRect();
    const top = box.top;
    const bottom = Math.min(box.top + vp.clientHeight, content.getBoundingClientRect().bottom);
    const left = box.left;
    const right = Math.min(box.left + vp.clientWidth, content.getBoundingClientRect().right);
    const rows = [];
    for (const row of content.children) {
      const r = row.getBoundingClientRect();
      if (r.bottom > top + 0.5 && r.top < bottom - 0.5) rows.push({ row, r });
    }
    rows.sort((a, b) => a.r.top - b.r.top);
    if (!rows.length || rows[0].r.top > top + 0.5) return false;
    for (let i = 1; i < rows.length; i++) if (rows[i].r.top > rows[i - 1].r.bottom + 0.5) return false;
    if (rows[rows.length - 1].r.bottom < bottom - 0.5) return false;
    for (const { row } of rows) {
      const cells = row.children;
      const start = cells[0].getBoundingClientRect();
      const firstData = cells[1] ? cells[1].getBoundingClientRect() : null;
      const lastData = cells[cells.length - 1].getBoundingClientRect();
      if (!firstData) return false;
      // The index cell or the first data cell reaches the view's left edge, and there is
      // no gap between them, and the last data cell reaches the right edge.
      const leftEdge = start.right > left + 0.5 ? start.right : left;
      if (firstData.left > leftEdge + 0.5) return false;
      if (lastData.right < right - 0.5) return false;
    }
    return true;
  };
  return new Promise((resolve) => {
    let phase = 0;
    let t0 = null;
    let x0 = 0;
    let y0 = 0;
    const stats = { frames: 0, blank: 0, blankAt: [] };
    const frame = (now) => {
      if (t0 === null) { t0 = now; x0 = vp.scrollLeft; y0 = vp.scrollTop; }
      const [vx, vy, ms] = phases[phase];
      const t = Math.min(now - t0, ms);
      vp.scrollLeft = x0 + (vx * t) / 1000;
      vp.scrollTop = y0 + (vy * t) / 1000;
      stats.frames++;
      if (!covered()) {
        stats.blank++;
        if (stats.blankAt.length < 5) stats.blankAt.push([phase, Math.round(t), vp.scrollLeft, vp.scrollTop]);
      }
      if (now - t0 >= ms) {
        phase++;
        t0 = null;
        if (phase === phases.length) { resolve(stats); return; }
      }
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
}
