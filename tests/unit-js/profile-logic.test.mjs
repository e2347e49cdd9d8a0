// What the column views show (ui/profile-logic.js) without a browser: counts with their
// bounds, shares, the histogram's bars, labels and the filter a range of bins stands for.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const L = createRequire(import.meta.url)('../../ui/profile-logic.js');
const EN = 'en-US';

test('counts and shares: exact, bounded and the edges of the per-cent scale', () => {
  const cases = [
    // [count, error, rows, count text, share text]
    [1250414, 0, 10000000, '1,250,414', '12.5 %'],
    [1234, 4, 10000, '1,234–1,238', '12.3–12.4 %'],
    [1234, 1, 10000, '1,234–1,235', '12.3 %'], // both ends round to the same share
    [5, 0, 10000000, '5', '<0.1 %'],
    [0, 0, 10, '0', '0 %'],
    [10, 0, 10, '10', '100 %'],
    [9999999, 0, 10000000, '9,999,999', '99.9 %'], // less than all rows is never "100 %"
    [3, 0, 0, '3', '0 %'],
  ];
  for (const [count, error, rows, countText, share] of cases) {
    assert.equal(L.countText(count, error, EN), countText, `count ${count} ± ${error}`);
    assert.equal(L.shareText(count, error, rows), share, `share ${count} ± ${error} of ${rows}`);
  }
  assert.equal(L.distinctText(2700, true, 0, EN), '2,700');
  assert.equal(L.distinctText(9876543, false, 237000, EN), '≈9,876,543 ±237,000');
  // "All other values" is bounded from above: [count − error, count].
  assert.equal(L.otherCountText(7500000, 0, EN), '7,500,000');
  assert.equal(L.otherCountText(7500000, 12, EN), '7,499,988–7,500,000');
  assert.equal(L.otherCountText(5, 12, EN), '0–5');
});

test('bars: equal widths over the chart, heights linear, a non-empty bin never invisible', () => {
  const b = L.bars([0, 1, 1000, 500], 400, 100);
  assert.deepEqual(b.map((r) => r.x), [0, 100, 200, 300]);
  assert.equal(b[0].h, 0);
  assert.equal(b[1].h, 2, '1 of 1000 rows still shows');
  assert.equal(b[2].h, 100);
  assert.equal(b[2].y, 0);
  assert.equal(b[3].h, 50);
  for (const r of b) assert.equal(r.w, 99, 'a 1 px gap between bars');
  assert.deepEqual(L.bars([], 400, 100), []);
  assert.deepEqual(L.bars([0, 0], 10, 10).map((r) => r.h), [0, 0]);
});

test('the bin under the pointer is clamped to the chart', () => {
  const cases = [[-5, 0], [0, 0], [9.99, 0], [10, 1], [399, 39], [400, 39], [1e6, 39]];
  for (const [x, bin] of cases) assert.equal(L.binAt(x, 400, 40), bin, `x ${x}`);
  assert.equal(L.binAt(10, 400, 0), -1);
});

test('a range of bins becomes the filter that keeps exactly their rows', () => {
  const h = { kind: 'number', edges: [0, 10, 20, 30, 40], counts: [1, 2, 3, 4] };
  assert.deepEqual(L.rangeFilter(h, 1, 2), { op: 'range', min: 10, max: 30, maxInclusive: false });
  assert.deepEqual(L.rangeFilter(h, 2, 1), { op: 'range', min: 10, max: 30, maxInclusive: false }, 'dragged leftwards');
  assert.deepEqual(L.rangeFilter(h, 3, 3), { op: 'range', min: 30, max: 40, maxInclusive: true }, 'the last bin holds max');
  assert.deepEqual(L.rangeFilter(h, 0, 3), { op: 'range', min: 0, max: 40, maxInclusive: true });
  const d = { kind: 'date', edges: [0, 86400000, 172800000], counts: [5, 6] };
  assert.deepEqual(L.rangeFilter(d, 0, 0), { op: 'date_range', min: 0, max: 86400000, maxInclusive: false });
  // One bin per whole number: edges min … max + 1, the last edge included as the host says.
  const w = { kind: 'number', integer_bins: true, edges: [1, 2, 3, 4], counts: [1, 1, 1] };
  assert.deepEqual(L.rangeFilter(w, 1, 1), { op: 'range', min: 2, max: 3, maxInclusive: false });
});

