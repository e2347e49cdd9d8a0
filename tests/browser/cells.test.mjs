// Cells: the cursor and selection, copying (from the pages, and from the host for large
// blocks), the right-click menu, exporting the view, the fixed index column, fitting and
// aligning columns, and the side panel for long cells.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { readFileSync, existsSync, readdirSync, mkdirSync } from 'node:fs';
import {
  setupSuite, openPage, loadThroughDialog, markToasts, waitNewToast, visibleRows, waitViewFilled, writeCountingCsv,
} from './helpers.mjs';

let suite;
before(async () => { suite = await setupSuite(); });
after(async () => { await suite.close(); });

const cell = (row, col) => `#scroll-content .grid-row[data-row="${row}"] .grid-cell[data-col="${col}"]`;
const idxCell = (row) => `#scroll-content .grid-row[data-row="${row}"] .cell-idx`;

function clipboard(page) {
  return page.evaluate(() => window.__bridgeTest.clipboard.slice());
}

async function copied(page, before) {
  await page.waitForFunction((n) => window.__bridgeTest.clipboard.length > n, before);
  const all = await clipboard(page);
  return all[all.length - 1];
}

function cursor(page) {
  return page.evaluate(() => {
    const c = document.querySelector('#scroll-content .grid-cell.cursor');
    return c ? [Number(c.closest('.grid-row').dataset.row), Number(c.dataset.col)] : null;
  });
}

function selected(page) {
  return page.evaluate(() => [...document.querySelectorAll('#scroll-content .grid-cell.sel')]
    .map((c) => `${c.closest('.grid-row').dataset.row}:${c.dataset.col}`).sort());
}

const SMALL = [
  'name,qty,note',
  'apple,3,"say ""hi"""',
  'pear,10,"tab\there"',
  'fig,7,"two',
  'lines"',
  'kiwi,-2.5,plain',
].join('\n') + '\n';

