// Finding: stepping through matches with Enter / F3 (Shift for backwards, wrapping), the
// "Only matching rows" filter (counts, row numbers, go-to, sort, new query, clear, new
// load), and Escape cancelling long host work with a quiet note.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setupSuite, openPage, loadThroughDialog, markToasts, waitNewToast, visibleRows, waitViewFilled, text } from './helpers.mjs';

let suite;
let halves;
let other;
before(async () => {
  suite = await setupSuite();
  // Even rows "hit", odd rows "miss".
  halves = suite.file('halves.csv', 'k,v\n' + Array.from({ length: 5000 }, (_, i) => `${i},${i % 2 ? 'miss' : 'hit'}`).join('\n') + '\n');
  other = suite.file('other.csv', 'x,y\nfirst,1\nsecond,2\n');
});
after(async () => { await suite.close(); });

const countIs = (page, c) => page.waitForFunction((want) => document.getElementById('search-count').textContent === want, c);
const rowsIs = (page, c) => page.waitForFunction((want) => document.getElementById('status-rows').textContent === want, c);

async function searchFor(page, query, count) {
  await page.fill('#search-input', query);
  await countIs(page, count);
  await waitViewFilled(page);
}

async function current(page) {
  return page.$$eval('.grid-row.current-match', (rows) => rows.map((r) => r.children[0].textContent));
}

