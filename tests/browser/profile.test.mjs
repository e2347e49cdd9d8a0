// Column profiles in the page, against the real host: a column's value counts (and their
// approximate form), its histogram (hover, drag to filter), click-to-filter combined with
// the search filter, the filter bar's removable chips, and the Profile view filling in,
// for a table of 1,000 columns too, and cancelled.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setupSuite, openPage, loadThroughDialog, markToasts, waitNewToast, visibleRows, waitViewFilled, text } from './helpers.mjs';

const N = 5000;
const REGIONS = ['north', 'north', 'north', 'north', 'south', 'south', 'south', 'east', 'east', 'west'];
const DAY = 86400000;
const T0 = Date.UTC(2024, 0, 1);

// The fixture's rows, kept to count against: region (four values and some empty cells),
// price (0 … 99.9), when (dates over a year), note (a value that looks like markup).
const data = Array.from({ length: N }, (_, i) => ({
  id: String(i),
  region: i % 50 === 7 ? '' : REGIONS[i % 10],
  price: ((i * 37) % 1000) / 10,
  when: new Date(T0 + (i % 366) * DAY).toISOString().slice(0, 10),
  note: i % 3 === 0 ? '<b>bold</b>' : `n${i % 7}`,
}));
const COLS = ['id', 'region', 'price', 'when', 'note'];

let suite;
let table;
let wide;
let big;
let noRows;
before(async () => {
  suite = await setupSuite();
  table = suite.file('sales.csv', COLS.join(',') + '\n' + data.map((r) => COLS.map((c) => r[c]).join(',')).join('\n') + '\n');
  // 1,000 columns: column c holds c, c + 1, … in its 40 rows (column 999 is text).
  const header = Array.from({ length: 1000 }, (_, c) => `c${c}`).join(',');
  const lines = Array.from({ length: 40 }, (_, r) => Array.from({ length: 1000 }, (_, c) => (c === 999 ? `t${r % 4}` : String(c + r))).join(','));
  wide = suite.file('wide.csv', header + '\n' + lines.join('\n') + '\n');
  noRows = suite.file('header-only.csv', 'a,b\n');
  // Long enough that a profile is still reading when Escape comes.
  big = join(suite.dir, 'big.csv');
  const chunk = [];
  for (let i = 0; i < 200000; i++) chunk.push(`${i},${REGIONS[i % 10]},${(i % 9973) / 7},2024-02-${String(1 + (i % 28)).padStart(2, '0')},x${i % 311}`);
  const body = chunk.join('\n') + '\n';
  writeFileSync(big, COLS.join(',') + '\n' + body.repeat(10));
});
after(async () => { await suite.close(); });

const fmt = (n) => n.toLocaleString('en-US');

// Counts of a column's non-empty values, most frequent first, ties in byte order.
function valueCounts(col, rows = data) {
  const m = new Map();
  for (const r of rows) if (r[col] !== '') m.set(r[col], (m.get(r[col]) || 0) + 1);
  return [...m].sort((a, b) => b[1] - a[1] || (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0));
}

async function columnMenu(page, col, item) {
  await page.click(`.col-header[data-col-idx="${col}"]`, { button: 'right' });
  await page.click(`#cell-menu .cell-menu-item:text-is("${item}")`);
}

async function shownValues(page) {
  await page.waitForSelector('#column-panel .vc-row');
  return page.$$eval('#column-panel .vc-row', (rows) => rows.map((r) => ({
    value: r.querySelector('.vc-value').textContent,
    count: r.querySelector('.vc-count').textContent,
    share: r.querySelector('.vc-share').textContent,
    bar: parseFloat(r.querySelector('.vc-bar').style.width),
  })));
}

async function figures(page) {
  return page.$$eval('#column-panel .colp-fig', (figs) => Object.fromEntries(figs.map((f) => [f.querySelector('dt').textContent, f.querySelector('dd').textContent])));
}