test('edge labels: as many digits as tell neighbouring edges apart', () => {
  const lin = { kind: 'number', edges: [0.5, 25.475, 50.45, 75.425, 100.4], counts: [1, 1, 1, 1] };
  assert.deepEqual([0, 1, 2, 3].map((i) => L.binLabel(lin, i, L.edgeFormatter(lin, EN))),
    ['[0.5, 25.5)', '[25.5, 50.5)', '[50.5, 75.4)', '[75.4, 100.4]']);
  const close = { kind: 'number', edges: [1000000, 1000001.5, 1000003], counts: [1, 1] };
  assert.deepEqual(close.edges.map(L.edgeFormatter(close, EN)), ['1,000,000', '1,000,001.5', '1,000,003']);
  const log = { kind: 'number', scale: 'log', edges: [0.001, 0.1, 10, 1000], counts: [1, 1, 1] };
  assert.deepEqual(log.edges.map(L.edgeFormatter(log, EN)), ['0.001', '0.1', '10', '1,000']);
  const tiny = { kind: 'number', edges: [1e-7, 2e-7], counts: [1] };
  assert.deepEqual(tiny.edges.map(L.edgeFormatter(tiny, EN)), ['1e-7', '2e-7']);
  const whole = { kind: 'number', integer_bins: true, edges: [1, 2, 3, 4], counts: [1, 1, 1] };
  assert.equal(L.binLabel(whole, 2, L.edgeFormatter(whole, EN)), '3');
  assert.deepEqual(L.axisLabels(whole, L.edgeFormatter(whole, EN)).map((a) => a.text), ['1', '3']);
  assert.deepEqual(L.axisLabels(lin, L.edgeFormatter(lin, EN)).map((a) => [a.at, a.text]), [[0, '0.5'], [0.5, '50.5'], [1, '100.4']]);
});

test('dates are written in UTC down to the finest part their edges need', () => {
  const day = 86400000;
  const t0 = Date.UTC(2024, 0, 1);
  const cases = [
    [[t0, t0 + day], 'day', ['2024-01-01', '2024-01-02']],
    [[t0, t0 + 90 * 60000], 'minute', ['2024-01-01 00:00', '2024-01-01 01:30']],
    [[t0, t0 + 1500], 'ms', ['2024-01-01 00:00:00.000', '2024-01-01 00:00:01.500']],
    [[t0 - day, t0 - 1000], 'second', ['2023-12-31 00:00:00', '2023-12-31 23:59:59']],
  ];
  for (const [edges, grain, texts] of cases) {
    assert.equal(L.dateGrain(edges), grain);
    const h = { kind: 'date', edges, counts: [1] };
    assert.deepEqual(edges.map(L.edgeFormatter(h, EN)), texts);
  }
});

test('filters as the chips name them', () => {
  const cases = [
    [{ op: 'equals', value: 'north' }, '= north'],
    [{ op: 'equals', value: '' }, 'is empty'],
    [{ op: 'equals', value: '<b>x</b>' }, '= <b>x</b>'],
    [{ op: 'range', min: 10, max: 20, max_inclusive: false }, 'in [10, 20)'],
    [{ op: 'range', min: 10, max: 20, max_inclusive: true }, 'in [10, 20]'],
    [{ op: 'range', min: 0.1, max: null, max_inclusive: true }, '≥ 0.1'],
    [{ op: 'range', min: null, max: 5, max_inclusive: false }, '< 5'],
    [{ op: 'range', min: null, max: 5, max_inclusive: true }, '≤ 5'],
    [{ op: 'range', min: 1234567.5, max: 2e6, maxInclusive: false }, 'in [1,234,567.5, 2,000,000)'],
    [{ op: 'date_range', min: Date.UTC(2024, 0, 1), max: Date.UTC(2024, 1, 1), max_inclusive: false }, 'in [2024-01-01, 2024-02-01)'],
  ];
  for (const [f, text] of cases) assert.equal(L.filterText(f, EN), text);
});

test('the profile strip draws one rectangle per bin with rows', () => {
  const d = L.stripPath([2, 0, 1], 30, 10);
  assert.equal((d.match(/M/g) || []).length, 2);
  assert.match(d, /^M0 0h9v10h-9z/);
  assert.equal(L.stripPath([], 30, 10), '');
});
