// Brindlex viewer page: a virtually scrolled grid over a table that lives in the host.
// Rows are fetched page by page around the visible window and dropped when far away;
// everything that touches the data (load, pages, sort, search, statistics) is a host call.
// File content is only ever inserted as text (or escaped), never as markup.
(function () {
  'use strict';

  // ---- Layout constants (the row height must equal --row-h in styles.css) ----
  const ROW_H = 32;
  const IDX_W = 52;
  const DEFAULT_COL_W = 160;
  const MIN_COL_W = 60;
  const BUFFER_ROWS = 20;
  const PAGE_SIZE = 80;
  const PAGE_REACH = 40;
  const PRUNE_MARGIN = 60;
  // Columns are drawn for the width in view and at least this much beyond it on each
  // side (a view's width when wider), so sideways scrolling finds them drawn.
  const COLUMN_MARGIN_PX = 600;
  const SEARCH_DELAY_MS = 300;
  // The failure of a call that has no answer.
  const NO_ANSWER = 'No data returned from backend';
  // How long a header click waits for a second click before it sorts: the platform's
  // double-click time, which the shell passes on (GTK's default is 400 ms), or this when
  // it does not (Windows' default, and Chromium's on Linux); plus a margin for the
  // second click's way from the system to the page.
  const DOUBLE_CLICK_MS = 500;
  const DOUBLE_CLICK_MARGIN_MS = 50;
  // Longest part of a file's text (cell value or header name) that the page puts on
  // screen or in a tooltip, in UTF-16 units. A field can be megabytes long (a quote left
  // open near the start of a file runs to its end), and the engine lays out and shapes
  // the whole of a text node, over a second per megabyte in Chromium, though a cell
  // shows a few dozen characters of it; the host keeps the full value.
  const SHOWN_TEXT_MAX = 5000;

  // Browsers stop laying out boxes at a fixed height (2^31 layout units of 1/64 px: a box
  // of 40 million px measures 33,554,428 px in Chromium 156; WebKit has the same unit, and
  // some older engines stop near 16.7 million). Up to this height the scroll content is
  // exactly as tall as all rows; beyond it the rows are mapped onto a scroll range of
  // this height (geometry.js).
  const MAX_SCROLL_PX = 15000000;

  const Geometry = window.BrindlexGeometry;

  const state = {
    loaded: false,
    fileName: null,
    totalRows: 0,
    totalCols: 0,
    headers: [],
    colWidths: [],
    renderedRows: new Map(),
    sortCol: -1,
    sortAsc: true,
    searchQuery: '',
    searchResults: [],
    searchTimer: null,
    resizing: null,

    // Drawing rows.
    view: {
      // Bumped by clearRenderedRows: a page answer that arrives after its rows were
      // discarded (sort, search, new load) belongs to a former view and is dropped.
      gen: 0,
      // The range that the newest drawing call asked for; every call prunes around it,
      // so an older call finishing late never removes rows the visible window needs.
      latestRange: { start: 0, end: -1 },
      // get_page calls under way in this generation, shared by overlapping drawing calls.
      inflightPages: new Map(),
      // The frame request that draws after a scroll, while one is pending.
      scrollRaf: null,
      // The index column is 52 px wide, and wider when the table's last row number needs
      // it (at 52 px numbers of five digits and more would be cut off).
      idxWidth: IDX_W,
      // Only the columns first..last of each row are drawn (the view's width and a margin
      // each side); colLefts holds every column's left edge, for placing them.
      cols: { first: 0, last: -1 },
      colLefts: [0],
      // The row a go-to went to, marked until the view changes (−1: none).
      gotoRow: -1,
    },

    // The scroll geometry (see geometry.js): the layout for the table and the viewport,
    // the offset of the page shown, and the physical scroll position last followed.
    geo: {
      mapped: false,
      virtualH: 0,
      physH: 0,
      pageH: 0,
      pages: 1,
      jump: 0,
      offset: 0,
      lastPhys: 0,
    },

    search: {
      // Only the answer to the newest search request is shown.
      seq: 0,
      // The query of the newest search sent to the host ('' after a clear or a load);
      // a sort runs it again so that the row highlights follow the new order.
      lastQuery: '',
    },

    // Loads under way; the overlay stays until the last one ends. `serial` tells which
    // load's table the view shows (`shown`), so a load that was overtaken does not
    // write its file info.
    load: {
      active: 0,
      serial: 0,
      shown: 0,
    },

    header: {
      // Set for the moment after a column resize, whose release also clicks the header.
      suppressClick: false,
    },

    sort: {
      // Sorts run one after another: each waits for the one before it to settle.
      chain: Promise.resolve(),
      // The sort a plain header click started, while a second click (a double-click)
      // may still take it back: { job, col }.
      fromClick: null,
    },
  };

  const el = {};
  // The values of each drawn row, to draw other columns of it after sideways scrolling.
  const rowValues = new WeakMap();

  // ---- Host access ---------------------------------------------------------------

  function bridge() {
    return window.brindlex || null;
  }

  // The cell selection, copy, export and column tools (cells.js), when present.
  function cells() {
    return window.BrindlexCells || null;
  }

  // Without a host (the page opened on its own in a browser) no command has an answer:
  // each call fails as a call that returns nothing does.
  function hostInvoke(cmd, args) {
    const b = bridge();
    if (b && typeof b.invoke === 'function') {
      const answer = Promise.resolve(b.invoke(cmd, args));
      return finder() ? finder().track(cmd, answer) : answer;
    }
    return Promise.reject(new Error(NO_ANSWER));
  }

  // find.js: stepping through matches, the filtered view, cancelling (null without it).
  function finder() {
    return window.BrindlexFind || null;
  }

  function errText(err) {
    if (typeof err === 'string') return err;
    if (err && typeof err.message === 'string') return err.message;
    return String(err);
  }

  // ---- Text helpers --------------------------------------------------------------

  // The locale that numbers are written in: the user's, unless it groups no digits (the
  // C and POSIX locales write 10000000), in which case digits go in groups of three.
  const NUMBER_LOCALE = (() => {
    try {
      return /^\d+$/.test(new Intl.NumberFormat().format(1234567)) ? 'en-US' : undefined;
    } catch (err) {
      return 'en-US';
    }
  })();

  function fmt(n) {
    if (n === null || n === undefined) return '—';
    return Number(n).toLocaleString(NUMBER_LOCALE);
  }

  function fmtNum(n) {
    if (n === null || n === undefined || n === '') return '—';
    const v = parseFloat(String(n));
    if (Number.isNaN(v)) return '—';
    return v.toLocaleString(NUMBER_LOCALE, { maximumFractionDigits: 4 });
  }

  function escHtml(str) {
    const s = str === null || str === undefined ? '' : String(str);
    return s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
  }

  // The part of a value that is shown: all of it, or its first SHOWN_TEXT_MAX units (one
  // fewer when the cut would split a surrogate pair), with cut = true.
  function shownPart(value) {
    const s = String(value);
    if (s.length <= SHOWN_TEXT_MAX) return { text: s, cut: false };
    let end = SHOWN_TEXT_MAX;
    const last = s.charCodeAt(end - 1);
    if (last >= 0xd800 && last <= 0xdbff) end--;
    return { text: s.slice(0, end), cut: true };
  }

  // A value as it is shown in the page: its shown part, followed by "…" when it was cut.
  function shownText(value) {
    const p = shownPart(value);
    return p.cut ? p.text + '…' + hostCutNote(String(value)) : p.text;
  }

  // Finds the query's occurrences (case-insensitive, left to right, no overlaps) in the
  // raw text as [start, end) pairs of positions in that text.
  function findMatches(text, query) {
    const found = [];
    const q = query.toLowerCase();
    if (!q) return found;
    const lower = text.toLowerCase();
    if (lower.length === text.length) {
      // Lower-casing never shortens a character, so equal lengths mean every position
      // of the lower-cased text is the same position of the text.
      let i = lower.indexOf(q);
      while (i !== -1) {
        found.push([i, i + q.length]);
        i = lower.indexOf(q, i + q.length);
      }
      return found;
    }
    // Some character grew when lower-cased (such as U+0130): compare slices of the text
    // itself, which are never longer than the lower-cased query.
    let i = 0;
    while (i < text.length) {
      let end = -1;
      for (let j = i + 1; j <= Math.min(text.length, i + q.length); j++) {
        if (text.slice(i, j).toLowerCase() === q) { end = j; break; }
      }
      if (end !== -1) { found.push([i, end]); i = end; } else { i++; }
    }
    return found;
  }

  // The cell text as markup with every match inside a <mark>. Every piece is escaped
  // on its own after the matches were found, so a match never splits an escape sequence.
  function highlightMatch(text, query) {
    const s = String(text);
    let out = '';
    let pos = 0;
    for (const [a, b] of findMatches(s, query)) {
      out += escHtml(s.slice(pos, a)) + '<mark>' + escHtml(s.slice(a, b)) + '</mark>';
      pos = b;
    }
    return out + escHtml(s.slice(pos));
  }

  // searchResults is ascending (the host's order), so membership is a binary search.
  function isSearchResult(rowIdx) {
    if (finder() && finder().isMatch()) return true;
    const a = state.searchResults;
    let lo = 0;
    let hi = a.length - 1;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      const v = a[mid];
      if (v === rowIdx) return true;
      if (v < rowIdx) lo = mid + 1; else hi = mid - 1;
    }
    return false;
  }

  // ---- Scroll geometry (the arithmetic is in geometry.js) -----------------------

  function viewportH() {
    return el.scrollViewport.clientHeight;
  }

  function computeGeometry() {
    Object.assign(state.geo, Geometry.scrollLayout(state.totalRows, ROW_H, viewportH(), MAX_SCROLL_PX));
    el.scrollContent.style.height = state.geo.physH + 'px';
    setOffset(Geometry.clampOffset(state.geo, state.geo.offset));
  }

  function setOffset(offset) {
    if (offset === state.geo.offset) return;
    state.geo.offset = offset;
    for (const [rowIdx, row] of state.renderedRows) row.style.top = rowTop(rowIdx) + 'px';
  }

  function rowTop(rowIdx) {
    return rowIdx * ROW_H - state.geo.offset;
  }

  // The virtual vertical offset of the view's top edge.
  function viewTop() {
    return el.scrollViewport.scrollTop + state.geo.offset;
  }

  // Shows the virtual offset y at the top of the view (clamped to the scroll range).
  function setViewTop(y) {
    const place = Geometry.placeViewTop(state.geo, viewportH(), y);
    setOffset(place.offset);
    el.scrollViewport.scrollTop = place.scrollTop;
    state.geo.lastPhys = el.scrollViewport.scrollTop;
  }

  // Follows a scroll that the browser made (wheel, keys, scrollbar) in the mapped case.
  function followPhysicalScroll() {
    const p = el.scrollViewport.scrollTop;
    const step = Geometry.followScroll(state.geo, viewportH(), p, state.geo.lastPhys, state.geo.offset);
    if (!step) return;
    if (step.relative) {
      state.geo.lastPhys = p;
      setViewTop(step.y);
    } else {
      setOffset(step.offset);
      state.geo.lastPhys = p;
    }
  }

  // ---- Grid ----------------------------------------------------------------------

  function totalWidth() {
    return state.view.idxWidth + state.colWidths.reduce((a, b) => a + b, 0);
  }

  function renderShell() {
    el.emptyState.style.display = 'none';
    el.gridWrap.style.display = '';
    el.statusbar.style.display = '';

    // Digits of 10.5 px JetBrains Mono are 6.3 px wide; 20 px of padding, 2 px of border.
    const digits = String(Math.max(1, state.totalRows)).length;
    state.view.idxWidth = Math.max(IDX_W, Math.ceil(digits * 6.5) + 22);
    el.gridContainer.style.setProperty('--idx-w', state.view.idxWidth + 'px');

    el.gridHeader.replaceChildren();
    const idx = document.createElement('div');
    idx.className = 'col-header col-header-idx';
    idx.textContent = '#';
    el.gridHeader.appendChild(idx);

    state.headers.forEach((name, i) => {
      const cell = document.createElement('div');
      cell.className = 'col-header';
      cell.style.width = state.colWidths[i] + 'px';
      cell.dataset.colIdx = String(i);
      const label = document.createElement('span');
      label.className = 'col-label';
      label.textContent = shownText(name);
      const arrow = document.createElement('span');
      arrow.className = 'sort-arrow';
      const handle = document.createElement('div');
      handle.className = 'resize-handle';
      cell.append(label, arrow, handle);
      // A plain click sorts at once; should it turn out to be the first half of a
      // double-click, the second click takes the sort back (cancelled, or the former
      // order put back) and the column's statistics are shown instead.
      cell.addEventListener('click', (e) => {
        if (state.header.suppressClick || e.target === handle) return;
        if (e.shiftKey) { showStats(i); return; }
        if (e.detail > 1) return; // the second click of a double-click
        const job = sortByColumn(i, undefined, true);
        if (job) state.sort.fromClick = { job, col: i };
      });
      cell.addEventListener('dblclick', (e) => {
        if (e.target === handle) return;
        takeBackClickSort(i).then(() => showStats(i));
      });
      handle.addEventListener('mousedown', (e) => startResize(e, i));
      el.gridHeader.appendChild(cell);
    });

    // Room for the viewport's vertical scrollbar at the header's end, so that at the
    // far right every header cell still stands above its column.
    const spacer = document.createElement('div');
    spacer.className = 'header-spacer';
    spacer.style.flex = '0 0 auto';
    el.gridHeader.appendChild(spacer);

    el.scrollContent.style.width = totalWidth() + 'px';
    computeGeometry();
    syncHeaderSpacer();
    state.view.colLefts = Geometry.columnLefts(state.colWidths);
    state.view.cols = columnsFor(Math.max(COLUMN_MARGIN_PX, el.scrollViewport.clientWidth));
    el.scrollViewport.addEventListener('scroll', onScroll, { passive: true });
  }

  function doubleClickWait() {
    const b = bridge();
    const ms = b ? Number(b.doubleClickMs) : NaN;
    return (ms > 0 && ms <= 5000 ? ms : DOUBLE_CLICK_MS) + DOUBLE_CLICK_MARGIN_MS;
  }

  // A header click's sort is no longer one a second click may take back.
  function cancelHeaderAction() {
    state.sort.fromClick = null;
  }

  function syncHeaderSpacer() {
    const spacer = el.gridHeader.querySelector('.header-spacer');
    if (spacer) spacer.style.width = Math.max(0, el.scrollViewport.offsetWidth - el.scrollViewport.clientWidth) + 'px';
  }

  function onScroll() {
    el.gridHeader.scrollLeft = el.scrollViewport.scrollLeft;
    if (!state.loaded) return;
    followColumns();
    if (state.geo.mapped) followPhysicalScroll();
    if (state.view.scrollRaf !== null) return;
    state.view.scrollRaf = requestAnimationFrame(() => {
      state.view.scrollRaf = null;
      drawVisible();
    });
  }

  function drawVisible() {
    if (!state.loaded) return;
    const top = viewTop();
    const first = Math.floor(top / ROW_H);
    const last = Math.min(state.totalRows - 1, Math.ceil((top + viewportH()) / ROW_H));
    const start = Math.max(0, first - BUFFER_ROWS);
    const end = Math.min(state.totalRows - 1, last + BUFFER_ROWS);
    renderRange(start, end).catch((err) => console.error('Drawing rows failed:', err));
    updateStatusScroll(first + 1);
  }

  function fetchPage(page) {
    const pending = state.view.inflightPages;
    let answer = pending.get(page);
    if (!answer) {
      const args = { page, pageSize: PAGE_SIZE };
      answer = Promise.resolve(hostInvoke('get_page', finder() ? finder().pageArgs(args) : args));
      pending.set(page, answer);
      const forget = () => { if (pending.get(page) === answer) pending.delete(page); };
      answer.then(forget, forget);
    }
    return answer;
  }

  async function renderRange(startRow, endRow) {
    if (!state.loaded) return;
    state.view.latestRange = { start: startRow, end: endRow };
    const gen = state.view.gen;

    const pages = [];
    for (let r = startRow; r <= endRow; r++) {
      if (state.renderedRows.has(r)) continue;
      const p = Math.floor(r / PAGE_SIZE);
      if (pages[pages.length - 1] !== p) pages.push(p);
    }
    if (pages.length === 0) return;

    // Ask for every page at once; draw each as soon as it and the ones before it are in.
    const answers = pages.map((p) => fetchPage(p));
    for (let i = 0; i < pages.length; i++) {
      const answer = await answers[i];
      if (gen !== state.view.gen) return;
      // With row numbers asked for, the answer is { rows, row_numbers }.
      const rows = answer && !Array.isArray(answer) ? answer.rows : answer;
      const numbers = answer && !Array.isArray(answer) ? answer.row_numbers : null;
      if (!rows || !rows.length) continue;
      const p = pages[i];
      // Rows that the pruning would take away at once are not built at all.
      const keepLo = state.view.latestRange.start - PRUNE_MARGIN;
      const keepHi = state.view.latestRange.end + PRUNE_MARGIN;
      const frag = document.createDocumentFragment();
      const built = [];
      for (let k = 0; k < rows.length; k++) {
        const r = p * PAGE_SIZE + k;
        if (r > endRow || r < keepLo || r > keepHi || state.renderedRows.has(r)) continue;
        const row = buildRow(rows[k], r, numbers ? numbers[k] : undefined);
        state.renderedRows.set(r, row);
        frag.appendChild(row);
        built.push(row);
      }
      el.scrollContent.appendChild(frag);
      hideMarksPastCut(built);
      pruneRows(state.view.latestRange.start, state.view.latestRange.end);
      if (cells()) cells().rowsDrawn();
    }
    pruneRows(state.view.latestRange.start, state.view.latestRange.end);
  }

  function renderPage(startRow) {
    return renderRange(startRow, Math.min(state.totalRows - 1, startRow + PAGE_SIZE + PAGE_REACH));
  }

  function buildRow(rowData, rowIdx, fileRow) {
    const row = document.createElement('div');
    row.className = 'grid-row ' + (rowIdx % 2 === 0 ? 'even' : 'odd');
    const matching = state.searchResults.length || (finder() && finder().isMatch());
    if (matching && isSearchResult(rowIdx)) row.classList.add('highlighted');
    row.style.top = rowTop(rowIdx) + 'px';
    row.dataset.row = String(rowIdx);
    if (rowIdx === state.view.gotoRow) row.classList.add('goto-target');

    const idx = document.createElement('div');
    idx.className = 'grid-cell cell-idx';
    idx.textContent = String(rowIdx + 1);
    row.appendChild(idx);
    rowValues.set(row, rowData);
    appendCells(row, rowData);
    if (cells()) cells().rowDrawn(row);
    if (finder()) finder().decorateRow(row, rowIdx, fileRow);
    return row;
  }

  // Appends the cells of the drawn columns; the first is pushed to its column's place.
  function appendCells(row, rowData) {
    const { first } = state.view.cols;
    // A row with more values than headers (only from a host that breaks the rule) shows
    // the extra ones after the last column when that is drawn.
    const last = state.view.cols.last === state.totalCols - 1 ? rowData.length - 1 : Math.min(state.view.cols.last, rowData.length - 1);
    const q = state.searchQuery;
    const ql = q ? q.toLowerCase() : '';
    for (let c = first; c <= last; c++) {
      const value = rowData[c] === null || rowData[c] === undefined ? '' : String(rowData[c]);
      // Only the shown part of a long value is laid out, tested and marked.
      const shown = shownPart(value);
      const more = shown.cut ? '…' + hostCutNote(value) : '';
      const cell = document.createElement('div');
      cell.className = 'grid-cell';
      cell.dataset.col = String(c);
      cell.style.width = (state.colWidths[c] || DEFAULT_COL_W) + 'px';
      if (c === first && first > 0) cell.style.marginLeft = state.view.colLefts[first] + 'px';
      if (ql && shown.text.toLowerCase().includes(ql)) {
        cell.classList.add('cell-match');
        cell.innerHTML = highlightMatch(shown.text, q) + more;
      } else {
        cell.textContent = shown.text + more;
      }
      row.appendChild(cell);
    }
  }

  // The columns to draw for the current horizontal view, widened by `margin` px each side.
  function columnsFor(margin) {
    const vp = el.scrollViewport;
    const from = vp.scrollLeft - state.view.idxWidth;
    return Geometry.columnWindow(state.view.colLefts, from, from + vp.clientWidth, margin);
  }

  // After a sideways scroll or a change of widths: once the view comes within half a margin
  // of the drawn columns' edge, draw the view's columns and a whole margin each side in
  // every drawn row. The browser shows a scroll before its event reaches the page, so
  // the half margin left is what a frame may scroll without showing undrawn columns.
  function followColumns() {
    const margin = Math.max(COLUMN_MARGIN_PX, el.scrollViewport.clientWidth);
    const need = columnsFor(margin / 2);
    const have = state.view.cols;
    if (need.first >= have.first && need.last <= have.last) return;
    state.view.cols = columnsFor(margin);
    for (const row of state.renderedRows.values()) {
      const values = rowValues.get(row);
      row.replaceChildren(row.firstChild);
      if (values) appendCells(row, values);
      if (cells()) cells().rowDrawn(row);
    }
    hideMarksPastCut(state.renderedRows.values());
    if (cells()) cells().rowsDrawn();
  }

  // A cell too narrow for its text ends in "…"; marks of matches beyond that point would
  // still be drawn after it (their boxes are not cut with the text), so they lose their
  // look. Only cells with marks are measured, once per batch of rows.
  function hideMarksPastCut(rows) {
    if (!state.searchQuery) return;
    const cut = [];
    for (const row of rows) {
      for (const cell of row.querySelectorAll('.cell-match')) {
        if (cell.scrollWidth > cell.clientWidth + 1) cut.push(cell);
        else for (const m of cell.querySelectorAll('mark.past-cut')) m.classList.remove('past-cut');
      }
    }
    for (const cell of cut) {
      const box = cell.getBoundingClientRect();
      // Room for the text: the box less its right padding and the ellipsis.
      const end = box.left + cell.clientWidth - 10 - 8;
      for (const m of cell.querySelectorAll('mark')) m.classList.toggle('past-cut', m.getBoundingClientRect().right > end);
    }
  }

  function pruneRows(keepStart, keepEnd) {
    const lo = keepStart - PRUNE_MARGIN;
    const hi = keepEnd + PRUNE_MARGIN;
    for (const [rowIdx, row] of state.renderedRows) {
      if (rowIdx < lo || rowIdx > hi) {
        row.remove();
        state.renderedRows.delete(rowIdx);
      }
    }
  }

  function clearRenderedRows() {
    // The rows now stand for another view: a go-to's mark no longer points at its row.
    state.view.gotoRow = -1;
    state.view.gen++;
    state.view.inflightPages = new Map();
    for (const row of state.renderedRows.values()) row.remove();
    state.renderedRows.clear();
  }

  function scrollTo(rowIdx) {
    setViewTop(rowIdx * ROW_H);
  }

  function scrollToRow(rowIdx) {
    const idx = Math.max(0, Math.min(rowIdx, state.totalRows - 1));
    scrollTo(idx);
    renderPage(idx).catch((err) => console.error('Drawing rows failed:', err));
    updateStatusScroll(idx + 1);
  }

  function startResize(e, colIdx) {
    e.preventDefault();
    e.stopPropagation();
    state.resizing = { colIdx, startX: e.clientX, startW: state.colWidths[colIdx] };
    e.currentTarget.classList.add('dragging');
    document.addEventListener('mousemove', onResize);
    document.addEventListener('mouseup', endResize);
  }

  function onResize(e) {
    const rz = state.resizing;
    if (!rz) return;
    setColumnWidth(rz.colIdx, Math.max(MIN_COL_W, rz.startW + (e.clientX - rz.startX)));
  }

  // Gives column colIdx the width w: its header cell, its cell in every drawn row, the
  // columns after it and the content's width follow.
  function setColumnWidth(colIdx, w) {
    state.colWidths[colIdx] = w;
    const headerCells = el.gridHeader.querySelectorAll('.col-header:not(.col-header-idx)');
    if (headerCells[colIdx]) headerCells[colIdx].style.width = w + 'px';
    state.view.colLefts = Geometry.columnLefts(state.colWidths);
    const { first, last } = state.view.cols;
    for (const row of state.renderedRows.values()) {
      if (colIdx >= first && colIdx <= last) {
        const cell = row.children[colIdx - first + 1];
        if (cell) cell.style.width = w + 'px';
      } else if (colIdx < first && row.children[1]) {
        row.children[1].style.marginLeft = state.view.colLefts[first] + 'px';
      }
    }
    el.scrollContent.style.width = totalWidth() + 'px';
    followColumns();
    hideMarksPastCut(state.renderedRows.values());
  }

  function endResize() {
    el.gridHeader.querySelectorAll('.resize-handle.dragging').forEach((h) => h.classList.remove('dragging'));
    const wasResizing = state.resizing !== null;
    state.resizing = null;
    document.removeEventListener('mousemove', onResize);
    document.removeEventListener('mouseup', endResize);
    if (wasResizing) {
      // The release that ends a drag also clicks the header cell; that click is not a sort.
      state.header.suppressClick = true;
      setTimeout(() => { state.header.suppressClick = false; }, 0);
    }
  }

  function updateStatusBar() {
    el.statusRows.textContent = (finder() && finder().rowCountText()) || `${fmt(state.totalRows)} rows`;
    el.statusCols.textContent = `${state.totalCols} cols`;
    el.statusScroll.textContent = 'Row 1';
  }

  function updateStatusScroll(row) {
    el.statusScroll.textContent = `Row ${fmt(row)}`;
  }

  function onViewportResize() {
    if (!state.loaded) return;
    const y = viewTop();
    computeGeometry();
    setViewTop(y);
    syncHeaderSpacer();
    followColumns();
    drawVisible();
  }

  // ---- Opening and loading -------------------------------------------------------

  // What the Open dialog offers: delimited text by its usual names, or any file.
  const OPEN_FILTERS = [
    { name: 'Delimited text', extensions: ['csv', 'tsv', 'txt', 'tab', 'psv', 'dat'] },
    { name: 'All files', extensions: ['*'] },
  ];

  async function openFile() {
    try {
      const b = bridge();
      let path;
      if (b && b.dialog && typeof b.dialog.open === 'function') {
        path = await b.dialog.open({
          multiple: false,
          filters: OPEN_FILTERS,
        });
      } else {
        path = window.prompt('Enter CSV file path (dev mode):');
      }
      if (Array.isArray(path)) path = path[0];
      if (!path) return;
      await loadFile(path);
    } catch (err) {
      toast(`Failed to open file dialog: ${errText(err)}`, 'error');
    }
  }

  // `load`: a new table replaces the shown one. Returns true when the rows are being
  // drawn again by find.js (a filtered view going back to every row).
  function resetSearch(load) {
    clearTimeout(state.searchTimer);
    state.searchTimer = null;
    state.search.seq++;
    state.search.lastQuery = '';
    state.searchQuery = '';
    state.searchResults = [];
    el.searchInput.value = '';
    el.searchCount.textContent = '';
    el.btnClearSearch.style.display = 'none';
    return finder() ? finder().reset(load) : false;
  }

  // `dialect` ({ delimiter, encoding }, either optional) is given only by a reopen from the
  // suggestion bar; every other way of opening a file loads with the host's defaults.
  async function loadFile(filePath, dialect) {
    // A header click's sort still waiting belongs to the table this load replaces.
    cancelHeaderAction();
    const serial = ++state.load.serial;
    state.load.active++;
    showLoading('Loading file…');
    try {
      let result = await hostInvoke('load_csv', Object.assign({ filePath }, dialectArgs(dialect)));
      if (!result) throw new Error(NO_ANSWER);
      // A reopen from a failure's bar names only the encoding: what that reading suggests
      // besides (the tabs of a spreadsheet's "Unicode Text", decimal commas) is taken in
      // the same step, so that the one click reads the file.
      const more = dialect && dialect.takeSuggestions ? suggestedRest(dialect, result) : null;
      if (more) {
        dialect = more;
        result = await hostInvoke('load_csv', Object.assign({ filePath }, dialectArgs(dialect)));
        if (!result) throw new Error(NO_ANSWER);
      }

      state.loaded = true;
      el.btnGoto.disabled = false;
      state.fileName = pathText(filePath).split(/[\\/]/).pop();
      state.totalRows = Number(result.total_rows) || 0;
      state.headers = Array.isArray(result.headers) ? result.headers.map(String) : [];
      state.totalCols = state.headers.length;
      state.colWidths = state.headers.map(() => DEFAULT_COL_W);
      state.sortCol = -1;
      state.sortAsc = true;
      // The mark the host reads numbers with (sorting, statistics, and the page's alignment).
      state.decimal = result.decimal === ',' ? ',' : '.';
      state.load.shown = serial;
      tableLoaded(filePath, dialect);

      resetSearch(true);
      clearRenderedRows();
      el.sortIndicator.style.display = 'none';

      renderShell();
      if (cells()) cells().tableChanged();
      if (window.BrindlexProfile) window.BrindlexProfile.tableChanged();
      scrollTo(0);
      await renderPage(0);
      if (state.load.shown !== serial) return; // a later load replaced this table meanwhile

      updateStatusBar();
      updateFileInfo(result);
      offerSuggestions(filePath, result);
      updateGridNote();
      if (state.totalRows === 0) toast(state.totalCols ? 'No data rows: the file holds only its header' : 'No data rows: the file is empty', 'note');
      else toast(`Loaded ${fmt(state.totalRows)} rows`, 'success');
    } catch (err) {
      if (finder() && finder().isCancelled(err)) {
        // Stopped with Escape, or replaced by a newer load: the shown table stays.
        if (serial === state.load.serial) toast('Loading cancelled', 'note');
        return;
      }
      toast(`Error loading file: ${failureForPeople(errText(err))}`, 'error');
      console.error(err);
      if (serial === state.load.serial) offerAfterFailure(filePath, dialect, errText(err));
    } finally {
      if (--state.load.active === 0) hideLoading();
    }
  }

  function updateFileInfo(result) {
    document.title = `${state.fileName} — Brindlex`;
    el.fileName.textContent = state.fileName;
    el.fileName.classList.add('loaded');
    el.fileName.title = state.fileName;
    let meta = `${fmt(state.totalRows)} rows · ${state.totalCols} cols`;
    const bytes = result ? Number(result.file_size_bytes) : 0;
    if (bytes) meta += ` · ${sizeText(bytes)}`;
    el.fileMeta.textContent = meta + dialectInfo(result);
  }

  // A file's size as people read it: bytes and kilobytes for small files (never "0.0 MB").
  function sizeText(bytes) {
    if (bytes < 1024) return `${bytes} ${bytes === 1 ? 'byte' : 'bytes'}`;
    if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
    return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
  }

  // The host's failure texts are its protocol and stay as they are; the common ones are
  // worded here for the person reading the toast (the host's text goes to the console).
  const FAILURES_FOR_PEOPLE = [
    [/^Cannot open file: Is a directory \(os error 21\)$/, 'This is a folder, not a file'],
    [/^Cannot open file: No such file or directory \(os error 2\)$/, 'There is no file by this name (it may have been moved or deleted)'],
    [/^Cannot open file: Permission denied \(os error 13\)$/, 'You are not allowed to read this file'],
    [/^Cannot open file: not a regular file$/, 'This is not a regular file (a device, a pipe or a system file)'],
    [/^Failed to read file: it shrank or was removed while loading$/, 'The file shrank or was removed while it was read'],
    [/^Failed to memory-map file$/, 'The file could not be read into memory'],
  ];

  function failureForPeople(text) {
    for (const [re, words] of FAILURES_FOR_PEOPLE) if (re.test(text)) return words;
    return text;
  }

  // The line over an empty grid that says why it is empty: a file without data rows, or a
  // filter that no row passes (with a way back to every row).
  let gridNote = null;
  function updateGridNote() {
    const filtered = finder() && finder().filtered();
    const show = state.loaded && state.totalRows === 0;
    if (!show) {
      if (gridNote) gridNote.style.display = 'none';
      return;
    }
    if (!gridNote) {
      gridNote = document.createElement('div');
      gridNote.id = 'grid-note';
      gridNote.setAttribute('role', 'status');
      el.gridWrap.appendChild(gridNote);
    }
    const line = document.createElement('span');
    if (filtered) {
      line.textContent = `No rows match \u201c${state.searchQuery}\u201d`;
      const all = document.createElement('button');
      all.className = 'btn-ghost';
      all.textContent = 'Show all rows';
      all.addEventListener('click', () => finder().showAllRows());
      gridNote.replaceChildren(line, all);
    } else {
      line.textContent = state.totalCols ? 'This file has no data rows, only its header' : 'This file is empty';
      gridNote.replaceChildren(line);
    }
    gridNote.style.display = 'flex';
  }

  function onLoadProgress(payload) {
    const p = payload || {};
    const read = Number(p.bytes_read) || 0;
    const total = Number(p.bytes_total) || 0;
    if (total <= 0) {
      setLoadingLabel('Indexing…');
      return;
    }
    const pct = Math.floor((read / total) * 100);
    const mb = (n) => Math.round(n / (1024 * 1024));
    setLoadingLabel(`Indexing… ${mb(read)} / ${mb(total)} MB (${pct}%)`);
  }

  function onMenuLoadPath(payload) {
    if (typeof payload === 'string' && payload) loadFile(payload);
  }

  // While the engine works the page draws as little as it can: the overlay's label takes
  // progress at most every LABEL_MS (the newest text wins), and nothing on it moves in
  // between (in WebKitGTK every change on screen sends a whole frame to the display).
  const loadingView = { lastLabel: 0, pending: null, labelTimer: null };

  function showLoading(label) {
    clearTimeout(loadingView.labelTimer);
    loadingView.pending = null;
    loadingView.labelTimer = null;
    el.loadingLabel.textContent = label || 'Loading…';
    loadingView.lastLabel = performance.now();
    el.loadingOverlay.style.display = 'flex';
  }

  function hideLoading() {
    el.loadingOverlay.style.display = 'none';
    clearTimeout(loadingView.labelTimer);
    loadingView.labelTimer = null;
    // The last progress stands (hidden, it costs no drawing).
    if (loadingView.pending !== null) el.loadingLabel.textContent = loadingView.pending;
    loadingView.pending = null;
  }

  const LABEL_MS = 250;

  function setLoadingLabel(text) {
    const wait = loadingView.lastLabel + LABEL_MS - performance.now();
    if (wait <= 0 && loadingView.labelTimer === null) {
      el.loadingLabel.textContent = text;
      loadingView.lastLabel = performance.now();
      return;
    }
    loadingView.pending = text;
    if (loadingView.labelTimer !== null) return;
    loadingView.labelTimer = setTimeout(() => {
      loadingView.labelTimer = null;
      if (loadingView.pending === null) return;
      el.loadingLabel.textContent = loadingView.pending;
      loadingView.pending = null;
      loadingView.lastLabel = performance.now();
    }, Math.max(0, wait));
  }

  function toast(message, kind) {
    const t = document.createElement('div');
    t.className = 'toast ' + (kind === 'error' ? 'error' : kind === 'note' ? 'note' : 'success');
    t.textContent = message;
    el.toastContainer.appendChild(t);
    setTimeout(() => {
      t.style.animation = 'toastOut 0.25s ease forwards';
      setTimeout(() => t.remove(), 280);
    }, 3000);
  }

  // ---- Suggestions (delimiter / encoding) ------------------------------------------
  //
  // A load answer may name the dialect in use ("delimiter", "encoding") and a better one
  // ("suggested_delimiter", "suggested_encoding"); a header that is not UTF-8 fails with a
  // text naming the encoding to try. Either shows the bar above the grid, whose one button
  // reopens the file with the suggestion. Nothing here is remembered: opening the file in
  // any other way starts from the defaults again.

  const DELIMITER_WORDS = { ',': 'comma', ';': 'semicolon', '\t': 'tab', '|': 'pipe' };
  const DELIMITER_SHOWN = { ',': ',', ';': ';', '\t': 'Tab', '|': '|' };
  const ENCODING_SHOWN = {
    'utf-8': 'UTF-8', 'windows-1252': 'Windows-1252', 'latin-1': 'Latin-1', 'utf-16le': 'UTF-16LE', 'utf-16be': 'UTF-16BE',
  };
  const ENCODING_BY_SHOWN = Object.fromEntries(Object.entries(ENCODING_SHOWN).map(([k, v]) => [v, k]));

  function dialectArgs(dialect) {
    const args = {};
    if (dialect && DELIMITER_WORDS[dialect.delimiter]) args.delimiter = dialect.delimiter;
    if (dialect && ENCODING_SHOWN[dialect.encoding]) args.encoding = dialect.encoding;
    if (dialect && (dialect.decimal === ',' || dialect.decimal === '.')) args.decimal = dialect.decimal;
    return args;
  }

  // The dialect with the delimiter and decimal mark that `result` suggests and `dialect`
  // leaves open, or null when it suggests none.
  function suggestedRest(dialect, result) {
    const next = { delimiter: dialect.delimiter, encoding: dialect.encoding, decimal: dialect.decimal };
    let changed = false;
    if (!DELIMITER_WORDS[dialect.delimiter] && DELIMITER_WORDS[result.suggested_delimiter]) {
      next.delimiter = result.suggested_delimiter;
      changed = true;
    }
    if (!dialect.decimal && result.suggested_decimal === ',') {
      next.decimal = ',';
      changed = true;
    }
    return changed ? next : null;
  }

  // " · semicolon-separated · Windows-1252" when the answer names its dialect, else ''.
  function dialectInfo(result) {
    if (!result || !DELIMITER_WORDS[result.delimiter] || !ENCODING_SHOWN[result.encoding]) return '';
    const decimal = result.decimal === ',' ? ' · decimal comma' : '';
    return ` · ${DELIMITER_WORDS[result.delimiter]}-separated · ${ENCODING_SHOWN[result.encoding]}${decimal}`;
  }

  function suggestBar() {
    return document.getElementById('suggest-bar');
  }

  function showSuggestBar(message, action, reopen) {
    const bar = suggestBar();
    if (!bar) return;
    const text = document.createElement('span');
    text.className = 'suggest-text';
    text.textContent = message;
    const button = document.createElement('button');
    button.className = 'btn-primary suggest-reopen';
    button.textContent = action;
    button.addEventListener('click', () => { hideSuggestBar(); reopen(); });
    const close = document.createElement('button');
    close.className = 'btn-icon suggest-close';
    close.title = 'Dismiss';
    close.setAttribute('aria-label', 'Dismiss');
    close.textContent = '✕';
    close.addEventListener('click', hideSuggestBar);
    bar.replaceChildren(text, button, close);
    setSuggestBarShown(true);
  }

  function hideSuggestBar() {
    const bar = suggestBar();
    if (bar && isShown(bar)) setSuggestBarShown(false);
  }

  // The bar takes room from the grid, so the grid measures its viewport again.
  function setSuggestBarShown(shown) {
    suggestBar().style.display = shown ? '' : 'none';
    document.getElementById('main').classList.toggle('suggesting', shown);
    window.dispatchEvent(new Event('resize'));
  }

  // Escape: true when it closed the bar.
  function dismissSuggestions() {
    const bar = suggestBar();
    if (!bar || !isShown(bar)) return false;
    hideSuggestBar();
    return true;
  }

  function encodingMessage(encoding) {
    if (encoding === 'utf-16le' || encoding === 'utf-16be' || encoding === 'utf-8') {
      return `This file looks like ${ENCODING_SHOWN[encoding]} text`;
    }
    return 'Some rows are not UTF-8';
  }

  // After a successful load: the bar for its suggestions, or no bar.
  function offerSuggestions(filePath, result) {
    const delimiter = DELIMITER_WORDS[result.suggested_delimiter] ? result.suggested_delimiter : null;
    const encoding = ENCODING_SHOWN[result.suggested_encoding] ? result.suggested_encoding : null;
    const decimal = result.suggested_decimal === ',' ? ',' : null;
    if (!delimiter && !encoding && !decimal) { hideSuggestBar(); return; }
    const parts = [];
    if (delimiter) parts.push(`This file looks ${DELIMITER_WORDS[delimiter]}-separated`);
    if (encoding) parts.push(encodingMessage(encoding));
    if (decimal) parts.push('Its numbers have decimal commas');
    let action = 'Reopen';
    if (delimiter) action += ` with ${DELIMITER_SHOWN[delimiter]}`;
    if (encoding) action += ` as ${ENCODING_SHOWN[encoding]}`;
    if (decimal) action += delimiter ? ' and decimal comma' : ' with decimal comma';
    const next = {
      delimiter: delimiter || result.delimiter,
      encoding: encoding || result.encoding,
      decimal: decimal || result.decimal,
    };
    const message = parts.map((p, i) => (i ? p[0].toLowerCase() + p.slice(1) : p)).join(', and ');
    showSuggestBar(message, action, () => loadFile(filePath, next));
  }

  // After a failed load whose text names an encoding to try: the bar to reopen with it.
  function offerAfterFailure(filePath, dialect, message) {
    const m = /try opening it as ([A-Za-z0-9-]+)/.exec(message);
    const encoding = m ? ENCODING_BY_SHOWN[m[1]] : null;
    if (!encoding) return;
    const next = { delimiter: dialect && dialect.delimiter, encoding, decimal: dialect && dialect.decimal, takeSuggestions: true };
    showSuggestBar(`This file is not UTF-8 (it looks like ${m[1]})`, `Reopen as ${m[1]}`, () => loadFile(filePath, next));
  }

  // ---- Sorting -------------------------------------------------------------------

  // `direction` (true: ascending) is given by the cells' menu; a header click leaves it
  // out. Starts the sort at once and shows at once that it runs (the header cell and the
  // sort indicator); the window is covered only once the sort has run for a double-click's
  // time, so the second click of a double-click still reaches the header. Returns the
  // job ({ done: a promise }), or null with no table.
  function sortByColumn(colIdx, direction, fromClick) {
    if (!state.loaded) return null;
    if (!fromClick) cancelHeaderAction();
    const last = lastSortTarget();
    const ascending = typeof direction === 'boolean' ? direction : colIdx === last.col ? !last.asc : true;
    return queueSort({ col: colIdx, asc: ascending });
  }

  // Back to the order of the file (the header menu's "Original order", Ctrl+0).
  function restoreFileOrder() {
    if (!state.loaded) return null;
    cancelHeaderAction();
    return queueSort({ col: -1, asc: true });
  }

  // The order the page shows or will show once the sorts queued have run.
  let queuedTarget = null;
  function lastSortTarget() {
    return queuedTarget || { col: state.sortCol, asc: state.sortAsc };
  }

  function queueSort(target) {
    const job = { target, prev: null, withdrawn: false, started: false, applied: false, serial: state.load.serial };
    queuedTarget = target;
    showSortPending(target);
    job.done = state.sort.chain.then(() => runSort(job));
    state.sort.chain = job.done.catch(() => {});
    job.done.finally(() => { if (queuedTarget === target) queuedTarget = null; });
    return job;
  }

  async function runSort(job) {
    const { target } = job;
    if (job.withdrawn || job.serial !== state.load.serial) { showSortPending(null); return; }
    job.prev = { col: state.sortCol, asc: state.sortAsc };
    job.started = true;
    let covered = false;
    const cover = setTimeout(() => { covered = true; showLoading(target.col === -1 ? 'Restoring file order…' : 'Sorting…'); }, doubleClickWait());
    try {
      if (target.col === -1) await hostInvoke('clear_sort', {});
      else await hostInvoke('sort_column', { colIndex: target.col, ascending: target.asc });
      if (job.serial !== state.load.serial) return; // a load replaced the table meanwhile
      if (!job.withdrawn) await showSorted(target);
      if (job.withdrawn) {
        // Taken back by a double-click while it ran, but finished before the cancel
        // reached it: the former order goes back in.
        await putBack(job.prev);
        return;
      }
      job.applied = true;
    } catch (err) {
      if (job.serial !== state.load.serial) return;
      if (job.withdrawn && finder() && finder().isCancelled(err)) return;
      if (finder() && finder().isCancelled(err)) toast(target.col === -1 ? 'Restoring file order cancelled' : 'Sort cancelled', 'note');
      else toast(`Sort failed: ${errText(err)}`, 'error');
    } finally {
      clearTimeout(cover);
      if (queuedTarget === null || queuedTarget === target) showSortPending(null);
      if (covered && state.load.active === 0) hideLoading();
    }
  }

  // The host holds the order `target`: the page shows it from the first row.
  async function showSorted(target) {
    state.sortCol = target.col;
    state.sortAsc = target.asc;
    // The shown search result names positions in the former order: drop its
    // highlights now and ask again for the new order.
    const again = state.search.lastQuery;
    if (again) state.searchResults = [];
    clearRenderedRows();
    scrollTo(0);
    if (again) runSearch(again, true);
    updateSortUI();
    await renderPage(0);
    updateStatusScroll(1);
  }

  // Puts the order `prev` ({col, asc}; col −1: file order) back in the host and on the page.
  async function putBack(prev) {
    if (prev.col === -1) await hostInvoke('clear_sort', {});
    else await hostInvoke('sort_column', { colIndex: prev.col, ascending: prev.asc });
    await showSorted(prev);
  }

  // The second click of a double-click on header `colIdx`: the sort its first click
  // started is cancelled, or, when it has finished, the former order is put back.
  // Resolves once that is done.
  function takeBackClickSort(colIdx) {
    const from = state.sort.fromClick;
    state.sort.fromClick = null;
    if (!from || from.col !== colIdx) return Promise.resolve();
    const { job } = from;
    if (job.applied) {
      const prev = job.prev;
      const back = state.sort.chain.then(async () => {
        if (job.serial !== state.load.serial) return;
        try { await putBack(prev); } catch (err) { toast(`Sort failed: ${errText(err)}`, 'error'); }
      });
      state.sort.chain = back;
      return back;
    }
    job.withdrawn = true;
    if (job.started) hostInvoke('cancel', { command: 'sort_column' }).catch((err) => console.error('Cancel failed:', err));
    return job.done.catch(() => {});
  }

  // While a sort is queued or runs: its header cell and the sort indicator say so.
  function showSortPending(target) {
    el.gridHeader.querySelectorAll('.col-header.sorting').forEach((c) => c.classList.remove('sorting'));
    if (!target) {
      updateSortUI();
      return;
    }
    if (target.col >= 0) {
      const cell = el.gridHeader.querySelectorAll('.col-header:not(.col-header-idx)')[target.col];
      if (cell) cell.classList.add('sorting');
      el.sortLabel.textContent = `Sorting ${shownText(state.headers[target.col])} ${target.asc ? '↑' : '↓'}…`;
    } else {
      el.sortLabel.textContent = 'Back to file order…';
    }
    el.sortIndicator.style.display = 'flex';
  }

  function updateSortUI() {
    const cells = el.gridHeader.querySelectorAll('.col-header:not(.col-header-idx)');
    cells.forEach((c) => {
      c.classList.remove('sorted');
      const a = c.querySelector('.sort-arrow');
      if (a) a.textContent = '';
    });
    if (state.sortCol === -1) {
      el.sortIndicator.style.display = 'none';
      return;
    }
    const arrow = state.sortAsc ? '↑' : '↓';
    const cell = cells[state.sortCol];
    if (cell) {
      cell.classList.add('sorted');
      const a = cell.querySelector('.sort-arrow');
      if (a) a.textContent = arrow;
    }
    el.sortIndicator.style.display = 'flex';
    el.sortLabel.textContent = `${shownText(state.headers[state.sortCol])} ${arrow}`;
  }

  // ---- Searching -----------------------------------------------------------------

  function onSearchInput() {
    const q = el.searchInput.value.trim();
    clearTimeout(state.searchTimer);
    state.searchTimer = null;
    if (!q) {
      clearSearch();
      return;
    }
    el.btnClearSearch.style.display = '';
    if (!state.loaded) {
      // Nothing to search yet: no waiting mark.
      el.searchCount.textContent = '';
      return;
    }
    state.search.seq++; // an answer for an earlier text is no longer wanted
    el.searchCount.textContent = '…';
    state.searchTimer = setTimeout(() => {
      state.searchTimer = null;
      runSearch(q);
    }, SEARCH_DELAY_MS);
  }

  // keepView: refresh the result for the rows in view (after a sort) without moving.
  async function runSearch(query, keepView) {
    if (!state.loaded) return;
    if (finder() && finder().filters()) return finder().runFiltered(query, keepView);
    const seq = ++state.search.seq;
    state.search.lastQuery = query;
    if (keepView) el.searchCount.textContent = '…';
    let results;
    try {
      results = await hostInvoke('search_csv', { query });
    } catch (err) {
      if (seq !== state.search.seq) return;
      if (finder() && finder().isCancelled(err)) {
        el.searchCount.textContent = '';
        toast('Search cancelled', 'note');
        return;
      }
      el.searchCount.textContent = 'Error';
      console.error('Search failed:', err);
      return;
    }
    if (seq !== state.search.seq) return;

    state.searchQuery = query;
    state.searchResults = Array.isArray(results) ? results : [];
    const n = state.searchResults.length;
    el.searchCount.textContent = n === 0 ? 'No matches' : n === 1 ? `${fmt(n)} match` : `${fmt(n)} matches`;
    if (finder()) finder().searchShown(keepView);

    if (keepView) {
      for (const [rowIdx, row] of state.renderedRows) row.classList.toggle('highlighted', isSearchResult(rowIdx));
      return;
    }
    clearRenderedRows();
    if (n === 0) {
      // No match: the view stays where it was (its rows drawn again without marks).
      renderPage(Math.floor(viewTop() / ROW_H)).catch((e) => console.error('Drawing rows failed:', e));
      return;
    }
    const first = state.searchResults[0];
    scrollTo(first);
    try {
      await renderPage(first);
    } catch (err) {
      console.error('Drawing rows failed:', err);
    }
    // The row at the top now: the view may have moved while the rows were drawn (a go-to).
    updateStatusScroll(Math.floor(viewTop() / ROW_H) + 1);
  }

  function clearSearch() {
    if (resetSearch(false)) return;
    if (state.loaded) {
      clearRenderedRows();
      renderPage(Math.floor(viewTop() / ROW_H)).catch((err) => console.error('Drawing rows failed:', err));
    }
  }

  // ---- Statistics ----------------------------------------------------------------

  async function showStats(colIdx) {
    if (!state.loaded) return;
    const serial = state.load.serial;
    showLoading('Computing stats…');
    let s;
    try {
      s = await hostInvoke('get_column_stats', { colIndex: colIdx });
      if (!s) throw new Error(NO_ANSWER);
    } catch (err) {
      if (state.load.active === 0) hideLoading();
      if (serial !== state.load.serial) return;
      if (finder() && finder().isCancelled(err)) toast('Statistics cancelled', 'note');
      else toast(`Stats failed: ${errText(err)}`, 'error');
      return;
    }
    if (state.load.active === 0) hideLoading();
    // Figures of a table that a load has replaced meanwhile are not shown.
    if (serial !== state.load.serial) return;

    el.statsTitle.textContent = shownText(state.headers[colIdx]);
    showStatsScope(s);
    el.statsGrid.replaceChildren();
    const missing = (v) => v === null || v === undefined;
    const entries = [];
    if (!missing(s.col_type)) entries.push(['Type', String(s.col_type), 'accent']);
    entries.push(['Count', fmt(s.count), '']);
    entries.push(['Unique', fmt(s.unique_count), '']);
    entries.push(['Nulls', fmt(s.null_count), Number(s.null_count) > 0 ? 'yellow' : '']);
    entries.push(['Min', missing(s.min) ? '—' : shownText(s.min), 'green']);
    entries.push(['Max', missing(s.max) ? '—' : shownText(s.max), 'green']);
    entries.push(['Mean', fmtNum(s.mean), '']);
    entries.push(['Median', fmtNum(s.median), '']);
    entries.push(['Std Dev', fmtNum(s.std_dev), '']);
    const sample = Array.isArray(s.sample_values) ? s.sample_values.map(shownText).join(', ') : '';
    entries.push(['Sample', sample, '', true]);

    for (const [label, value, cls, full] of entries) {
      const cell = document.createElement('div');
      cell.className = 'stat-cell' + (full ? ' full-width' : '');
      const l = document.createElement('span');
      l.className = 'stat-label';
      l.textContent = label;
      const v = document.createElement('span');
      v.className = 'stat-value' + (cls ? ' ' + cls : '');
      v.textContent = value;
      cell.append(l, v);
      el.statsGrid.appendChild(cell);
    }
    el.statsOverlay.style.display = 'flex';
  }

  // With a filter on the figures cover the rows of the view: the window says how many.
  function showStatsScope(s) {
    let scope = document.getElementById('stats-scope');
    const rows = Number(s.view_rows);
    if (s.view_rows === undefined || s.view_rows === null || !Number.isFinite(rows)) {
      if (scope) scope.style.display = 'none';
      return;
    }
    if (!scope) {
      scope = document.createElement('div');
      scope.id = 'stats-scope';
      scope.className = 'stats-scope';
      el.statsGrid.insertAdjacentElement('beforebegin', scope);
    }
    const total = Number(s.total_rows);
    scope.textContent = `of ${fmt(rows)} rows` + (Number.isFinite(total) ? ` (the filtered view of ${fmt(total)})` : '');
    scope.style.display = '';
  }

  function closeStats() {
    el.statsOverlay.style.display = 'none';
  }

  // ---- Go to row -----------------------------------------------------------------

  function openGoto() {
    if (!state.loaded) return;
    el.gotoHint.textContent = `1 – ${fmt(state.totalRows)}`;
    el.gotoInput.value = '';
    el.gotoOverlay.style.display = 'flex';
    el.gotoInput.focus();
  }

  function closeGoto() {
    el.gotoOverlay.style.display = 'none';
  }

  function confirmGoto() {
    const n = parseInt(el.gotoInput.value, 10);
    if (Number.isNaN(n) || n < 1 || n > state.totalRows) {
      toast(`Enter a row between 1 and ${fmt(state.totalRows)}`, 'error');
      return;
    }
    closeGoto();
    state.view.gotoRow = n - 1;
    for (const [rowIdx, row] of state.renderedRows) row.classList.toggle('goto-target', rowIdx === n - 1);
    scrollToRow(n - 1);
  }

  // ---- Cells cut by the host -----------------------------------------------------
  //
  // The host sends at most 1 MiB of any cell: a longer one arrives cut, followed by
  // "…[cut from N bytes]". What is shown of it (far less) ends with "[cut from N bytes]".

  function hostCutNote(value) {
    const tail = value.slice(-40);
    const m = /\u2026(\[cut from \d+ bytes\])$/.exec(tail);
    return m ? m[1] : '';
  }

  // ---- Paths that are not UTF-8 --------------------------------------------------
  //
  // A path whose bytes are not UTF-8 reaches the page escaped ("\u0000bytes:" and the
  // path, bad bytes and "%" as %XX) and goes back to the host exactly as it came; only
  // what is shown is decoded, with U+FFFD for each bad sequence.

  const PATH_ESCAPE_PREFIX = '\u0000bytes:';

  function pathText(path) {
    const s = String(path);
    if (!s.startsWith(PATH_ESCAPE_PREFIX)) return s;
    const body = s.slice(PATH_ESCAPE_PREFIX.length);
    const encoder = new TextEncoder();
    const bytes = [];
    for (let i = 0; i < body.length;) {
      if (body[i] === '%' && /^[0-9A-Fa-f]{2}$/.test(body.slice(i + 1, i + 3))) {
        bytes.push(parseInt(body.slice(i + 1, i + 3), 16));
        i += 3;
        continue;
      }
      const ch = String.fromCodePoint(body.codePointAt(i));
      for (const b of encoder.encode(ch)) bytes.push(b);
      i += ch.length;
    }
    return new TextDecoder('utf-8').decode(new Uint8Array(bytes));
  }

  // ---- The file changed on disk --------------------------------------------------
  //
  // When rows of the shown table are lost (its file shrank or vanished under it; they read
  // as empty), the host sends "file-changed" once, with the path that was loaded. A
  // one-line notice offers to load that path again; it goes once a table is loaded.

  let shownPath = null;
  let shownDialect; // what the shown table was loaded with: a reload reads it the same way
  let changedNotice = null;

  function tableLoaded(path, dialect) {
    shownPath = path;
    shownDialect = dialect;
    if (changedNotice) changedNotice.style.display = 'none';
  }

  function onFileChanged(payload) {
    const path = payload && typeof payload.path === 'string' ? payload.path : null;
    if (path === null || path !== shownPath) return; // about a table no longer shown
    if (!changedNotice) {
      changedNotice = document.createElement('div');
      changedNotice.id = 'file-changed-notice';
      changedNotice.setAttribute('role', 'alert');
      const label = document.createElement('span');
      label.textContent = 'The file changed on disk \u2014 ';
      const reload = document.createElement('button');
      reload.id = 'btn-reload';
      reload.className = 'btn-ghost';
      reload.textContent = 'Reload';
      reload.addEventListener('click', () => { if (shownPath !== null) loadFile(shownPath, shownDialect); });
      changedNotice.append(label, reload);
      document.body.appendChild(changedNotice);
    }
    changedNotice.style.display = 'flex';
  }

  // ---- Tooltips ------------------------------------------------------------------
  //
  // A cell or header name whose text is cut off shows all of it in a tip once the pointer
  // has rested on it for a moment; other cells show none (a tip on every hover covered the
  // menus and, in WebKitGTK, left grey boxes behind). The index cell of a filtered view
  // shows its row's number in the file the same way. No tip shows while a menu, a dialog
  // or the loading overlay is up.

  const TIP_DELAY_MS = 600;
  const tip = { timer: null, node: null, target: null };

  function tipTextOf(target) {
    if (target.classList.contains('cell-idx')) return target.dataset.tip || '';
    return target.scrollWidth > target.clientWidth + 1 ? target.textContent : '';
  }

  function somethingOver() {
    const menu = document.getElementById('cell-menu');
    return (menu && menu.style.display !== 'none') || isShown(el.statsOverlay) || isShown(el.gotoOverlay) ||
      isShown(el.loadingOverlay);
  }

  function hideTip() {
    clearTimeout(tip.timer);
    tip.timer = null;
    tip.target = null;
    if (tip.node) tip.node.style.display = 'none';
  }

  function showTip(target) {
    tip.timer = null;
    if (tip.target !== target || !target.isConnected || somethingOver()) return;
    const text = tipTextOf(target);
    if (!text) return;
    if (!tip.node) {
      tip.node = document.createElement('div');
      tip.node.id = 'cell-tip';
      tip.node.setAttribute('role', 'tooltip');
      document.body.appendChild(tip.node);
    }
    tip.node.textContent = text;
    tip.node.style.display = 'block';
    const r = target.getBoundingClientRect();
    const w = tip.node.offsetWidth;
    const h = tip.node.offsetHeight;
    const below = r.bottom + 4 + h <= window.innerHeight;
    tip.node.style.left = Math.max(4, Math.min(r.left, window.innerWidth - w - 4)) + 'px';
    tip.node.style.top = Math.max(4, below ? r.bottom + 4 : r.top - h - 4) + 'px';
  }

  function onTipOver(e) {
    const target = e.target.closest ? e.target.closest('.grid-cell, .col-label') : null;
    if (target === tip.target) return;
    hideTip();
    if (!target) return;
    tip.target = target;
    tip.timer = setTimeout(() => showTip(target), TIP_DELAY_MS);
  }

  function bindTips() {
    document.addEventListener('mouseover', onTipOver);
    for (const type of ['mousedown', 'contextmenu', 'keydown', 'wheel']) document.addEventListener(type, hideTip, true);
    el.scrollViewport.addEventListener('scroll', hideTip, { passive: true });
    document.addEventListener('mouseleave', hideTip);
  }

  // ---- Bindings ------------------------------------------------------------------

  function bindUI() {
    el.btnOpen.addEventListener('click', openFile);
    el.btnOpenEmpty.addEventListener('click', openFile);
    el.btnGoto.addEventListener('click', () => { if (state.loaded) openGoto(); });
    el.btnClearSearch.addEventListener('click', clearSearch);
    el.searchInput.addEventListener('input', onSearchInput);
    el.statsClose.addEventListener('click', closeStats);
    el.gotoClose.addEventListener('click', closeGoto);
    el.gotoConfirm.addEventListener('click', confirmGoto);
    el.btnUnsort.addEventListener('click', restoreFileOrder);
    el.statsOverlay.addEventListener('click', (e) => { if (e.target === el.statsOverlay) closeStats(); });
    el.gotoOverlay.addEventListener('click', (e) => { if (e.target === el.gotoOverlay) closeGoto(); });
    window.addEventListener('resize', onViewportResize);
  }

  function isShown(node) {
    return node.style.display !== 'none';
  }

  function inInputField(node) {
    if (!node) return false;
    const tag = node.tagName;
    return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || node.isContentEditable;
  }

  function bindKeyboard() {
    document.addEventListener('keydown', (e) => {
      if (finder() && finder().onKey(e)) return;
      const ctrl = e.ctrlKey || e.metaKey;
      const key = e.key;
      if (ctrl && key === 'o') { e.preventDefault(); openFile(); return; }
      if (ctrl && key === 'f') { e.preventDefault(); el.searchInput.focus(); el.searchInput.select(); return; }
      if (ctrl && key === 'g') { e.preventDefault(); if (state.loaded) openGoto(); return; }
      if (ctrl && !e.shiftKey && !e.altKey && key === '0') { e.preventDefault(); restoreFileOrder(); return; }
      // With a cell selected, cells.js takes the keys that move and copy it.
      if (cells() && cells().onKey(e)) return;

      if (key === 'Escape') {
        if (isShown(el.statsOverlay)) { closeStats(); return; }
        if (isShown(el.gotoOverlay)) { closeGoto(); return; }
        if (cells() && cells().onEscapeOverlay()) return;
        if (dismissSuggestions()) return;
        if (state.searchQuery) { clearSearch(); return; }
        if (cells() && cells().onEscapeSelection()) return;
      }

      if (state.loaded && !inInputField(document.activeElement)) {
        const vp = el.scrollViewport;
        let to = null;
        if (key === 'ArrowDown') to = viewTop() + ROW_H;
        else if (key === 'ArrowUp') to = viewTop() - ROW_H;
        else if (key === 'PageDown') to = viewTop() + vp.clientHeight;
        else if (key === 'PageUp') to = viewTop() - vp.clientHeight;
        else if (key === 'Home') to = 0;
        else if (key === 'End') to = (state.totalRows - 1) * ROW_H;
        if (to !== null) {
          e.preventDefault();
          setViewTop(to);
          return;
        }
      }

      // On a focused button Enter already clicks it (Jump confirms; the close button closes).
      const onButton = document.activeElement && document.activeElement.tagName === 'BUTTON';
      if (key === 'Enter' && isShown(el.gotoOverlay) && !onButton) confirmGoto();
    });
  }

  function bindDragDrop() {
    const body = document.body;
    const over = (e) => {
      e.preventDefault();
      body.classList.add('drag-over');
    };
    body.addEventListener('dragenter', over);
    body.addEventListener('dragover', over);
    body.addEventListener('dragleave', (e) => {
      if (!e.relatedTarget) body.classList.remove('drag-over');
    });
    body.addEventListener('drop', (e) => {
      e.preventDefault();
      body.classList.remove('drag-over');
      const files = e.dataTransfer && e.dataTransfer.files;
      const file = files && files.length ? files[0] : null;
      if (!file) return;
      const b = bridge();
      const full = b && typeof b.pathForFile === 'function' ? b.pathForFile(file) : '';
      loadFile(full || file.path || file.name);
    });
  }

  async function subscribeHostEvents() {
    const b = bridge();
    if (!b || typeof b.listen !== 'function') return;
    try {
      await b.listen('menu://load-path', (ev) => onMenuLoadPath(ev && ev.payload));
      await b.listen('load-progress', (ev) => onLoadProgress(ev && ev.payload));
      await b.listen('file-changed', (ev) => onFileChanged(ev && ev.payload));
    } catch (err) {
      console.error('Event listener setup failed:', err);
    }
  }

  // What cells.js works with: the state, the elements and the grid's own functions.
  window.BrindlexGrid = Object.freeze({
    state, el, ROW_H, MIN_COL_W, SHOWN_TEXT_MAX,
    bridge, hostInvoke, errText, fmt, shownText, hostCutNote, pathText, isShown, inInputField,
    toast, showLoading, hideLoading, setLoadingLabel, viewTop, setViewTop, sortByColumn, restoreFileOrder, showStats, setColumnWidth,
    // The full value of a drawn cell (as the page received it), or undefined.
    valueAt(rowIdx, col) {
      const row = state.renderedRows.get(rowIdx);
      const values = row ? rowValues.get(row) : null;
      return values ? (values[col] === null || values[col] === undefined ? '' : String(values[col])) : undefined;
    },
  });

  const ELEMENT_IDS = [
    'file-name', 'file-meta', 'btn-open', 'search-input', 'search-count', 'btn-clear-search',
    'btn-goto', 'sort-indicator', 'sort-label', 'btn-unsort', 'empty-state', 'btn-open-empty', 'grid-wrap',
    'grid-container', 'grid-header', 'scroll-viewport', 'scroll-content', 'statusbar',
    'status-rows', 'status-cols', 'status-scroll', 'stats-overlay', 'stats-title', 'stats-close',
    'stats-grid', 'goto-overlay', 'goto-close', 'goto-input', 'goto-confirm', 'goto-hint',
    'loading-overlay', 'loading-label', 'toast-container',
  ];

  // What the page's other scripts use of this one.
  window.BrindlexPage = Object.assign(window.BrindlexPage || {}, {
    state, el, NO_ANSWER, ROW_H, hostInvoke, errText, fmt, toast, clearRenderedRows, computeGeometry, scrollTo,
    scrollToRow, renderPage, viewTop, updateStatusScroll, showLoading, hideLoading, isShown, inInputField, runSearch,
    clearSearch, updateGridNote,
  });

  document.addEventListener('DOMContentLoaded', () => {
    for (const id of ELEMENT_IDS) {
      el[id.replace(/-([a-z])/g, (_, c) => c.toUpperCase())] = document.getElementById(id);
    }
    bindUI();
    bindTips();
    bindKeyboard();
    bindDragDrop();
    subscribeHostEvents();
  });
})();