test('a click selects a cell; arrows move it, Shift extends, Escape clears and keys scroll again', async () => {
  const file = writeCountingCsv(join(suite.dir, 'count.csv'), 500);
  const p = await openPage(suite);
  try {
    const { page } = p;
    await loadThroughDialog(page, file);
    await page.click(cell(2, 1));
    assert.deepEqual(await cursor(page), [2, 1]);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowLeft');
    assert.deepEqual(await cursor(page), [3, 0]);
    assert.equal(await page.evaluate(() => document.getElementById('scroll-viewport').scrollTop), 0, 'the cursor moved, not the view');
    await page.keyboard.press('Shift+ArrowDown');
    await page.keyboard.press('Shift+ArrowRight');
    assert.deepEqual(await selected(page), ['3:0', '3:1', '4:0', '4:1']);
    // Page Down keeps the cursor in view; Ctrl+End goes to the table's end.
    await page.keyboard.press('Control+End');
    await waitViewFilled(page);
    assert.deepEqual(await cursor(page), [499, 1]);
    const rows = await visibleRows(page);
    assert.equal(rows[rows.length - 1].idx, '500');
    await page.keyboard.press('Control+Home');
    await waitViewFilled(page);
    assert.deepEqual(await cursor(page), [0, 0]);
    await page.keyboard.press('Escape');
    assert.equal(await cursor(page), null);
    assert.deepEqual(await selected(page), []);
    // Nothing selected: Arrow Down scrolls by a row as before.
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.evaluate(() => document.getElementById('scroll-viewport').scrollTop), 32);
    // A click on the index cell selects the row, Ctrl+click on a header the column
    // (without sorting).
    await page.click(idxCell(5));
    assert.deepEqual(await selected(page), ['5:0', '5:1']);
    await page.click('#grid-header .col-header[data-col-idx="1"]', { modifiers: ['Control'] });
    await page.waitForTimeout(700);
    assert.equal(await page.evaluate(() => document.getElementById('sort-indicator').style.display), 'none');
    assert.deepEqual(await page.evaluate(() => window.BrindlexCells.selection()), { r0: 0, r1: 499, c0: 1, c1: 1 });
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('Ctrl+C copies one cell exactly and blocks as quoted tab-separated text', async () => {
  const p = await openPage(suite);
  try {
    const { page } = p;
    await loadThroughDialog(page, suite.file('small.csv', SMALL));
    await page.click(cell(0, 2));
    await page.keyboard.press('Control+c');
    assert.equal(await copied(page, 0), 'say "hi"');
    await page.click(cell(0, 0));
    await page.click(cell(2, 2), { modifiers: ['Shift'] });
    await page.keyboard.press('Control+c');
    assert.equal(await copied(page, 1),
      'apple\t3\t"say ""hi"""\npear\t10\t"tab\there"\nfig\t7\t"two\nlines"');
    await page.click(idxCell(3));
    await page.keyboard.press('Control+c');
    assert.equal(await copied(page, 2), 'kiwi\t-2.5\tplain');
    // The native menu's Edit › Copy does the same.
    await page.evaluate(() => window.__bridgeTest.emit('menu://copy', null));
    assert.equal(await copied(page, 3), 'kiwi\t-2.5\tplain');
    // In the search field Ctrl+C is the field's own.
    await page.fill('#search-input', 'zzz');
    await page.focus('#search-input');
    await page.keyboard.press('Control+c');
    await page.waitForTimeout(200);
    assert.equal((await clipboard(page)).length, 4);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('large selections come from the host in one command; past the limit the copy is refused', async () => {
  const file = writeCountingCsv(join(suite.dir, 'big.csv'), 2600000);
  const p = await openPage(suite);
  try {
    const { page } = p;
    await loadThroughDialog(page, file);
    // Column "name": 2,600,000 cells.
    await page.click('#grid-header .col-header[data-col-idx="1"]', { modifiers: ['Control'] });
    await page.evaluate(() => { window.__bridgeTest.calls.length = 0; });
    await markToasts(page);
    await page.keyboard.press('Control+c');
    assert.equal((await waitNewToast(page, { timeout: 60000 })).text, 'Copied 2,600,000 cells');
    // Looked at in the page: the text is some 30 MB.
    const got = await page.evaluate(() => {
      const lines = window.__bridgeTest.clipboard[0].split('\n');
      return [window.__bridgeTest.clipboard.length, lines.length, lines[0], lines[lines.length - 1]];
    });
    assert.deepEqual(got, [1, 2600000, 'row 0', 'row 2599999']);
    const calls = await page.evaluate(() => window.__bridgeTest.calls.map((c) => c.cmd));
    assert.deepEqual(calls, ['get_cells_text']);
    // Both columns: 5,200,000 cells, more than a copy takes.
    await page.click('#grid-header .col-header[data-col-idx="0"]', { modifiers: ['Control', 'Shift'] });
    assert.match(await page.textContent('#status-selection'), /too large to copy/);
    await page.keyboard.press('Control+c');
    assert.equal((await waitNewToast(page)).text, 'Selection too large to copy: at most 5,000,000 cells');
    assert.equal(await page.evaluate(() => window.__bridgeTest.clipboard.length), 1);
  } finally {
    await p.close();
  }
});

test('the right-click menu copies, sorts and shows statistics', async () => {
  const p = await openPage(suite);
  try {
    const { page } = p;
    await loadThroughDialog(page, suite.file('menu.csv', SMALL));
    await page.click(cell(1, 1), { button: 'right' });
    assert.deepEqual(await page.$$eval('#cell-menu .cell-menu-item', (bs) => bs.map((b) => b.firstChild.textContent)),
      ['Copy', 'Copy row', 'Copy column name', 'Sort ascending', 'Sort descending', 'Original order', 'Statistics', 'Value counts', 'Histogram', 'Profile all columns']);
    await page.click('#cell-menu >> text=Copy row');
    assert.equal(await copied(page, 0), 'pear\t10\t"tab\there"');
    await page.click(cell(1, 1), { button: 'right' });
    await page.click('#cell-menu >> text=Copy column name');
    assert.equal(await copied(page, 1), 'qty');
    await page.click(cell(1, 1), { button: 'right' });
    await page.click('#cell-menu >> text=Sort descending');
    await page.waitForFunction(() => document.getElementById('sort-label').textContent === 'qty ↓');
    await waitViewFilled(page);
    assert.deepEqual((await visibleRows(page)).map((r) => r.cells[0]), ['pear', 'fig', 'apple', 'kiwi']);
    await page.click(cell(0, 0), { button: 'right' });
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#cell-menu'), false);
    await page.click('#grid-header .col-header[data-col-idx="1"]', { button: 'right' });
    await page.click('#cell-menu >> text=Statistics');
    await page.waitForFunction(() => document.getElementById('stats-overlay').style.display === 'flex');
    assert.equal(await page.textContent('#stats-title'), 'qty');
  } finally {
    await p.close();
  }
});

test('Export View writes the sorted view through the save dialog; Escape cancels a long one', async () => {
  const p = await openPage(suite);
  const outDir = join(suite.dir, 'exports');
  mkdirSync(outDir, { recursive: true });
  try {
    const { page } = p;
    await loadThroughDialog(page, suite.file('exp.csv', 'k,v\r\nb,"x, y"\r\nc,3\r\na,1\r\n'));
    await page.click('#grid-header .col-header[data-col-idx="0"]');
    await page.waitForFunction(() => document.getElementById('sort-label').textContent === 'k ↑');
    const same = join(outDir, 'same.csv');
    await page.evaluate((path) => { window.__bridgeTest.saveAnswer = path; }, same);
    await markToasts(page);
    await page.keyboard.press('Control+Shift+S');
    assert.equal((await waitNewToast(page)).text, 'Exported 3 rows to same.csv');
    assert.equal(readFileSync(same, 'utf8'), 'k,v\r\na,1\r\nb,"x, y"\r\nc,3\r\n');
    const save = await page.evaluate(() => window.__bridgeTest.saveCalls[0]);
    assert.equal(save.defaultPath, 'exp (view).csv');
    // From the native menu, with the path its dialog chose; .tsv re-quotes.
    const tsv = join(outDir, 'other.tsv');
    await page.evaluate((path) => window.__bridgeTest.emit('menu://export-view', path), tsv);
    assert.equal((await waitNewToast(page)).text, 'Exported 3 rows to other.tsv');
    assert.equal(readFileSync(tsv, 'utf8'), 'k\tv\r\na\t1\r\nb\tx, y\r\nc\t3\r\n');
    // A failure is reported and leaves nothing.
    await page.evaluate((path) => window.__bridgeTest.emit('menu://export-view', path), join(outDir, 'no', 'x.csv'));
    assert.match((await waitNewToast(page)).text, /^Export failed: Cannot export to /);
    assert.deepEqual(readdirSync(outDir).sort(), ['other.tsv', 'same.csv']);

    // Escape while a long export runs cancels it and leaves no file.
    const big = writeCountingCsv(join(suite.dir, 'long.csv'), 3000000);
    await loadThroughDialog(page, big);
    const slow = join(outDir, 'slow.tsv');
    await page.evaluate((path) => window.__bridgeTest.emit('menu://export-view', path), slow);
    await page.waitForFunction(() => /^Exporting/.test(document.getElementById('loading-label').textContent));
    await page.keyboard.press('Escape');
    assert.equal((await waitNewToast(page, { timeout: 60000 })).text, 'Export cancelled');
    assert.equal(existsSync(slow), false);
    assert.deepEqual(readdirSync(outDir).sort(), ['other.tsv', 'same.csv']);
  } finally {
    await p.close();
  }
});

test('the index column stays in place sideways; columns fit on a handle double-click; numbers align right', async () => {
  const header = ['id', 'a much longer header name than the rest', ...Array.from({ length: 14 }, (_, i) => `c${i}`)];
  const lines = [header.join(',')];
  for (let r = 0; r < 60; r++) lines.push([r, 'x', ...Array.from({ length: 14 }, (_, i) => (i % 2 ? `t${r}` : String(r * 1.5)))].join(','));
  const p = await openPage(suite);
  try {
    const { page } = p;
    await loadThroughDialog(page, suite.file('wide.csv', lines.join('\n') + '\n'));
    await page.evaluate(() => { document.getElementById('scroll-viewport').scrollLeft = 900; });
    await page.waitForTimeout(100);
    const pos = await page.evaluate(() => ({
      vp: document.getElementById('scroll-viewport').getBoundingClientRect().left,
      idx: document.querySelector('#scroll-content .grid-row .cell-idx').getBoundingClientRect().left,
      head: document.querySelector('#grid-header .col-header-idx').getBoundingClientRect().left,
    }));
    assert.ok(Math.abs(pos.idx - pos.vp) < 1, `index cell at ${pos.idx}, viewport at ${pos.vp}`);
    assert.ok(Math.abs(pos.head - pos.vp) < 1, `index header at ${pos.head}`);
    await page.evaluate(() => { document.getElementById('scroll-viewport').scrollLeft = 0; });

    const width = (c) => page.evaluate((i) => document.querySelectorAll('#grid-header .col-header:not(.col-header-idx)')[i].getBoundingClientRect().width, c);
    await page.dblclick('#grid-header .col-header[data-col-idx="0"] .resize-handle');
    const w0 = await width(0);
    assert.ok(w0 < 100, `"id" and short numbers fit in ${w0} px`);
    await page.dblclick('#grid-header .col-header[data-col-idx="1"] .resize-handle');
    const w1 = await width(1);
    assert.ok(w1 > 250, `the long header fits in ${w1} px`);
    assert.equal(await page.evaluate(() => document.getElementById('stats-overlay').style.display), 'none', 'no statistics');
    const cellW = await page.evaluate(() => document.querySelector('#scroll-content .grid-row .grid-cell[data-col="1"]').getBoundingClientRect().width);
    assert.equal(Math.round(cellW), Math.round(w1));

    await page.waitForFunction(() => document.querySelector('#scroll-content .grid-cell[data-col="2"]').classList.contains('num'));
    const aligned = await page.evaluate(() => [0, 1, 2, 3].map((c) => getComputedStyle(document.querySelector(`#scroll-content .grid-cell[data-col="${c}"]`)).textAlign));
    assert.deepEqual(aligned, ['right', 'start', 'right', 'start']);
  } finally {
    await p.close();
  }
});

test('a long or multi-line cell opens in the side panel, fetched in slices, with a Copy button', async () => {
  const long = Array.from({ length: 60000 }, (_, i) => `line ${i}`).join('\n'); // about 600 KB
  const huge = 'é'.repeat(1500000); // 3 MB: cut by the host's pages
  const p = await openPage(suite);
  try {
    const { page } = p;
    await loadThroughDialog(page, suite.file('long.csv', `a,b\n"${long}",short\n${huge},x\n`));
    await page.dblclick(cell(0, 1));
    assert.equal(await page.isVisible('#cell-panel'), false, 'a short single-line cell opens nothing');
    await page.dblclick(cell(0, 0));
    await page.waitForFunction(() => /bytes/.test(document.querySelector('#cell-panel .cell-panel-meta').textContent));
    const shown = await page.evaluate(() => document.querySelector('#cell-panel .cell-panel-text').textContent);
    assert.equal(shown.split('\n')[1], 'line 1', 'line breaks are shown');
    await page.click('#cell-panel .cell-panel-copy');
    assert.equal(await copied(page, 0), long);
    // Enter on the cursor opens the cell under it; the huge one comes in 1 MiB slices.
    await page.click(cell(1, 0));
    await page.evaluate(() => { window.__bridgeTest.calls.length = 0; });
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelector('#cell-panel .cell-panel-title').textContent.endsWith('row 2'));
    await page.click('#cell-panel .cell-panel-copy');
    assert.equal(await copied(page, 1), huge);
    const offsets = await page.evaluate(() => window.__bridgeTest.calls.filter((c) => c.cmd === 'get_cell_text').map((c) => c.args.offset));
    assert.ok(offsets.length >= 3 && offsets[0] === 0, `slices at ${offsets}`);
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#cell-panel'), false);
    assert.deepEqual(await cursor(page), [1, 0], 'Escape closed the panel first');
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});
