// A table of 1,000 columns × 100,000 rows scrolls down, sideways and back without a blank
// frame, and only the columns in view (with a margin) are drawn. A stand-in host makes the
// rows up on request ("r{row}c{col}"), answering after a few milliseconds as a real one
// does, so the test measures the page's drawing alone (a file that size would hold
// hundreds of megabytes); the bench (bench/browser/smoothness.mjs --cols) measures the
// same with the real host.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setupSuite, waitViewFilled, text, screenshot, scrollAndCountBlankFrames } from './helpers.mjs';

let suite;
before(async () => { suite = await setupSuite(); });
after(async () => { await suite.close(); });

const COLS = 1000;
const ROWS = 100000;

// Installs a stand-in host for a table of `rows` × `cols` cells "r{row}c{col}".
function wideHost([rows, cols]) {
  const headers = Array.from({ length: cols }, (_, c) => `col ${c}`);
  window.__pages = 0;
  window.brindlex = {
    invoke(cmd, args) {
      if (cmd === 'load_csv') return Promise.resolve({ headers, total_rows: rows, file_size_bytes: 0 });
      if (cmd === 'get_page') {
        window.__pages++;
        const out = [];
        for (let k = 0; k < args.pageSize; k++) {
          const r = args.page * args.pageSize + k;
          if (r >= rows) break;
          const row = new Array(cols);
          for (let c = 0; c < cols; c++) row[c] = `r${r}c${c}`;
          out.push(row);
        }
        return new Promise((res) => setTimeout(() => res(out), 5));
      }
      return Promise.resolve(null);
    },
    listen() { return Promise.resolve(() => {}); },
    dialog: { open: () => Promise.resolve('/data/wide.csv') },
    pathForFile: () => '',
  };
}

test('a table of 1,000 columns × 100,000 rows scrolls both ways without a blank frame', async () => {
  const context = await suite.browser.newContext({ viewport: { width: 1100, height: 700 }, locale: 'en-US' });
  const page = await context.newPage();
  try {
    const errors = [];
    page.on('pageerror', (e) => errors.push(e));
    await page.addInitScript(wideHost, [ROWS, COLS]);
    await page.goto(suite.server.bareUrl);
    await page.click('#btn-open');
    await page.waitForFunction(() => document.getElementById('status-rows').textContent === '100,000 rows');
    await waitViewFilled(page);

    // Down, right, diagonally, then back up and left; 1,200 px/s is a brisk wheel fling.
    const stats = await page.evaluate(scrollAndCountBlankFrames, [
      [0, 1200, 2500], [2000, 0, 2500], [1500, 1200, 2000], [0, -1200, 2000], [-2000, 0, 2500], [-1500, -900, 1500],
    ]);
    assert.ok(stats.frames > 30, `${stats.frames} frames`);
    assert.equal(stats.blank, 0, `${stats.blank} of ${stats.frames} frames showed a blank part: ${JSON.stringify(stats.blankAt)}`);

    // Only the columns in view, with a margin, are drawn in each row; the header names them all.
    const drawn = await page.evaluate(() => {
      const rows = [...document.querySelectorAll('#scroll-content .grid-row')];
      return { rows: rows.length, most: Math.max(...rows.map((r) => r.children.length - 1)), headers: document.querySelectorAll('.col-header').length };
    });
    assert.ok(drawn.rows <= 300, `${drawn.rows} rows drawn`);
    assert.ok(drawn.most <= 40, `up to ${drawn.most} cells drawn in a row`);
    assert.equal(drawn.headers, COLS + 1);

    // Far right: the last columns are drawn under their headers, with the right values.
    await page.evaluate(() => { const v = document.getElementById('scroll-viewport'); v.scrollLeft = v.scrollWidth; v.scrollTop = 50000 * 32; });
    await waitViewFilled(page);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const far = await page.evaluate(() => {
      const row = [...document.querySelectorAll('#scroll-content .grid-row')].find((r) => r.dataset.row === '50001');
      const heads = [...document.querySelectorAll('.col-header')];
      const cells = [...row.children].slice(1);
      const last = cells[cells.length - 1];
      const head = heads[heads.length - 1];
      return {
        text: last.textContent,
        cellLeft: last.getBoundingClientRect().left,
        headLeft: head.getBoundingClientRect().left,
        firstText: cells[0].textContent,
        firstLeft: cells[0].getBoundingClientRect().left,
        firstHeadLeft: heads[Number(cells[0].textContent.split('c')[1]) + 1].getBoundingClientRect().left,
      };
    });
    assert.equal(far.text, 'r50001c999');
    assert.equal(far.cellLeft, far.headLeft);
    assert.equal(far.firstLeft, far.firstHeadLeft);
    assert.equal(await text(page, '#status-scroll'), 'Row 50,001');
    await screenshot(page, 'wide-table-far-right.png');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