const rowsIs = (page, want) => page.waitForFunction((w) => document.getElementById('status-rows').textContent === w, want);

async function chips(page) {
  return page.$$eval('#filter-bar .filter-chip-text', (c) => c.map((x) => x.textContent));
}

test('value counts: the most common values with count, share and bar, the empty cells, all other values', async () => {
  const p = await openPage(suite);
  try {
    const { page } = p;
    await loadThroughDialog(page, table);
    await columnMenu(page, 1, 'Value counts');
    const rows = await shownValues(page);
    const want = valueCounts('region');
    const empty = data.filter((r) => r.region === '').length;
    assert.deepEqual(rows.map((r) => [r.value, r.count]), [...want.map(([v, c]) => [v, fmt(c)]), ['(empty)', fmt(empty)]]);
    assert.equal(rows[0].share, `${(want[0][1] / N * 100).toFixed(1).replace(/\.0$/, '')} %`);
    assert.equal(rows[0].bar, 100, 'the most frequent value has the widest bar');
    for (let i = 1; i < want.length; i++) assert.ok(Math.abs(rows[i].bar - (want[i][1] / want[0][1]) * 100) < 0.01, `bar of ${rows[i].value}`);
    assert.deepEqual(await figures(page), { Rows: fmt(N), Distinct: String(want.length), Empty: fmt(empty) });
    assert.equal(await page.$('#column-panel .approx-note'), null, 'exact counts carry no approximation note');

    // More distinct values than are listed: the top 100 and one line for all the others.
    await columnMenu(page, 0, 'Value counts');
    await page.waitForFunction(() => document.querySelector('#column-panel .colp-title').textContent === 'id' && document.querySelector('#column-panel .vc-other'));
    const ids = await shownValues(page);
    assert.equal(ids.length, 101);
    assert.deepEqual(ids.slice(0, 3).map((r) => r.value), ['0', '1', '10'], 'ties in byte order');
    assert.deepEqual([ids[100].value, ids[100].count], [`All other values (${fmt(N - 100)})`, fmt(N - 100)]);

    // A value is inserted as text, never as markup.
    await columnMenu(page, 4, 'Value counts');
    await page.waitForFunction(() => document.querySelector('#column-panel .colp-title').textContent === 'note' && document.querySelector('#column-panel .vc-row'));
    assert.equal((await shownValues(page))[0].value, '<b>bold</b>');
    assert.equal(await page.$('#column-panel .vc-value b'), null);

    // Escape closes the panel, and the grid takes the room back.
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.getElementById('column-panel').style.display === 'none');
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('value counts above the memory budget are shown as ranges with their bound, never as exact', async () => {
  const p = await openPage(suite);
  try {
    const { page } = p;
    await loadThroughDialog(page, table);
    // The host's approximate answer (it takes millions of distinct values to get one):
    // each count is a lower bound with the same error bound, the distinct count an estimate.
    await page.evaluate(() => {
      const real = window.brindlex.invoke;
      window.brindlex.invoke = (cmd, args) => real(cmd, args).then((a) => {
        if (cmd !== 'get_value_counts') return a;
        const err = 3;
        return Object.assign({}, a, {
          exact: false, distinct_exact: false, distinct: 4100000, distinct_error: 33000,
          values: a.values.map((v) => Object.assign({}, v, { count: v.count - err, count_error: err })),
          other_count: a.other_count + err * a.values.length, other_count_error: err * a.values.length, other_distinct: 4099996,
        });
      });
    });
    await columnMenu(page, 1, 'Value counts');
    const rows = await shownValues(page);
    const want = valueCounts('region');
    assert.deepEqual(rows.slice(0, 4).map((r) => r.count), want.map(([, c]) => `${fmt(c - 3)}–${fmt(c)}`));
    assert.match(rows[0].share, /^\d+(\.\d)?–\d+(\.\d)? %$/);
    const other = rows.find((r) => r.value.startsWith('All other values'));
    assert.equal(other.value, `All other values (≈${fmt(4099996)})`);
    assert.equal(other.count, `0–${fmt(12)}`);
    assert.equal((await figures(page)).Distinct, `≈${fmt(4100000)} ±${fmt(33000)}`);
    assert.match(await text(page, '#column-panel .approx-note'), /approximate.*at most 3 more/);
  } finally {
    await p.close();
  }
});

test('click-to-filter: a value keeps its rows, combines with the search filter, every chip removes its filter', async () => {
  const p = await openPage(suite);
  try {
    const { page } = p;
    await loadThroughDialog(page, table);
    await columnMenu(page, 1, 'Value counts');
    await shownValues(page);
    const east = data.filter((r) => r.region === 'east');
    await page.click('#column-panel .vc-pick[data-value="east"]');
    await rowsIs(page, `${fmt(east.length)} of ${fmt(N)} rows`);
    await waitViewFilled(page);
    assert.deepEqual(await chips(page), ['region = east']);
    assert.ok((await visibleRows(page)).every((r) => r.cells[1] === 'east'));
    assert.equal(await page.$eval('.col-header[data-col-idx="1"]', (h) => h.classList.contains('col-filtered')), true);
    // The panel counts the view now, and marks the value filtered on.
    await page.waitForFunction(() => document.querySelector('#column-panel .vc-pick.active') && document.querySelectorAll('#column-panel .vc-row').length === 1);
    assert.equal((await figures(page))['Rows in view'], fmt(east.length));

    // With the search filter: rows with "<b>" in some cell, among the east ones.
    await page.fill('#search-input', '<b>');
    await page.click('#btn-filter');
    const both = east.filter((r) => r.note === '<b>bold</b>');
    await rowsIs(page, `${fmt(both.length)} of ${fmt(N)} rows`);
    await page.waitForFunction(() => document.querySelectorAll('#filter-bar .filter-chip').length === 2);
    assert.deepEqual(await chips(page), ['Search: “<b>”', 'region = east']);

    // Each chip removes its own filter.
    await page.click('#filter-bar .filter-chip[data-kind="column"] .filter-chip-remove');
    const bold = data.filter((r) => r.note === '<b>bold</b>');
    await rowsIs(page, `${fmt(bold.length)} of ${fmt(N)} rows`);
    await page.waitForFunction(() => document.querySelectorAll('#filter-bar .filter-chip').length === 1);
    assert.deepEqual(await chips(page), ['Search: “<b>”']);
    await page.click('#filter-bar .filter-chip[data-kind="search"] .filter-chip-remove');
    await rowsIs(page, `${fmt(N)} rows`);
    await page.waitForFunction(() => document.getElementById('filter-bar').style.display === 'none');
    assert.equal(await page.getAttribute('#btn-filter', 'aria-pressed'), 'false');

    // The empty cells are a value too; a second click on the value filtered on removes it.
    await page.waitForSelector('#column-panel .vc-pick.vc-empty');
    await page.click('#column-panel .vc-pick.vc-empty');
    const empty = data.filter((r) => r.region === '').length;
    await rowsIs(page, `${fmt(empty)} of ${fmt(N)} rows`);
    assert.deepEqual(await chips(page), ['region is empty']);
    await page.waitForSelector('#column-panel .vc-pick.vc-empty.active');
    await page.click('#column-panel .vc-pick.vc-empty');
    await rowsIs(page, `${fmt(N)} rows`);

    // A new load drops every filter.
    await page.waitForSelector('#column-panel .vc-pick[data-value="west"]');
    await page.click('#column-panel .vc-pick[data-value="west"]');
    await page.waitForSelector('#filter-bar .filter-chip');
    await loadThroughDialog(page, table);
    await rowsIs(page, `${fmt(N)} rows`);
    assert.equal(await page.$eval('#filter-bar', (b) => b.style.display), 'none');
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('histogram: bars drawn, hovering a bar shows its range and count, dragging across bars filters to their range', async () => {
  const p = await openPage(suite);
  try {
    const { page } = p;
    await loadThroughDialog(page, table);
    await columnMenu(page, 2, 'Histogram');
    await page.waitForSelector('#column-panel .hist-bar');
    // The host's bins, to count the fixture against.
    const h = await page.evaluate(() => window.brindlex.invoke('get_histogram', { colIndex: 2, bins: 40 }));
    assert.equal(h.kind, 'number');
    const bins = h.counts.length;
    assert.equal(await page.$$eval('#column-panel .hist-bar', (b) => b.length), bins);
    const inBins = (a, b) => data.filter((r) => r.price >= h.edges[a] && (b === bins - 1 ? r.price <= h.edges[b + 1] : r.price < h.edges[b + 1])).length;
    // Taller bars for fuller bins.
    const heights = await page.$$eval('#column-panel .hist-bar', (b) => b.map((r) => Number(r.getAttribute('height'))));
    const fullest = h.counts.indexOf(Math.max(...h.counts));
    assert.equal(heights.indexOf(Math.max(...heights)), fullest);

    const svg = await page.locator('#column-panel .hist-svg').boundingBox();
    const xOf = (bin) => svg.x + ((bin + 0.5) / bins) * svg.width;
    const y = svg.y + svg.height - 2;
    await page.mouse.move(xOf(3), y);
    const tip = await page.waitForFunction(() => {
      const t = document.querySelector('#column-panel .hist-tip');
      return t && t.style.display !== 'none' && t.textContent;
    });
    const tipText = await tip.jsonValue();
    const m = /^\[(.+), (.+)\) · ([\d,]+) rows \(/.exec(tipText);
    assert.ok(m, tipText);
    assert.equal(m[3], fmt(inBins(3, 3)));
    assert.equal(m[3], fmt(h.counts[3]));

    // Drag from bin 5 to bin 9: the view keeps the rows of those bins.
    await page.mouse.move(xOf(5), y);
    await page.mouse.down();
    await page.mouse.move(xOf(7), y, { steps: 3 });
    await page.mouse.move(xOf(9), y, { steps: 3 });
    await page.mouse.up();
    const kept = inBins(5, 9);
    await rowsIs(page, `${fmt(kept)} of ${fmt(N)} rows`);
    await waitViewFilled(page);
    for (const r of await visibleRows(page)) {
      const v = Number(r.cells[2]);
      assert.ok(v >= h.edges[5] && v < h.edges[10], `price ${v} in the range`);
    }
    const [chip] = await chips(page);
    assert.match(chip, /^price in \[.+, .+\)$/);

    // A date column's axis reads as dates; a text column has nothing to draw.
    await columnMenu(page, 3, 'Histogram');
    await page.waitForFunction(() => document.querySelector('#column-panel .colp-title').textContent === 'when' && document.querySelector('#column-panel .hist-axis-label'));
    const labels = await page.$$eval('#column-panel .hist-axis-label', (l) => l.map((x) => x.textContent));
    for (const l of labels) assert.match(l, /^2024-\d\d-\d\d/);
    await columnMenu(page, 4, 'Histogram');
    await page.waitForFunction(() => /no numbers or dates/.test(document.querySelector('#column-panel .colp-body').textContent));
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('a failed count says why in the panel', async () => {
  const p = await openPage(suite);
  try {
    const { page } = p;
    await loadThroughDialog(page, noRows);
    await columnMenu(page, 0, 'Value counts');
    await page.waitForFunction(() => document.querySelector('#column-panel .colp-status.error'));
    assert.equal(await text(page, '#column-panel .colp-status span'), 'Value counts failed: No file loaded');
  } finally {
    await p.close();
  }
});

test('profile: every column of a 1,000-column table fills in', async () => {
  const p = await openPage(suite);
  try {
    const { page } = p;
    await loadThroughDialog(page, wide);
    await columnMenu(page, 3, 'Profile all columns');
    await page.waitForSelector('#profile-view.done', { timeout: 30000 });
    const rows = await page.$$eval('#profile-view .pv-row', (r) => r.map((tr) => [...tr.children].map((td) => td.textContent)));
    assert.equal(rows.length, 1000);
    assert.equal(await page.$$eval('#profile-view .pv-row.pending', (r) => r.length), 0);
    // Column, type, empty, not UTF-8, distinct, min, max, top values.
    assert.deepEqual(rows[0].slice(0, 7), ['c0', 'Integer', '0', '0', '40', '0', '39']);
    assert.deepEqual(rows[998].slice(0, 7), ['c998', 'Integer', '0', '0', '40', '998', '1037']);
    assert.deepEqual(rows[999].slice(0, 7), ['c999', 'Text', '0', '0', '4', 't0', 't3']);
    assert.equal(await page.$$eval('#profile-view .pv-row[data-col="999"] .pv-value', (b) => b.length), 4);
    assert.equal(await page.$$eval('#profile-view .pv-row[data-col="0"] .pv-hist', (h) => h.length), 1, 'a number column has its small histogram');

    // A top value filters the table to it, and the profile makes way.
    await page.click('#profile-view .pv-row[data-col="999"] .pv-value >> nth=0');
    await rowsIs(page, `${fmt(10)} of ${fmt(40)} rows`);
    assert.equal(await page.$eval('#profile-view', (v) => v.style.display), 'none');
    assert.deepEqual(await chips(page), ['c999 = t0']);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('profile: placeholders and a progress bar while the rows are read, Escape cancels, Run again finishes', async () => {
  const p = await openPage(suite);
  try {
    const { page } = p;
    await loadThroughDialog(page, big);
    await markToasts(page);
    // In one go: start the profile and report progress as the host does (its own reports
    // come every 100 ms, which a fast machine may not need). Every column has its row at
    // once, a placeholder until the answer is in. Escape follows at once, well before
    // 2,000,000 rows are read.
    const shown = await page.evaluate(() => {
      document.getElementById('btn-profile').click();
      window.__bridgeTest.emit('profile-progress', { rows_done: 500000, rows_total: 2000000 });
      const v = document.getElementById('profile-view');
      return {
        running: v.classList.contains('running'),
        pending: [...v.querySelectorAll('.pv-row.pending')].map((x) => x.firstChild.textContent),
        now: v.querySelector('.pv-progress').getAttribute('aria-valuenow'),
        width: v.querySelector('.pv-progress-fill').style.width,
        status: v.querySelector('.pv-status').textContent,
      };
    });
    assert.deepEqual(shown, {
      running: true, pending: COLS, now: '25', width: '25%', status: 'Reading rows… 25 % (500,000 of 2,000,000) · Esc to cancel',
    });
    await page.keyboard.press('Escape');
    assert.deepEqual(await waitNewToast(page), { text: 'Profile cancelled', cls: 'toast note' });
    assert.equal(await text(page, '#profile-view .pv-status'), 'Cancelled');
    assert.equal(await page.$eval('#profile-view', (v) => v.style.display), 'flex', 'the view stays, with Run again');
    assert.deepEqual(await page.$$eval('#profile-view .pv-row .pv-wait', (c) => [...new Set(c.map((x) => x.textContent))]), ['—']);

    await page.click('#profile-view .pv-again');
    await page.waitForSelector('#profile-view.done', { timeout: 60000 });
    const types = await page.$$eval('#profile-view .pv-type', (t) => t.map((x) => x.textContent));
    assert.deepEqual(types, ['Integer', 'Text', 'Decimal', 'Date', 'Text']);
    assert.equal(await text(page, '#profile-view .pv-meta'), `5 columns · ${fmt(2000000)} rows`);
    assert.equal(await page.$eval('#profile-view .pv-progress', (b) => b.style.display), 'none');
    // Escape closes the finished view.
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.getElementById('profile-view').style.display === 'none');
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});