test('Enter and F3 step through the matches, Shift steps back, both wrap', async () => {
  const p = await openPage(suite);
  try {
    const { page } = p;
    await loadThroughDialog(page, halves);
    // The first match is current at once, so the first Enter goes on to the second.
    await searchFor(page, 'miss', '1 / 2,500');
    assert.deepEqual(await current(page), ['2'], 'the first match is current after the search');
    await page.focus('#search-input');
    const steps = [
      ['Enter', '2 / 2,500', '4'],
      ['Enter', '3 / 2,500', '6'],
      ['Shift+Enter', '2 / 2,500', '4'],
      ['Shift+Enter', '1 / 2,500', '2'],
      ['Shift+Enter', '2,500 / 2,500', '5000'],
      ['F3', '1 / 2,500', '2'],
      ['Shift+F3', '2,500 / 2,500', '5000'],
    ];
    for (const [key, count, idx] of steps) {
      await page.keyboard.press(key);
      await countIs(page, count);
      await waitViewFilled(page);
      assert.deepEqual(await current(page), [idx], key);
      const marked = await page.$$eval('.grid-row.current-match .cell-match mark', (m) => m.length);
      assert.equal(marked, 1, 'the current match has its mark');
      assert.ok((await visibleRows(page)).some((r) => r.idx === idx), 'the current match is in view');
    }
    // F3 away from the search field steps too.
    await page.click('#scroll-viewport');
    await page.keyboard.press('F3');
    await countIs(page, '1 / 2,500');

    // A search with no match leaves the view where it was.
    await page.keyboard.press('End');
    await waitViewFilled(page);
    const before = (await visibleRows(page))[0].idx;
    await searchFor(page, 'nothing-here', 'No matches');
    assert.equal((await visibleRows(page))[0].idx, before);
    await page.focus('#search-input');
    await page.keyboard.press('Enter');
    assert.equal(await text(page, '#search-count'), 'No matches');
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('only matching rows: counts, row numbers, go-to, sort, new query, clear, new load', async () => {
  const p = await openPage(suite);
  try {
    const { page } = p;
    await loadThroughDialog(page, halves);
    await searchFor(page, 'miss', '1 / 2,500');
    await page.click('#btn-filter');
    await rowsIs(page, '2,500 of 5,000 rows');
    await countIs(page, '1 / 2,500');
    await waitViewFilled(page);
    assert.equal(await page.getAttribute('#btn-filter', 'aria-pressed'), 'true');
    let rows = await visibleRows(page);
    assert.deepEqual(rows.slice(0, 3).map((r) => [r.idx, ...r.cells]), [['1', '1', 'miss'], ['2', '3', 'miss'], ['3', '5', 'miss']]);
    assert.ok(rows.every((r) => / highlighted/.test(r.cls)), 'every shown row is a match');
    assert.equal(await page.getAttribute('.grid-row[data-row="1"] .cell-idx', 'data-tip'), 'Row 4 in the file');
    const pageCalls = await page.evaluate(() => window.__bridgeTest.calls.filter((c) => c.cmd === 'get_page').slice(-1)[0].args);
    assert.equal(pageCalls.rowNumbers, true);

    // Stepping counts within the filtered view.
    assert.deepEqual(await current(page), ['1'], 'the first row of the filtered view is the current match');
    await page.focus('#search-input');
    await page.keyboard.press('Shift+Enter');
    await countIs(page, '2,500 / 2,500');
    await waitViewFilled(page);
    assert.deepEqual(await current(page), ['2500']);

    // Go to row counts in the filtered view.
    await page.keyboard.press('Control+g');
    assert.equal(await text(page, '#goto-hint'), '1 – 2,500');
    await page.fill('#goto-input', '1000');
    await page.keyboard.press('Enter');
    await waitViewFilled(page);
    rows = await visibleRows(page);
    assert.deepEqual([rows[0].idx, ...rows[0].cells], ['1000', '1999', 'miss']);
    assert.equal(await text(page, '#status-scroll'), 'Row 1,000');

    // A sort keeps the filter.
    await page.locator('.col-header:not(.col-header-idx)').nth(0).click();
    await page.waitForFunction(() => document.getElementById('sort-label').textContent === 'k ↑');
    await page.locator('.col-header:not(.col-header-idx)').nth(0).click();
    await page.waitForFunction(() => document.getElementById('sort-label').textContent === 'k ↓');
    await page.waitForFunction(() => document.getElementById('loading-overlay').style.display === 'none');
    await waitViewFilled(page);
    rows = await visibleRows(page);
    assert.deepEqual(rows.slice(0, 2).map((r) => r.cells[0]), ['4999', '4997']);
    assert.equal(await text(page, '#status-rows'), '2,500 of 5,000 rows');

    // A new query filters again, over the whole table.
    await searchFor(page, '12', '1 / 199');
    await rowsIs(page, '199 of 5,000 rows');
    // Ctrl+Shift+F switches the filter off: every row, the search shown as before.
    await page.keyboard.press('Control+Shift+F');
    await rowsIs(page, '5,000 rows');
    await countIs(page, '1 / 199');
    await page.keyboard.press('Control+Shift+F');
    await rowsIs(page, '199 of 5,000 rows');
    // A query no row matches: the empty view says why, and offers every row back.
    await page.fill('#search-input', 'nowhere');
    await countIs(page, 'No matches');
    await rowsIs(page, '0 of 5,000 rows');
    assert.equal(await text(page, '#grid-note'), 'No rows match \u201cnowhere\u201dShow all rows');
    await page.click('#grid-note button');
    await rowsIs(page, '5,000 rows');
    assert.equal(await page.isVisible('#grid-note'), false);
    assert.equal(await page.getAttribute('#btn-filter', 'aria-pressed'), 'false');
    await page.click('#btn-filter');
    await searchFor(page, '12', '1 / 199');
    await rowsIs(page, '199 of 5,000 rows');
    // Clearing the search shows every row and switches the toggle off: the next query
    // shows every row with its matches marked, unless the filter is asked for again.
    await page.click('#btn-clear-search');
    await rowsIs(page, '5,000 rows');
    await waitViewFilled(page);
    assert.equal(await page.getAttribute('#btn-filter', 'aria-pressed'), 'false');
    await searchFor(page, 'hit', '1 / 2,500');
    assert.equal(await text(page, '#status-rows'), '5,000 rows');
    await page.click('#btn-filter');
    await rowsIs(page, '2,500 of 5,000 rows');
    // A new load drops the filter.
    await loadThroughDialog(page, other);
    await rowsIs(page, '2 rows');
    assert.equal(await page.getAttribute('#btn-filter', 'aria-pressed'), 'false');
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

// The host's answers to the commands named in window.__hold wait until the page sends
// `cancel`, and then fail with "Cancelled", as the host answers a stopped command.
const holdUntilCancel = () => {
  let real;
  window.__hold = new Set();
  const held = [];
  Object.defineProperty(window, 'brindlex', {
    configurable: true,
    get() { return real; },
    set(v) {
      const invoke = v.invoke;
      v.invoke = (cmd, args) => {
        if (cmd === 'cancel') held.splice(0).forEach((reject) => reject('Cancelled'));
        else if (window.__hold.has(cmd)) return new Promise((resolve, reject) => held.push(reject));
        return invoke.call(v, cmd, args);
      };
      real = v;
    },
  });
};

test('Escape cancels a load, sort, statistics or search: a quiet note, nothing changes', async () => {
  const p = await openPage(suite, { init: holdUntilCancel });
  try {
    const { page } = p;
    await loadThroughDialog(page, other);
    const firstRows = async () => (await visibleRows(page)).map((r) => r.cells.join(','));
    const shown = await firstRows();
    const header = page.locator('.col-header:not(.col-header-idx)').nth(0);
    const cases = [
      ['sort_column', () => header.click(), 'Sort cancelled'],
      ['get_column_stats', () => header.click({ modifiers: ['Shift'] }), 'Statistics cancelled'],
      ['load_csv', () => page.evaluate((f) => { window.__bridgeTest.dialogAnswer = f; document.getElementById('btn-open').click(); }, halves), 'Loading cancelled'],
    ];
    for (const [cmd, start, note] of cases) {
      await page.evaluate((c) => { window.__hold = new Set([c]); }, cmd);
      await markToasts(page);
      await start();
      await page.waitForFunction(() => document.getElementById('loading-overlay').style.display !== 'none');
      assert.equal(await text(page, '#loading-hint'), 'Esc to cancel');
      await page.keyboard.press('Escape');
      const toast = await waitNewToast(page);
      assert.deepEqual([toast.text, toast.cls], [note, 'toast note'], cmd);
      await page.waitForFunction(() => document.getElementById('loading-overlay').style.display === 'none');
      assert.deepEqual(await firstRows(), shown, cmd);
      assert.equal(await page.isVisible('#stats-overlay'), false);
      assert.equal(await page.isVisible('#sort-indicator'), false);
    }
    // A search under way: Escape cancels it; the count empties.
    await page.evaluate(() => { window.__hold = new Set(['search_csv']); });
    await markToasts(page);
    await page.fill('#search-input', 'first');
    await page.waitForFunction(() => window.__bridgeTest.calls.length && document.getElementById('search-count').textContent === '…');
    await page.waitForTimeout(400); // past the typing delay: the search was sent
    await page.keyboard.press('Escape');
    assert.equal((await waitNewToast(page)).text, 'Search cancelled');
    assert.equal(await text(page, '#search-count'), '');
    // The host was asked each time.
    const cancels = await page.evaluate(() => window.__bridgeTest.calls.filter((c) => c.cmd === 'cancel').length);
    assert.equal(cancels, 4);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

// While the gate is closed (window.__close()), the host's answers to filter_rows (and to
// get_page while window.__holdPages is set) reach the page only once the test calls
// window.__release(): the host has finished the work, the page has not heard of it yet.
// window.__arrived() counts the answers the host has given that wait at the gate.
const deliverOnRelease = () => {
  let real;
  let gate = null;
  let open = null;
  let arrived = 0;
  window.__close = () => { gate = new Promise((r) => { open = r; }); };
  window.__release = () => { if (open) open(); gate = null; open = null; };
  // Lets through what waits now and closes the gate to what comes next.
  window.__reclose = () => { const o = open; window.__close(); if (o) o(); };
  window.__arrived = () => arrived;
  window.__holdPages = false;
  Object.defineProperty(window, 'brindlex', {
    configurable: true,
    get() { return real; },
    set(v) {
      const invoke = v.invoke;
      v.invoke = (cmd, args) => {
        const answer = invoke.call(v, cmd, args);
        const g = gate;
        if (!g || (cmd !== 'filter_rows' && !(cmd === 'get_page' && window.__holdPages))) return answer;
        const wait = () => { arrived++; return g; };
        return answer.then((ok) => wait().then(() => ok), (err) => wait().then(() => { throw err; }));
      };
      real = v;
    },
  });
};

test('Escape arriving as a filter finishes clears the whole search', async () => {
  const p = await openPage(suite, { init: deliverOnRelease });
  try {
    const { page } = p;
    await loadThroughDialog(page, halves);
    const cleared = async () => {
      await rowsIs(page, '5,000 rows');
      await waitViewFilled(page);
      await page.waitForTimeout(300); // anything the late answer would still do
      assert.equal(await page.inputValue('#search-input'), '');
      assert.equal(await text(page, '#search-count'), '');
      assert.equal(await page.getAttribute('#btn-filter', 'aria-pressed'), 'false');
      assert.equal(await page.isVisible('#loading-overlay'), false);
      assert.deepEqual((await visibleRows(page)).slice(0, 2).map((r) => r.cells.join(',')), ['0,hit', '1,miss']);
      // The host shows every row too.
      assert.equal(JSON.parse(await p.session.invoke('get_page', { page: 0, pageSize: 1 })).ok[0][0], '0');
    };

    // The filter is done in the host, its answer not yet on the page, when Escape comes.
    await page.click('#btn-filter');
    await page.evaluate(() => window.__close());
    await page.fill('#search-input', 'miss');
    await page.waitForFunction(() => window.__arrived() === 1);
    await page.keyboard.press('Escape');
    await page.evaluate(() => window.__release());
    await cleared();

    // The answer is on the page, its rows still coming, when Escape comes.
    await page.click('#btn-filter');
    await page.evaluate(() => window.__close());
    await page.fill('#search-input', 'miss');
    await page.waitForFunction(() => window.__arrived() === 2);
    await page.evaluate(() => { window.__holdPages = true; window.__reclose(); });
    await rowsIs(page, '2,500 of 5,000 rows');
    await page.keyboard.press('Escape');
    await page.evaluate(() => { window.__holdPages = false; window.__release(); });
    await cleared();
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});
