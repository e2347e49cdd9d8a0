// Tables taller than the browser can lay out: every row must stay reachable (scrollbar,
// wheel, keys, go-to-row, search) and the index column and "Row {n}" must stay right.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import {
  setupSuite, openPage, loadThroughDialog, visibleRows, waitViewFilled, writeCountingCsv, text,
} from './helpers.mjs';

let suite;
const bigFiles = new Map();
function bigFile(total) {
  if (!bigFiles.has(total)) bigFiles.set(total, writeCountingCsv(join(suite.dir, `count-${total}.csv`), total));
  return bigFiles.get(total);
}
before(async () => { suite = await setupSuite(); });
after(async () => { await suite.close(); });

// Rows "i,row i": the index column shows i + 1, so every drawn row can be checked.
function assertRowsConsistent(rows) {
  assert.ok(rows.length > 5, 'rows are drawn in view');
  rows.forEach((r, k) => {
    const i = Number(r.idx) - 1;
    assert.deepEqual(r.cells, [String(i), `row ${i}`], `row ${r.idx} shows its own cells`);
    if (k > 0) assert.equal(Number(r.idx), Number(rows[k - 1].idx) + 1, 'rows follow each other');
  });
}

async function statusRow(page) {
  return Number((await text(page, '#status-scroll')).replace(/^Row /, '').replace(/,/g, ''));
}

async function settle(page) {
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await waitViewFilled(page);
}

async function scrollPhysical(page, fraction) {
  await page.evaluate((f) => {
    const vp = document.getElementById('scroll-viewport');
    vp.scrollTop = Math.round((vp.scrollHeight - vp.clientHeight) * f);
  }, fraction);
  await settle(page);
}

async function gotoRow(page, n) {
  await page.keyboard.press('Control+g');
  await page.fill('#goto-input', String(n));
  await page.keyboard.press('Enter');
  await settle(page);
}

