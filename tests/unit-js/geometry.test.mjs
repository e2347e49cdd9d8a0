// The grid's scroll geometry (ui/geometry.js) without a browser: rows ↔ pixels for tables
// below and far above the browser's largest box height.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const G = createRequire(import.meta.url)('../../ui/geometry.js');
const ROW_H = 32;
const MAX = 15000000; // the page's MAX_SCROLL_PX

// Tables above the limit: just over it, ten million rows, and the largest row count.
const MAPPED = [
  { rows: MAX / ROW_H + 1, vh: 442 },
  { rows: 10000000, vh: 700 },
  { rows: 4294967295, vh: 360 },
];

// Positions worth checking: the ends, every page start and its neighbours for the first
// and last pages, and a spread of positions in between.
function positions(g, vh) {
  const vMax = G.virtualMax(g, vh);
  const ys = new Set([0, 1, vMax - 1, vMax]);
  for (const k of [1, 2, g.pages - 2, g.pages - 1]) for (const d of [-1, 0, 1]) ys.add(k * g.pageH + d);
  for (let i = 1; i < 1000; i++) ys.add(Math.floor((vMax * i) / 1000));
  return [...ys].filter((y) => y >= 0 && y <= vMax);
}

test('a table up to the limit is laid out one to one', () => {
  for (const rows of [0, 1, 1000, MAX / ROW_H]) {
    const g = G.scrollLayout(rows, ROW_H, 500, MAX);
    assert.equal(g.mapped, false);
    assert.equal(g.physH, rows * ROW_H);
    for (const y of [-50, 0, 32, rows * ROW_H]) {
      const p = G.placeViewTop(g, 500, y);
      assert.equal(p.offset, 0);
      assert.equal(p.scrollTop, Math.max(0, Math.min(y, Math.max(0, rows * ROW_H - 500))));
    }
    assert.equal(G.clampOffset(g, 12345), 0);
  }
});

test('a taller table: every row position is shown exactly, inside the scroll range, ends at ends', () => {
  for (const { rows, vh } of MAPPED) {
    const g = G.scrollLayout(rows, ROW_H, vh, MAX);
    const hMax = MAX - vh;
    const vMax = G.virtualMax(g, vh);
    assert.equal(g.mapped, true);
    assert.equal(g.physH, MAX);
    assert.ok(g.pages >= 2);
    for (const y of positions(g, vh)) {
      const p = G.placeViewTop(g, vh, y);
      assert.equal(p.scrollTop + p.offset, y, `${rows} rows, y ${y}`);
      assert.ok(p.scrollTop >= 0 && p.scrollTop <= hMax, `${rows} rows, y ${y}: scrollTop ${p.scrollTop}`);
      // The physical ends are reached at the virtual ends only, so scrolling never sticks.
      assert.equal(p.scrollTop === 0, y === 0, `${rows} rows, y ${y}: top end`);
      assert.equal(Math.abs(p.scrollTop - hMax) < 0.5, y === vMax, `${rows} rows, y ${y}: bottom end`);
    }
    // Out-of-range requests are clamped to the ends.
    assert.equal(G.placeViewTop(g, vh, -1e9).y, 0);
    assert.equal(G.placeViewTop(g, vh, 1e30).y, vMax);
    // The last row can be brought to the top of the view's range.
    const last = G.placeViewTop(g, vh, (rows - 1) * ROW_H);
    assert.equal(last.scrollTop + last.offset, vMax);
  }
});

test('browser scrolls are followed: small steps one to one, thumb jumps in proportion', () => {
  for (const { rows, vh } of MAPPED) {
    const g = G.scrollLayout(rows, ROW_H, vh, MAX);
    const vMax = G.virtualMax(g, vh);
    const hMax = MAX - vh;
    assert.equal(G.followScroll(g, vh, 5000, 5000, 0), null, 'no movement');

    // Wheel and key steps from the middle of a page move the view by just that much.
    const start = G.placeViewTop(g, vh, Math.floor(vMax / 3));
    for (const d of [32, -32, vh, -vh, 1200]) {
      const step = G.followScroll(g, vh, start.scrollTop + d, start.scrollTop, start.offset);
      assert.deepEqual(step, { relative: true, y: start.y + d }, `${rows} rows, step ${d}`);
    }

    // A thumb drag to a fraction f of the track shows about f of the table.
    for (const f of [0.01, 0.25, 0.5, 0.9, 1]) {
      const phys = Math.round(hMax * f);
      const step = G.followScroll(g, vh, phys, 0, 0);
      assert.equal(step.relative, false);
      const shown = phys + step.offset;
      assert.ok(Math.abs(shown - f * vMax) <= 2 * g.pageH, `${rows} rows, thumb at ${f}: ${shown} of ${vMax}`);
      assert.ok(shown >= 0 && shown <= vMax);
    }
  }
});

test('an offset from a shorter viewport is brought inside the new layout', () => {
  const before = G.scrollLayout(10000000, ROW_H, 300, MAX);
  const far = G.offsetAt(before, G.virtualMax(before, 300));
  const after = G.scrollLayout(10000000, ROW_H, 900, MAX);
  const kept = G.clampOffset(after, far);
  assert.ok(kept <= Math.round((after.pages - 1) * after.jump));
  assert.equal(G.clampOffset(after, 100), 100);
});

test('the columns drawn for a sideways view: those it meets, widened by the margin', () => {
  const lefts = G.columnLefts([100, 60, 100, 100, 100]);
  assert.deepEqual(lefts, [0, 100, 160, 260, 360, 460]);
  const cases = [
    // [from, to, margin] → [first, last]
    [[0, 150, 0], [0, 1]],
    [[100, 160, 0], [1, 1]], // edges: a column starts where the view starts, the next starts where it ends
    [[99.5, 100, 0], [0, 0]],
    [[170, 300, 0], [2, 3]],
    [[170, 300, 60], [1, 3]], // widened to 110..360: the column at 360 starts past it
    [[-500, -10, 0], [0, 0]], // before the first column: the first
    [[900, 1000, 0], [4, 4]], // past the last: the last
    [[0, 5000, 0], [0, 4]],
  ];
  for (const [[from, to, margin], [first, last]] of cases) {
    assert.deepEqual(G.columnWindow(lefts, from, to, margin), { first, last }, `${from}..${to} ± ${margin}`);
  }
  assert.deepEqual(G.columnWindow(G.columnLefts([]), 0, 100, 0), { first: 0, last: -1 });
  // A thousand columns: a view of 1,100 px draws a handful, not all.
  const wide = G.columnLefts(new Array(1000).fill(160));
  const w = G.columnWindow(wide, 80000, 81100, 550);
  assert.deepEqual(w, { first: 496, last: 510 });
});
