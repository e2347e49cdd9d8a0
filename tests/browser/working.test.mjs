// Working with a loaded table: sorting from the header, searching with its debounce,
// counts, highlights and marks, column statistics, go-to-row and Escape.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import {
  setupSuite, openPage, loadThroughDialog, markToasts, waitNewToast, visibleRows, waitViewFilled, writeCountingCsv, text,
  screenshot,
} from './helpers.mjs';

let suite;
let small;
let counting;
let halves;
before(async () => {
  suite = await setupSuite();
  small = suite.file('items.csv', 'name,rank,note\nZebra,3,AT&T\napple,1,\nMango,2,tttt\n');
  counting = writeCountingCsv(join(suite.dir, 'count-5000.csv'), 5000);
  halves = suite.file('halves.csv', 'k,v\n' + Array.from({ length: 5000 }, (_, i) => `${i},${i % 2 ? 'miss' : 'hit'}`).join('\n') + '\n');
});
after(async () => { await suite.close(); });

const header = (page, i) => page.locator('.col-header:not(.col-header-idx)').nth(i);

async function waitIdle(page) {
  await page.waitForFunction(() => document.getElementById('loading-overlay').style.display === 'none');
  await waitViewFilled(page);
}

async function searchFor(page, query, count) {
  await page.fill('#search-input', query);
  await page.waitForFunction((c) => document.getElementById('search-count').textContent === c, count);
  await waitViewFilled(page);
}

test('header clicks sort ascending, descending, ascending; another column starts ascending', async () => {
  const p = await openPage(suite);
  try {
    const { page } = p;
    await loadThroughDialog(page, small);
    const ranks = async () => (await visibleRows(page)).map((r) => r.idx + ':' + r.cells[1]);
    const steps = [
      [1, ['1:1', '2:2', '3:3'], 'rank ↑'],
      [1, ['1:3', '2:2', '3:1'], 'rank ↓'],
      [1, ['1:1', '2:2', '3:3'], 'rank ↑'],
      [2, null, 'note ↑'],
    ];
    for (const [col, want, label] of steps) {
      await header(page, col).click();
      await page.waitForFunction((l) => document.getElementById('sort-label').textContent === l, label);
      await waitIdle(page);
      if (want) assert.deepEqual(await ranks(), want, label);
      assert.equal(await page.isVisible('#sort-indicator'), true);
      const sorted = await page.$$eval('.col-header.sorted', (hs) => hs.map((h) => [h.dataset.colIdx, h.querySelector('.sort-arrow').textContent]));
      assert.deepEqual(sorted, [[String(col), label.slice(-1)]]);
      assert.equal(await text(page, '#status-scroll'), 'Row 1');
    }
    const sorts = await page.evaluate(() => window.__bridgeTest.calls.filter((c) => c.cmd === 'sort_column').map((c) => c.args));
    assert.deepEqual(sorts, [
      { colIndex: 1, ascending: true }, { colIndex: 1, ascending: false },
      { colIndex: 1, ascending: true }, { colIndex: 2, ascending: true },
    ]);

    // A new load drops the sort indicator and the search.
    await searchFor(page, 'zebra', '1 / 1');
    await loadThroughDialog(page, small);
    assert.equal(await page.isVisible('#sort-indicator'), false);
    assert.equal(await page.inputValue('#search-input'), '');
    assert.equal(await text(page, '#search-count'), '');
    assert.deepEqual(await ranks(), ['1:3', '2:1', '3:2']);
    assert.equal(await page.locator('.col-header.sorted').count(), 0);
  } finally {
    await p.close();
  }
});