for (const total of [1000000, 5000000]) {
  test(`a ${total.toLocaleString('en-US')}-row table scrolls to its middle and its end`, async () => {
    const file = bigFile(total);
    const p = await openPage(suite);
    try {
      const { page } = p;
      await loadThroughDialog(page, file);
      assert.equal(await text(page, '#status-rows'), `${total.toLocaleString('en-US')} rows`);
      // The scroll range stays inside what the browser can lay out.
      const height = await page.evaluate(() => document.getElementById('scroll-content').offsetHeight);
      assert.ok(height <= 15000000, `content height ${height}`);

      await scrollPhysical(page, 0.5);
      let rows = await visibleRows(page);
      assertRowsConsistent(rows);
      const mid = Number(rows[0].idx);
      assert.ok(Math.abs(mid - total / 2) < total * 0.01, `middle of the scrollbar shows row ${mid}`);
      assert.equal(await statusRow(page), mid);

      // A wheel step moves the rows by its own distance, whatever the table's height.
      await page.mouse.move(500, 400);
      await page.mouse.wheel(0, 320);
      await page.waitForFunction((m) => document.getElementById('status-scroll').textContent !== `Row ${m.toLocaleString('en-US')}`, mid);
      await settle(page);
      rows = await visibleRows(page);
      assertRowsConsistent(rows);
      assert.equal(Number(rows[0].idx), mid + 10);
      // So does a long fling.
      await page.mouse.wheel(0, 3200);
      await page.waitForFunction((m) => document.getElementById('status-scroll').textContent === `Row ${(m + 110).toLocaleString('en-US')}`, mid);
      await settle(page);
      assert.equal(Number((await visibleRows(page))[0].idx), mid + 110);

      await scrollPhysical(page, 1);
      rows = await visibleRows(page);
      assertRowsConsistent(rows);
      assert.equal(rows[rows.length - 1].idx, String(total), 'the last row is in view at the end');

      // Home and End keys reach both ends.
      await page.click('#status-rows');
      await page.keyboard.press('Home');
      await settle(page);
      assert.equal((await visibleRows(page))[0].idx, '1');
      await page.keyboard.press('End');
      await settle(page);
      rows = await visibleRows(page);
      assertRowsConsistent(rows);
      assert.equal(rows[rows.length - 1].idx, String(total));

      // Row numbers of seven digits and more are shown whole in the index column.
      const cut = await page.$$eval('.cell-idx', (cs) => cs.filter((c) => c.scrollWidth > c.clientWidth).length);
      assert.equal(cut, 0);
      const maxRows = await page.evaluate(() => document.querySelectorAll('#scroll-content .grid-row').length);
      assert.ok(maxRows <= 300, `${maxRows} row elements`);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });
}

test('go-to-row 4,999,999 on a 5,000,000-row table, and arrow keys across a mapping page', async () => {
  const file = bigFile(5000000);
  const p = await openPage(suite);
  try {
    const { page } = p;
    await loadThroughDialog(page, file);
    await gotoRow(page, 4999999);
    let rows = await visibleRows(page);
    assertRowsConsistent(rows);
    assert.ok(rows.some((r) => r.idx === '4999999'), 'row 4,999,999 is in view');
    assert.ok(rows.some((r) => r.idx === '5000000'), 'so is the last row, as far as the range allows');

    // Row 4,680 sits just above the first page boundary of the mapped scroll range
    // (150,000 px); stepping down across it keeps every row where it belongs.
    await gotoRow(page, 4681);
    rows = await visibleRows(page);
    assert.equal(rows[0].idx, '4681');
    assert.equal(await statusRow(page), 4681);
    await page.click('#status-rows');
    for (let i = 0; i < 25; i++) await page.keyboard.press('ArrowDown');
    await settle(page);
    rows = await visibleRows(page);
    assertRowsConsistent(rows);
    assert.equal(rows[0].idx, '4706');
    assert.equal(rows[0].top, 0);
    assert.equal(await statusRow(page), 4706);
    for (let i = 0; i < 25; i++) await page.keyboard.press('ArrowUp');
    await settle(page);
    rows = await visibleRows(page);
    assert.equal(rows[0].idx, '4681');
    assertRowsConsistent(rows);
  } finally {
    await p.close();
  }
});

// The largest table the host allows (4,294,967,295 rows) cannot be written to disk here,
// so a stand-in host serves it: rows "i,row i" made up on request.
test('every row of a 4,294,967,295-row table is reachable', async () => {
  const total = 4294967295;
  const context = await suite.browser.newContext({ viewport: { width: 1000, height: 650 }, locale: 'en-US' });
  const page = await context.newPage();
  try {
    await page.addInitScript((totalRows) => {
      const hit = totalRows - 1000;
      window.brindlex = {
        invoke(cmd, args) {
          if (cmd === 'load_csv') return Promise.resolve({ headers: ['id', 'name'], total_rows: totalRows, file_size_bytes: 0 });
          if (cmd === 'get_page') {
            const rows = [];
            for (let k = 0; k < args.pageSize; k++) {
              const i = args.page * args.pageSize + k;
              if (i >= totalRows) break;
              rows.push([String(i), `row ${i}`]);
            }
            return new Promise((r) => setTimeout(() => r(rows), 2));
          }
          if (cmd === 'search_csv') return Promise.resolve(args.query === 'deep' ? [hit, hit + 1] : []);
          return Promise.resolve(null);
        },
        listen() { return Promise.resolve(() => {}); },
        dialog: { open: () => Promise.resolve('/data/huge.csv') },
        pathForFile: () => '',
      };
    }, total);
    await page.goto(suite.server.bareUrl);
    await page.click('#btn-open');
    await page.waitForFunction(() => document.querySelector('#scroll-content .grid-row'));
    assert.equal(await text(page, '#status-rows'), '4,294,967,295 rows');

    await page.click('#status-rows');
    await page.keyboard.press('End');
    await settle(page);
    let rows = await visibleRows(page);
    assertRowsConsistent(rows);
    assert.equal(rows[rows.length - 1].idx, String(total));

    await gotoRow(page, 2147483648);
    rows = await visibleRows(page);
    assertRowsConsistent(rows);
    assert.equal(rows[0].idx, '2147483648');
    assert.equal(await text(page, '#status-scroll'), 'Row 2,147,483,648');

    // From there, single arrow steps move one row at a time.
    await page.click('#status-rows');
    await page.keyboard.press('ArrowDown');
    await settle(page);
    assert.equal((await visibleRows(page))[0].idx, '2147483649');

    // The scrollbar reaches the neighbourhood of any row, and the wheel the row itself.
    await scrollPhysical(page, 0.25);
    rows = await visibleRows(page);
    assertRowsConsistent(rows);
    const quarter = Number(rows[0].idx);
    assert.ok(Math.abs(quarter - total / 4) < total * 0.01);
    await page.mouse.move(500, 400);
    await page.mouse.wheel(0, 64);
    await page.waitForFunction((q) => document.querySelector('#status-scroll').textContent !== `Row ${q.toLocaleString('en-US')}`, quarter);
    await settle(page);
    assert.equal(Number((await visibleRows(page))[0].idx), quarter + 2);

    // A search result deep in the table comes into view, highlighted.
    await page.fill('#search-input', 'deep');
    await page.waitForFunction(() => document.getElementById('search-count').textContent === '1 / 2');
    await settle(page);
    rows = await visibleRows(page);
    assert.equal(rows[0].idx, String(total - 1000 + 1));
    assert.match(rows[0].cls, /highlighted/);
    assert.match(rows[1].cls, /highlighted/);
    assert.doesNotMatch(rows[2].cls, /highlighted/);
  } finally {
    await context.close();
  }
});
