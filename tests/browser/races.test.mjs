// Host answers that arrive late or out of order: the view must end up fully drawn with
// rows of the current order, each row once.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { setupSuite, openPage, loadThroughDialog, visibleRows, waitViewFilled, writeCountingCsv } from './helpers.mjs';

let suite;
let counting;
before(async () => {
  suite = await setupSuite();
  counting = writeCountingCsv(join(suite.dir, 'count-20000.csv'), 20000);
});
after(async () => { await suite.close(); });

// Wraps the page's host so that chosen get_page answers are held back; __pending counts
// the get_page answers not yet handed to the page.
async function holdPages(page) {
  await page.evaluate(() => {
    const real = window.brindlex.invoke;
    window.__holds = []; // [page, ms] taken in order by matching requests
    window.__randomDelay = 0;
    window.__pending = 0;
    window.brindlex.invoke = (cmd, args) => {
      const answer = real(cmd, args);
      if (cmd !== 'get_page') return answer;
      let ms = Math.random() * window.__randomDelay;
      const at = window.__holds.findIndex(([p]) => p === args.page);
      if (at >= 0) ms = window.__holds.splice(at, 1)[0][1];
      const [lo, hi, slow] = window.__slowPages || [];
      if (args.page >= lo && args.page <= hi) ms = slow;
      window.__pending++;
      return answer.then(
        (v) => new Promise((r) => setTimeout(() => { window.__pending--; r(v); }, ms)),
        (e) => { window.__pending--; throw e; });
    };
  });
}

// Waits until every held get_page answer has reached the page (and was handled: the
// page's code runs right after the answer, before the next poll).
function allAnswered(page) {
  return page.waitForFunction(() => window.__pending === 0, null, { timeout: 20000 });
}

function nextFrames(page) {
  return page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

async function assertViewMatchesHost(p, label) {
  const rows = await visibleRows(p.page);
  const first = Number(rows[0].idx) - 1;
  const pageNo = Math.floor(first / 80);
  const want = [];
  for (const n of [pageNo, pageNo + 1]) want.push(...JSON.parse(await p.session.invoke('get_page', { page: n, pageSize: 80 })).ok);
  rows.forEach((r, k) => assert.deepEqual(r.cells, want[first - pageNo * 80 + k], `${label}: row ${r.idx}`));
  const drawn = await p.page.$$eval('.grid-row', (rs) => rs.map((r) => r.dataset.row));
  assert.equal(new Set(drawn).size, drawn.length, `${label}: no row drawn twice`);
}

test('rapid scrolling with answers out of order ends in a full, current view', async () => {
  const p = await openPage(suite);
  try {
    const { page } = p;
    await loadThroughDialog(page, counting);
    await holdPages(page);
    const scrollToY = (y) => page.evaluate((v) => { document.getElementById('scroll-viewport').scrollTop = v; }, y);

    // A drawing call for rows near 2,000 finishes long after the one for rows near
    // 15,000 (the view by then); it must not prune the rows in view.
    await page.evaluate(() => { window.__slowPages = [20, 30, 800]; });
    await scrollToY(2000 * 32);
    await page.waitForFunction(() => window.__bridgeTest.calls.some((c) => c.cmd === 'get_page' && c.args.page === 25));
    await scrollToY(15000 * 32);
    await nextFrames(page);
    await allAnswered(page);
    await waitViewFilled(page);
    assert.equal((await visibleRows(page))[0].idx, '15001');
    await assertViewMatchesHost(p, 'after a late answer');

    await page.evaluate(() => { window.__slowPages = null; window.__randomDelay = 250; });
    const stops = [0.9, 0.1, 0.55, 0.3, 0.31, 0.8, 0.05, 0.62, 0.63, 0.4];
    for (const f of stops) {
      await page.evaluate((x) => { const v = document.getElementById('scroll-viewport'); v.scrollTop = (v.scrollHeight - v.clientHeight) * x; }, f);
      await page.waitForTimeout(30);
    }
    await nextFrames(page);
    await allAnswered(page);
    await waitViewFilled(page);
    await assertViewMatchesHost(p, 'after scrolling');
    const count = await page.locator('.grid-row').count();
    assert.ok(count <= 300, `${count} row elements`);
  } finally {
    await p.close();
  }
});

test('a page answer that arrives after a sort discarded the rows is dropped', async () => {
  const p = await openPage(suite);
  try {
    const { page } = p;
    await loadThroughDialog(page, counting);
    await holdPages(page);
    // The first sort's page 0 answers after 700 ms; the second sort's after 1400 ms, so
    // the first, stale answer lands in between, after its rows were discarded.
    await page.evaluate(() => { window.__holds.push([0, 700], [0, 1400]); });
    const clickName = () => page.$eval('.col-header[data-col-idx="1"]', (h) => h.click());
    await clickName();
    await page.waitForFunction(() => window.__holds.length === 1);
    await clickName();
    await page.waitForFunction(() => window.__holds.length === 0);
    await page.waitForFunction(() => document.getElementById('sort-label').textContent === 'name ↓');
    await allAnswered(page);
    await waitViewFilled(page);
    const sorts = await page.evaluate(() => window.__bridgeTest.calls.filter((c) => c.cmd === 'sort_column').map((c) => c.args.ascending));
    assert.deepEqual(sorts, [true, false]);
    await assertViewMatchesHost(p, 'after two sorts');
    assert.equal((await visibleRows(page))[0].idx, '1');
  } finally {
    await p.close();
  }
});