test('search: debounce, counts, highlights and marks', async () => {
  const p = await openPage(suite);
  try {
    const { page } = p;
    // Typing before any table is loaded searches nothing and shows no waiting mark.
    await page.type('#search-input', 'x');
    await page.waitForTimeout(400);
    assert.equal(await text(page, '#search-count'), '');
    assert.deepEqual(await page.evaluate(() => window.__bridgeTest.calls), []);

    await loadThroughDialog(page, small);
    // Only the text that stood still for 300 ms is searched.
    await page.click('#search-input');
    await page.keyboard.type('zeb', { delay: 60 });
    assert.equal(await text(page, '#search-count'), '…');
    assert.equal(await page.isVisible('#btn-clear-search'), true);
    await page.waitForFunction(() => document.getElementById('search-count').textContent === '1 / 1');
    const queries = await page.evaluate(() => window.__bridgeTest.calls.filter((c) => c.cmd === 'search_csv').map((c) => c.args.query));
    assert.deepEqual(queries, ['zeb']);

    await searchFor(page, '  t ', '1 / 2');
    assert.deepEqual(await page.evaluate(() => window.__bridgeTest.calls.filter((c) => c.cmd === 'search_csv').at(-1).args), { query: 't' });
    const cells = await page.$$eval('.grid-row', (rows) => rows.map((r) => ({
      hl: r.classList.contains('highlighted'),
      match: [...r.children].slice(1).map((c) => (c.classList.contains('cell-match') ? c.innerHTML : null)),
    })));
    assert.deepEqual(cells, [
      { hl: true, match: [null, null, 'A<mark>T</mark>&amp;<mark>T</mark>'] },
      { hl: false, match: [null, null, null] },
      { hl: true, match: [null, null, '<mark>t</mark><mark>t</mark><mark>t</mark><mark>t</mark>'] },
    ]);
    assert.equal(await page.locator('.grid-row').first().locator('.cell-match').textContent(), 'AT&T');
    await screenshot(page, 'search.png');

    // A sort keeps the shown search and its highlights follow the rows to their new places.
    await header(page, 1).click();
    await page.waitForFunction(() => document.getElementById('sort-label').textContent === 'rank ↑');
    await page.waitForFunction(() => document.getElementById('search-count').textContent === '2 matches');
    await waitIdle(page);
    const after = await page.$$eval('.grid-row', (rows) => rows.map((r) => [r.children[3].textContent, r.classList.contains('highlighted')]));
    assert.deepEqual(after, [['', false], ['tttt', true], ['AT&T', true]]);

    await searchFor(page, 'nothing-like-this', 'No matches');
    assert.equal(await page.locator('.grid-row.highlighted').count(), 0);
    // Spaces only clear the search.
    await page.fill('#search-input', '   ');
    await page.waitForFunction(() => document.getElementById('search-count').textContent === '');
    assert.equal(await page.inputValue('#search-input'), '');
    assert.equal(await page.isVisible('#btn-clear-search'), false);

    await loadThroughDialog(page, halves);
    await searchFor(page, 'hit', '1 / 2,500');
    await searchFor(page, 'MISS', '1 / 2,500');
    assert.equal((await visibleRows(page))[0].idx, '2', 'the first match comes to the top');
    await page.click('#btn-clear-search');
    await page.waitForFunction(() => document.getElementById('search-count').textContent === '');
    await waitViewFilled(page);
    assert.equal(await page.locator('.grid-row.highlighted, .cell-match').count(), 0);

    await loadThroughDialog(page, counting);
    await searchFor(page, 'row 4321', '1 / 1');
    const rows = await visibleRows(page);
    assert.equal(rows[0].idx, '4322');
    assert.match(rows[0].cls, /highlighted/);
    assert.equal(await text(page, '#status-scroll'), 'Row 4,322');
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

// Older answers must not overwrite newer ones: the host is slowed for one query.
test('only the newest search answer is shown', async () => {
  const p = await openPage(suite);
  try {
    const { page } = p;
    await loadThroughDialog(page, small);
    await page.evaluate(() => {
      const real = window.brindlex.invoke;
      window.brindlex.invoke = (cmd, args) => {
        const answer = real(cmd, args);
        if (cmd === 'search_csv' && args.query === 'zebra') return answer.then((v) => new Promise((r) => setTimeout(() => r(v), 900)));
        return answer;
      };
    });
    await page.fill('#search-input', 'zebra');
    await page.waitForFunction(() => window.__bridgeTest.calls.some((c) => c.args && c.args.query === 'zebra'));
    await page.fill('#search-input', 'mango');
    await page.waitForFunction(() => document.getElementById('search-count').textContent === '1 / 1');
    await page.waitForTimeout(1000);
    assert.equal(await text(page, '#search-count'), '1 / 1');
    const hl = await page.$$eval('.grid-row.highlighted', (rs) => rs.map((r) => r.children[1].textContent));
    assert.deepEqual(hl, ['Mango']);
  } finally {
    await p.close();
  }
});

test('statistics of a numeric and a text column', async () => {
  const p = await openPage(suite);
  try {
    const { page } = p;
    await loadThroughDialog(page, small);
    const grid = () => page.$$eval('#stats-grid .stat-cell', (cs) => cs.map((c) => [
      c.querySelector('.stat-label').textContent,
      c.querySelector('.stat-value').textContent,
      c.querySelector('.stat-value').className.replace('stat-value', '').trim(),
      c.classList.contains('full-width'),
    ]));

    await header(page, 1).click({ modifiers: ['Shift'] });
    await page.waitForSelector('#stats-overlay', { state: 'visible' });
    assert.equal(await text(page, '#stats-title'), 'rank');
    assert.deepEqual(await grid(), [
      ['Type', 'Numeric', 'accent', false], ['Count', '3', '', false], ['Unique', '3', '', false],
      ['Nulls', '0', '', false], ['Min', '1', 'green', false], ['Max', '3', 'green', false],
      ['Mean', '2', '', false], ['Median', '2', '', false], ['Std Dev', '0.8165', '', false],
      ['Sample', '3, 1, 2', '', true],
    ]);
    await page.waitForTimeout(300);
    await screenshot(page, 'stats-modal.png');
    assert.equal(await page.evaluate(() => window.__bridgeTest.calls.some((c) => c.cmd === 'sort_column')), false, 'Shift-click does not sort');
    await page.click('#stats-close');
    assert.equal(await page.isVisible('#stats-overlay'), false);

    // A double-click shows the statistics and leaves the order as it was (its first
    // click's sort is taken back).
    await header(page, 2).dblclick();
    await page.waitForSelector('#stats-overlay', { state: 'visible' });
    await page.waitForFunction(() => document.getElementById('sort-indicator').style.display === 'none');
    assert.deepEqual((await visibleRows(page)).map((r) => r.cells[0]), ['Zebra', 'apple', 'Mango']);
    await page.waitForFunction(() => document.getElementById('stats-title').textContent === 'note');
    assert.deepEqual(await grid(), [
      ['Type', 'String', 'accent', false], ['Count', '3', '', false], ['Unique', '3', '', false],
      ['Nulls', '1', 'yellow', false], ['Min', 'AT&T', 'green', false], ['Max', 'tttt', 'green', false],
      ['Mean', '—', '', false], ['Median', '—', '', false], ['Std Dev', '—', '', false],
      ['Sample', 'AT&T, tttt', '', true],
    ]);
    // A click on the overlay around the modal closes it.
    await page.mouse.click(5, 5);
    assert.equal(await page.isVisible('#stats-overlay'), false);

    // With no data rows the host's own text is shown.
    await loadThroughDialog(page, suite.file('empty.csv', 'a,b\n'));
    await header(page, 0).click({ modifiers: ['Shift'] });
    assert.deepEqual(await waitNewToast(page), { text: 'Stats failed: No file loaded', cls: 'toast error' });
    assert.equal(await page.isVisible('#loading-overlay'), false);
  } finally {
    await p.close();
  }
});

test('go to row: validation, the jump, and Escape in its order', async () => {
  const p = await openPage(suite);
  try {
    const { page } = p;
    // Before a table is loaded Go to row does nothing (the button is disabled: the click
    // is forced past Playwright's wait for an enabled button).
    await page.click('#btn-goto', { force: true });
    await page.keyboard.press('Control+g');
    assert.equal(await page.isVisible('#goto-overlay'), false);

    await loadThroughDialog(page, counting);
    await page.click('#btn-goto');
    assert.equal(await page.isVisible('#goto-overlay'), true);
    assert.equal(await text(page, '#goto-hint'), '1 – 5,000');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'goto-input');

    for (const [typed, why] of [['0', 'zero'], ['5001', 'past the end'], ['abc', 'letters'], ['', 'empty']]) {
      await markToasts(page);
      await page.fill('#goto-input', '');
      if (typed) await page.type('#goto-input', typed);
      await page.click('#goto-confirm');
      assert.deepEqual(await waitNewToast(page), { text: 'Enter a row between 1 and 5,000', cls: 'toast error' }, why);
      assert.equal(await page.isVisible('#goto-overlay'), true, `${why}: the modal stays open`);
    }

    // Enter on the focused Jump button confirms once.
    await markToasts(page);
    await page.fill('#goto-input', '0');
    await page.focus('#goto-confirm');
    await page.keyboard.press('Enter');
    await waitNewToast(page);
    await page.waitForTimeout(100);
    assert.equal(await page.locator('.toast:not([data-seen])').count(), 0, 'no second toast');

    await page.fill('#goto-input', '12.7');
    await page.keyboard.press('Enter');
    assert.equal(await page.isVisible('#goto-overlay'), false);
    await waitViewFilled(page);
    assert.equal((await visibleRows(page))[0].idx, '12');
    assert.equal(await text(page, '#status-scroll'), 'Row 12');

    await page.keyboard.press('Control+g');
    await page.fill('#goto-input', '5000');
    await page.click('#goto-confirm');
    await waitViewFilled(page);
    const rows = await visibleRows(page);
    assert.equal(rows.at(-1).idx, '5000');

    // Escape: statistics first, then go-to, then the search; nothing more after that.
    await searchFor(page, 'row 77', '1 / 11');
    await header(page, 0).click({ modifiers: ['Shift'] });
    await page.waitForSelector('#stats-overlay', { state: 'visible' });
    await page.keyboard.press('Control+g');
    assert.equal(await page.isVisible('#goto-overlay'), true);
    const shown = async () => [await page.isVisible('#stats-overlay'), await page.isVisible('#goto-overlay'), await page.inputValue('#search-input')];
    assert.deepEqual(await shown(), [true, true, 'row 77']);
    await page.keyboard.press('Escape');
    assert.deepEqual(await shown(), [false, true, 'row 77']);
    await page.keyboard.press('Escape');
    assert.deepEqual(await shown(), [false, false, 'row 77']);
    await page.keyboard.press('Escape');
    assert.deepEqual(await shown(), [false, false, '']);
    assert.equal(await text(page, '#search-count'), '');
    await page.keyboard.press('Escape');
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});
