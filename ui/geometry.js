// Scroll geometry of the grid: where rows sit in the scroll range and which columns meet
// a horizontal view, as pure functions of numbers (no document), so that they can be checked outside a browser. The page loads
// this classic script before main.js and finds it as `BrindlexGeometry`; node loads it
// as a module.
//
// Up to `maxPx` the scroll content is totalRows × rowH px tall and row n sits at
// rowH × n px. A taller table is laid out in a virtual space of that full height that is
// shown through a scroll range of `maxPx`: the virtual space is cut into pages of pageH
// px, and page k is shown shifted up by round(k × jump) px (the offset). Small scrolls
// (wheel, keys, short drags) move through the virtual space one to one and switch pages
// as they cross them; a large move of the scrollbar thumb picks the page in proportion
// to the thumb's position. Rows are placed at rowH × n − offset.
(function (root) {
  'use strict';

  // The layout for a table of `totalRows` rows of `rowH` px seen through a viewport of
  // `viewportH` px: { mapped, virtualH, physH, pageH, pages, jump }.
  function scrollLayout(totalRows, rowH, viewportH, maxPx) {
    const virtualH = totalRows * rowH;
    if (virtualH <= maxPx) {
      return { mapped: false, virtualH, physH: virtualH, pageH: Math.max(1, virtualH), pages: 1, jump: 0 };
    }
    const vMax = virtualH - viewportH;
    const hMax = maxPx - viewportH;
    const pageH = maxPx / 100;
    // With this many pages the last page is between one and two pages long, which
    // keeps every page's scroll positions inside the physical range, and makes the
    // physical ends reachable only at the virtual ends (so scrolling never gets stuck).
    const pages = Math.max(2, Math.floor(vMax / pageH));
    return { mapped: true, virtualH, physH: maxPx, pageH, pages, jump: (vMax - hMax) / (pages - 1) };
  }

  // The largest virtual offset of the view's top edge.
  function virtualMax(g, viewportH) {
    return Math.max(0, g.virtualH - viewportH);
  }

  function pageOf(g, y) {
    return Math.min(g.pages - 1, Math.floor(y / g.pageH));
  }

  // The offset of the page that holds virtual position y.
  function offsetAt(g, y) {
    return g.mapped ? Math.round(pageOf(g, y) * g.jump) : 0;
  }

  // An offset kept from an earlier layout, brought inside this one.
  function clampOffset(g, offset) {
    return g.mapped ? Math.min(offset, Math.round((g.pages - 1) * g.jump)) : 0;
  }

  // Showing virtual position y at the top of the view: the position clamped to the scroll
  // range, the offset to use and the physical scroll position. { y, offset, scrollTop }
  function placeViewTop(g, viewportH, y) {
    const top = Math.max(0, Math.min(y, virtualMax(g, viewportH)));
    const offset = offsetAt(g, top);
    return { y: top, offset, scrollTop: top - offset };
  }

  // Follows a scroll that the browser made (wheel, keys, scrollbar) in the mapped case,
  // from physical position `lastPhys` to `phys` with the current `offset`. Returns null
  // when nothing moved; { relative: true, y } for a small step, to be shown with
  // placeViewTop; { relative: false, offset } for a thumb jump, kept at `phys`.
  function followScroll(g, viewportH, phys, lastPhys, offset) {
    const d = phys - lastPhys;
    if (d === 0) return null;
    // A thumb drag moves at least physH / track length (thousands of px) per step; wheel
    // flings, keys and track clicks move less than this.
    const relative = Math.min(g.pageH / 4, Math.max(viewportH * 8, 2000));
    if (Math.abs(d) < relative) return { relative: true, y: phys + offset };
    const vMax = virtualMax(g, viewportH);
    const hMax = Math.max(1, g.physH - viewportH);
    return { relative: false, offset: offsetAt(g, phys * vMax / hMax) };
  }

  // Column edges for the given widths: lefts[c] is column c's left edge, measured from the
  // first column's, and lefts[n] the right edge of the last.
  function columnLefts(widths) {
    const lefts = new Array(widths.length + 1);
    lefts[0] = 0;
    for (let c = 0; c < widths.length; c++) lefts[c + 1] = lefts[c] + widths[c];
    return lefts;
  }

  // The first index i with lefts[i] > x (lefts ascending).
  function firstAbove(lefts, x) {
    let lo = 0;
    let hi = lefts.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (lefts[mid] > x) hi = mid; else lo = mid + 1;
    }
    return lo;
  }

  // The columns that meet the horizontal span [from, to) px (measured like lefts) widened
  // by `margin` px on each side: { first, last }, with last < first when there are no
  // columns. A span past either end still gets the columns at that end.
  function columnWindow(lefts, from, to, margin) {
    const n = lefts.length - 1;
    if (n <= 0) return { first: 0, last: -1 };
    const lo = from - margin;
    const hi = Math.max(lo, to + margin);
    const first = Math.min(n - 1, Math.max(0, firstAbove(lefts, lo) - 1));
    // The last column whose left edge lies before hi (a column of width 0 at hi is out).
    let last = Math.min(n - 1, Math.max(0, firstAbove(lefts, hi) - 1));
    if (last > first && lefts[last] >= hi) last--;
    return { first, last: Math.max(first, last) };
  }

  const api = {
    scrollLayout, virtualMax, pageOf, offsetAt, clampOffset, placeViewTop, followScroll, columnLefts, columnWindow,
  };
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
  else root.BrindlexGeometry = api;
})(this);
