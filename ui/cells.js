// Brindlex viewer page, cells: the cell cursor and selection, copying cells, the
// right-click menu, exporting the view, fitting and aligning columns, and the side panel
// that shows a long cell in full. Works through the grid's hooks (window.BrindlexGrid);
// with no cell selected it leaves every key to the grid.
(function () {
  'use strict';

  const G = window.BrindlexGrid;
  if (!G) return;
  const { state, el } = G;

  // Selections up to this many cells are read from the pages the grid uses; larger ones
  // are built by the host in one command.
  const PAGE_COPY_MAX_CELLS = 100000;
  // The largest copy: the host refuses more (and more than COPY_MAX_MIB of text).
  const COPY_MAX_CELLS = 5000000;
  const COPY_MAX_MIB = 256;
  const PAGE_SIZE = 80;
  // Widest a column grows when fitted to its contents.
  const FIT_MAX_W = 800;
  // Bytes of a long cell fetched per call for the side panel.
  const SLICE_BYTES = 1 << 20;

  const NUMBER = /^\s*[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?\s*$/;
  // A table read with decimal commas: digits grouped in threes by one kind of separator
  // (point, space, no-break space, narrow no-break space), then a comma and more digits.
  const COMMA_NUMBER = /^\s*[+-]?(\d{1,3}([. \u00A0\u202F])\d{3}(\2\d{3})*|\d+)?(,\d*)?([eE][+-]?\d+)?\s*$/;
  const isNumberText = (t) => (state.decimal === ',' ? COMMA_NUMBER.test(t) && /\d/.test(t) : NUMBER.test(t));

  const sel = {
    // The fixed corner and the moving one ({row, col}); null when nothing is selected.
    anchor: null,
    cursor: null,
    // 'cells', 'rows' (whole rows from the index column) or 'cols' (whole columns).
    mode: 'cells',
  };

  let contextMenu = null;
  let panel = null;
  let alignRaf = null;
  const numericCols = new Set();
  // The export under way: { cancel } while it runs.
  let exporting = null;

  // ---- Selection --------------------------------------------------------------------

  function hasSelection() {
    return sel.cursor !== null && state.loaded;
  }

  function rect() {
    if (!sel.cursor) return null;
    const a = sel.anchor;
    const c = sel.cursor;
    let r0 = Math.min(a.row, c.row);
    let r1 = Math.max(a.row, c.row);
    let c0 = Math.min(a.col, c.col);
    let c1 = Math.max(a.col, c.col);
    if (sel.mode === 'rows') { c0 = 0; c1 = state.totalCols - 1; }
    if (sel.mode === 'cols') { r0 = 0; r1 = state.totalRows - 1; }
    return { r0, r1, c0, c1 };
  }

  function clamp(v, lo, hi) {
    return Math.max(lo, Math.min(hi, v));
  }

  function select(row, col, extend, mode) {
    if (!state.loaded || state.totalCols === 0) return;
    const to = { row: clamp(row, 0, Math.max(0, state.totalRows - 1)), col: clamp(col, 0, state.totalCols - 1) };
    if (!extend || !sel.anchor) {
      sel.anchor = to;
      sel.mode = mode || 'cells';
    }
    sel.cursor = to;
    decorateAll();
  }

  function clearSelection() {
    if (!sel.cursor) return false;
    sel.anchor = null;
    sel.cursor = null;
    sel.mode = 'cells';
    decorateAll();
    return true;
  }

  // A row just drawn: its cells are new, so only the classes that apply are added (the
  // grid draws rows every frame while it scrolls; this must cost next to nothing).
  function decorateNewRow(row) {
    const r = rect();
    const idx = Number(row.dataset.row);
    const inRows = r && idx >= r.r0 && idx <= r.r1;
    if (!inRows && numericCols.size === 0) return;
    if (inRows && sel.mode === 'rows' && row.firstChild) row.firstChild.classList.add('sel-row');
    for (let i = 1; i < row.children.length; i++) {
      const cell = row.children[i];
      const c = Number(cell.dataset.col);
      if (numericCols.has(c)) cell.classList.add('num');
      if (inRows && c >= r.c0 && c <= r.c1) {
        cell.classList.add('sel');
        if (sel.cursor.row === idx && sel.cursor.col === c) cell.classList.add('cursor');
      }
    }
  }

  function decorateRow(row) {
    const r = rect();
    const idx = Number(row.dataset.row);
    const inRows = r && idx >= r.r0 && idx <= r.r1;
    const first = row.firstChild;
    if (first) first.classList.toggle('sel-row', Boolean(inRows && sel.mode === 'rows'));
    for (let i = 1; i < row.children.length; i++) {
      const cell = row.children[i];
      const c = Number(cell.dataset.col);
      const on = Boolean(inRows && c >= r.c0 && c <= r.c1);
      cell.classList.toggle('sel', on);
      cell.classList.toggle('cursor', Boolean(on && sel.cursor.row === idx && sel.cursor.col === c));
      cell.classList.toggle('num', numericCols.has(c));
    }
  }

  function decorateAll() {
    for (const row of state.renderedRows.values()) decorateRow(row);
    const r = rect();
    el.gridHeader.querySelectorAll('.col-header:not(.col-header-idx)').forEach((h, c) => {
      h.classList.toggle('sel-col', Boolean(r && sel.mode === 'cols' && c >= r.c0 && c <= r.c1));
    });
    updateSelectionStatus();
  }

  function selectionStatus() {
    let s = document.getElementById('status-selection');
    if (!s) {
      s = document.createElement('span');
      s.id = 'status-selection';
      s.className = 'meta-dim';
      s.title = `Ctrl+C copies up to ${G.fmt(COPY_MAX_CELLS)} cells (${COPY_MAX_MIB} MiB of text)`;
      el.statusbar.insertBefore(s, document.getElementById('status-right'));
    }
    return s;
  }

  function updateSelectionStatus() {
    const s = selectionStatus();
    const r = rect();
    if (!r || !state.loaded) { s.textContent = ''; return; }
    const rows = r.r1 - r.r0 + 1;
    const cols = r.c1 - r.c0 + 1;
    const n = rows * cols;
    let text = n === 1 ? `Cell ${G.fmt(r.r0 + 1)}:${cellName(r.c0)}` : `${G.fmt(rows)} × ${G.fmt(cols)} selected`;
    if (n > COPY_MAX_CELLS) text += ` · too large to copy (at most ${G.fmt(COPY_MAX_CELLS)} cells)`;
    s.textContent = `· ${text}`;
  }

  function cellName(col) {
    return G.shownText(state.headers[col]);
  }

  // ---- Keeping the cursor in view ---------------------------------------------------

  function reveal(row, col) {
    const vp = el.scrollViewport;
    const top = G.viewTop();
    const h = vp.clientHeight;
    const y = row * G.ROW_H;
    if (y < top) G.setViewTop(y);
    else if (y + G.ROW_H > top + h) G.setViewTop(y + G.ROW_H - h);
    const lefts = state.view.colLefts;
    const idxW = state.view.idxWidth;
    const x0 = lefts[col];
    const x1 = x0 + state.colWidths[col];
    // Column positions are past the index column, which stays in place on the left.
    if (x0 < vp.scrollLeft) vp.scrollLeft = x0;
    else if (x1 + idxW > vp.scrollLeft + vp.clientWidth) vp.scrollLeft = x1 + idxW - vp.clientWidth;
  }

  function move(drow, dcol, extend) {
    const c = sel.cursor;
    select(c.row + drow, c.col + dcol, extend);
    reveal(sel.cursor.row, sel.cursor.col);
  }

  function moveTo(row, col, extend) {
    select(row, col, extend);
    reveal(sel.cursor.row, sel.cursor.col);
  }

  // ---- Keys -------------------------------------------------------------------------

  function modalShown() {
    return G.isShown(el.statsOverlay) || G.isShown(el.gotoOverlay);
  }

  // The grid's key handler asks first; true when the key was taken here.
  function onKey(e) {
    const ctrl = e.ctrlKey || e.metaKey;
    const key = e.key;
    if (ctrl && e.shiftKey && (key === 'S' || key === 's')) {
      e.preventDefault();
      exportView();
      return true;
    }
    if (key === 'Escape') return false;
    if (!hasSelection() || modalShown() || G.inInputField(document.activeElement)) return false;
    if (ctrl && !e.shiftKey && !e.altKey && key === 'c') {
      e.preventDefault();
      copySelection();
      return true;
    }
    const pageRows = Math.max(1, Math.floor(el.scrollViewport.clientHeight / G.ROW_H) - 1);
    const ext = e.shiftKey;
    switch (key) {
      case 'ArrowDown': move(1, 0, ext); break;
      case 'ArrowUp': move(-1, 0, ext); break;
      case 'ArrowRight': move(0, 1, ext); break;
      case 'ArrowLeft': move(0, -1, ext); break;
      case 'PageDown': move(pageRows, 0, ext); break;
      case 'PageUp': move(-pageRows, 0, ext); break;
      case 'Home':
        if (ctrl) moveTo(0, 0, ext); else moveTo(sel.cursor.row, 0, ext);
        break;
      case 'End':
        if (ctrl) moveTo(state.totalRows - 1, state.totalCols - 1, ext); else moveTo(sel.cursor.row, state.totalCols - 1, ext);
        break;
      case 'Enter': {
        // Enter opens a long cell; on any other it keeps its former meaning.
        const v = G.valueAt(sel.cursor.row, sel.cursor.col);
        if (e.shiftKey || ctrl || v === undefined || !isLong(v)) return false;
        openPanel(sel.cursor.row, sel.cursor.col);
        break;
      }
      default:
        return false;
    }
    e.preventDefault();
    return true;
  }

  // Escape, once the grid has done all it does with it: first what this script shows
  // above the grid, then the selection.
  function onEscapeOverlay() {
    if (isMenuShown()) { hideMenu(); return true; }
    if (panel && G.isShown(panel.root)) { closePanel(); return true; }
    return false;
  }

  function onEscapeSelection() {
    return clearSelection();
  }

  // ---- Mouse ------------------------------------------------------------------------

  function cellAt(target) {
    const cell = target && target.closest ? target.closest('.grid-cell') : null;
    if (!cell) return null;
    const row = cell.closest('.grid-row');
    if (!row) return null;
    const r = Number(row.dataset.row);
    if (cell.classList.contains('cell-idx')) return { row: r, col: -1, cell };
    const c = Number(cell.dataset.col);
    if (!Number.isInteger(c)) return null;
    return { row: r, col: c, cell };
  }

  function onMouseDown(e) {
    if (e.button !== 0 && e.button !== 2) return;
    const at = cellAt(e.target);
    if (!at) return;
    if (e.button === 2) {
      // A right-click keeps a selection it falls in, else selects its cell.
      const r = rect();
      const inside = r && at.row >= r.r0 && at.row <= r.r1 && (at.col < 0 || (at.col >= r.c0 && at.col <= r.c1));
      if (!inside) {
        if (at.col < 0) select(at.row, 0, false, 'rows'); else select(at.row, at.col, false);
      }
      return;
    }
    if (at.col < 0) {
      const extend = e.shiftKey && sel.mode === 'rows';
      select(at.row, extend ? sel.cursor.col : 0, extend, 'rows');
    } else {
      select(at.row, at.col, e.shiftKey && sel.mode === 'cells');
    }
    // Shift+click extends without selecting the page's text.
    if (e.shiftKey) e.preventDefault();
  }

  function onDoubleClick(e) {
    const at = cellAt(e.target);
    if (!at || at.col < 0) return;
    openPanel(at.row, at.col);
  }

  // Ctrl+click on a column header selects the column; the header's own click (sort) and
  // double-click (statistics) do not see it.
  function onHeaderClickCapture(e) {
    const h = e.target.closest && e.target.closest('.col-header');
    if (!h || h.classList.contains('col-header-idx') || e.target.classList.contains('resize-handle')) return;
    if (!(e.ctrlKey || e.metaKey)) return;
    e.stopPropagation();
    e.preventDefault();
    if (e.type !== 'click' || !state.loaded) return;
    const c = Number(h.dataset.colIdx);
    const extend = e.shiftKey && sel.mode === 'cols';
    select(extend ? sel.cursor.row : 0, c, extend, 'cols');
  }

  // ---- Copying ----------------------------------------------------------------------

  function tsvCell(v, single) {
    const s = v === null || v === undefined ? '' : String(v);
    if (single || !/[\t\r\n"]/.test(s)) return s;
    return '"' + s.replace(/"/g, '""') + '"';
  }

  async function writeClipboard(text) {
    const b = G.bridge();
    if (b && b.clipboard && typeof b.clipboard.writeText === 'function') return b.clipboard.writeText(text);
    if (navigator.clipboard && typeof navigator.clipboard.writeText === 'function') return navigator.clipboard.writeText(text);
    const ta = document.createElement('textarea');
    ta.value = text;
    ta.style.position = 'fixed';
    ta.style.opacity = '0';
    document.body.appendChild(ta);
    ta.select();
    const ok = document.execCommand('copy');
    ta.remove();
    if (!ok) throw new Error('the clipboard is not available');
    return undefined;
  }

  // The text of the cells in r, from the pages the grid reads; null when a cell arrived
  // cut by the host (its full text is then the host's to build).
  async function textFromPages(r) {
    const pages = [];
    for (let p = Math.floor(r.r0 / PAGE_SIZE); p <= Math.floor(r.r1 / PAGE_SIZE); p++) pages.push(p);
    // Only the selected columns are asked for.
    const cols = { colStart: r.c0, colCount: r.c1 - r.c0 + 1 };
    const answers = await Promise.all(pages.map((p) => G.hostInvoke('get_page', { page: p, pageSize: PAGE_SIZE, ...cols })));
    const single = r.r0 === r.r1 && r.c0 === r.c1;
    const lines = [];
    for (let i = 0; i < pages.length; i++) {
      const rows = Array.isArray(answers[i]) ? answers[i] : [];
      for (let k = 0; k < rows.length; k++) {
        const idx = pages[i] * PAGE_SIZE + k;
        if (idx < r.r0 || idx > r.r1) continue;
        const cells = [];
        for (let c = r.c0; c <= r.c1; c++) {
          const v = rows[k][c - r.c0] === undefined ? '' : String(rows[k][c - r.c0]);
          if (G.hostCutNote(v)) return null;
          cells.push(tsvCell(v, single));
        }
        lines.push(cells.join('\t'));
      }
    }
    if (lines.length !== r.r1 - r.r0 + 1) throw new Error('the table changed while copying');
    return lines.join('\n');
  }

  async function selectionText(r) {
    const n = (r.r1 - r.r0 + 1) * (r.c1 - r.c0 + 1);
    if (n <= PAGE_COPY_MAX_CELLS) {
      const t = await textFromPages(r);
      if (t !== null) return t;
    }
    const a = await G.hostInvoke('get_cells_text', {
      row: r.r0, rowCount: r.r1 - r.r0 + 1, colIndex: r.c0, colCount: r.c1 - r.c0 + 1,
    });
    return a && typeof a.text === 'string' ? a.text : '';
  }

  async function copyRect(r, what) {
    const n = (r.r1 - r.r0 + 1) * (r.c1 - r.c0 + 1);
    if (n > COPY_MAX_CELLS) {
      G.toast(`Selection too large to copy: at most ${G.fmt(COPY_MAX_CELLS)} cells`, 'error');
      return;
    }
    const serial = state.load.serial;
    const big = n > PAGE_COPY_MAX_CELLS;
    if (big) G.showLoading(`Copying ${G.fmt(n)} cells…`);
    try {
      const text = await selectionText(r);
      if (serial !== state.load.serial) return;
      await writeClipboard(text);
      G.toast(what || (n === 1 ? 'Copied 1 cell' : `Copied ${G.fmt(n)} cells`), 'success');
    } catch (err) {
      G.toast(`Copy failed: ${G.errText(err)}`, 'error');
    } finally {
      if (big && state.load.active === 0) G.hideLoading();
    }
  }

  function copySelection() {
    const r = rect();
    if (r) return copyRect(r);
    return Promise.resolve();
  }

  // Edit › Copy in the native menu: the selection when the grid has it, else whatever the
  // page has selected as text (the search field, say), copied by the web view itself.
  function onMenuCopy() {
    if (hasSelection() && !modalShown() && !G.inInputField(document.activeElement)) {
      copySelection();
      return;
    }
    const b = G.bridge();
    if (b && typeof b.editCopy === 'function') b.editCopy().catch((err) => console.error('copy failed:', err));
    else document.execCommand('copy');
  }

  // ---- Right-click menu -------------------------------------------------------------

  function isMenuShown() {
    return contextMenu !== null && contextMenu.style.display !== 'none';
  }

  function hideMenu() {
    if (contextMenu) contextMenu.style.display = 'none';
  }

  function showMenu(x, y, items) {
    if (!contextMenu) {
      contextMenu = document.createElement('div');
      contextMenu.id = 'cell-menu';
      contextMenu.setAttribute('role', 'menu');
      document.body.appendChild(contextMenu);
    }
    contextMenu.replaceChildren();
    for (const [label, run, hint] of items) {
      const b = document.createElement('button');
      b.className = 'cell-menu-item';
      b.setAttribute('role', 'menuitem');
      b.textContent = label;
      if (hint) {
        const k = document.createElement('kbd');
        k.textContent = hint;
        b.appendChild(k);
      }
      b.addEventListener('click', () => { hideMenu(); run(); });
      contextMenu.appendChild(b);
    }
    contextMenu.style.display = 'block';
    const w = contextMenu.offsetWidth;
    const h = contextMenu.offsetHeight;
    contextMenu.style.left = Math.max(0, Math.min(x, window.innerWidth - w - 4)) + 'px';
    contextMenu.style.top = Math.max(0, Math.min(y, window.innerHeight - h - 4)) + 'px';
  }

  function columnItems(col) {
    return [
      ['Copy column name', () => copyText(state.headers[col], 'Copied column name')],
      ['Sort ascending', () => G.sortByColumn(col, true)],
      ['Sort descending', () => G.sortByColumn(col, false)],
      ['Original order', () => G.restoreFileOrder(), 'Ctrl+0'],
      ['Statistics', () => G.showStats(col)],
      // Value counts, histogram, profile and the column's filter (profile.js).
      ...(window.BrindlexProfile ? window.BrindlexProfile.columnItems(col) : []),
    ];
  }

  async function copyText(text, what) {
    try {
      await writeClipboard(String(text));
      G.toast(what, 'success');
    } catch (err) {
      G.toast(`Copy failed: ${G.errText(err)}`, 'error');
    }
  }

  function onContextMenu(e) {
    if (!state.loaded) return;
    const at = cellAt(e.target);
    const header = e.target.closest && e.target.closest('.col-header');
    if (at) {
      e.preventDefault();
      const col = at.col < 0 ? (sel.cursor ? sel.cursor.col : 0) : at.col;
      const row = at.row;
      showMenu(e.clientX, e.clientY, [
        ['Copy', () => copySelection(), 'Ctrl+C'],
        ['Copy row', () => copyRect({ r0: row, r1: row, c0: 0, c1: state.totalCols - 1 }, 'Copied row')],
        ...columnItems(col),
      ]);
      return;
    }
    if (header && !header.classList.contains('col-header-idx')) {
      e.preventDefault();
      showMenu(e.clientX, e.clientY, columnItems(Number(header.dataset.colIdx)));
    }
  }

  // ---- Export -----------------------------------------------------------------------

  function exportName() {
    const name = state.fileName || 'table.csv';
    const dot = name.lastIndexOf('.');
    return (dot > 0 ? name.slice(0, dot) : name) + ' (view).csv';
  }

  function delimiterFor(path) {
    return /\.tsv$/i.test(String(path)) ? '\t' : ',';
  }

  // File › Export View… (and Ctrl+Shift+S): asks for a file, unless the native menu's
  // dialog already gave one.
  async function exportView(chosen) {
    if (!state.loaded) {
      G.toast('Export failed: No file loaded', 'error');
      return;
    }
    if (exporting) return;
    let path = chosen;
    if (path === undefined) {
      const b = G.bridge();
      try {
        if (b && b.dialog && typeof b.dialog.save === 'function') {
          path = await b.dialog.save({
            title: 'Export View',
            defaultPath: exportName(),
            filters: [{ name: 'CSV Files', extensions: ['csv'] }, { name: 'TSV Files', extensions: ['tsv'] }],
          });
        } else {
          path = window.prompt('Export the view to (dev mode):', exportName());
        }
      } catch (err) {
        G.toast(`Failed to open the save dialog: ${G.errText(err)}`, 'error');
        return;
      }
    }
    if (typeof path !== 'string' || !path) return;
    await runExport(path);
  }

  async function runExport(path) {
    const serial = state.load.serial;
    const job = { path, cancelled: false, id: null };
    exporting = job;
    G.showLoading('Exporting…');
    try {
      const args = { filePath: path, delimiter: delimiterFor(path) };
      const a = await G.hostInvoke('export_view', args);
      const rows = a ? Number(a.rows) || 0 : 0;
      let msg = `Exported ${G.fmt(rows)} rows to ${G.pathText(path).split(/[\\/]/).pop()}`;
      const bad = a ? Number(a.unreadable_rows) || 0 : 0;
      if (bad) msg += ` (${G.fmt(bad)} rows could not be read and were written empty)`;
      if (serial === state.load.serial) G.toast(msg, bad ? 'error' : 'success');
    } catch (err) {
      const text = G.errText(err);
      // A cancel the user asked for is a quiet note, not a failure.
      if (job.cancelled || text === 'Cancelled') G.toast('Export cancelled', 'note');
      else G.toast(`Export failed: ${text}`, 'error');
    } finally {
      exporting = null;
      if (state.load.active === 0) G.hideLoading();
    }
  }

  function cancelExport() {
    if (!exporting) return;
    exporting.cancelled = true;
    G.hostInvoke('cancel', { command: 'export_view' }).catch((err) => console.error('Cancel failed:', err));
  }

  function onExportProgress(payload) {
    if (!exporting || !payload) return;
    const done = Number(payload.rows_done) || 0;
    const total = Number(payload.rows_total) || 0;
    const pct = total ? Math.floor((done / total) * 100) : 100;
    G.setLoadingLabel(`Exporting… ${G.fmt(done)} / ${G.fmt(total)} rows (${pct}%)`);
  }

  // ---- Columns ----------------------------------------------------------------------

  let measurer = null;

  function textWidth(text, cls) {
    if (!measurer) {
      measurer = document.createElement('div');
      measurer.setAttribute('aria-hidden', 'true');
      measurer.style.cssText = 'position:absolute;visibility:hidden;left:-100000px;top:0;width:auto;white-space:pre;';
      document.body.appendChild(measurer);
    }
    measurer.className = cls;
    measurer.textContent = text;
    return measurer.scrollWidth;
  }

  // Double-click on a resize handle: the column as wide as its header and the widest of
  // its cells in view.
  function fitColumn(col) {
    const header = el.gridHeader.querySelectorAll('.col-header:not(.col-header-idx)')[col];
    let w = 0;
    if (header) {
      const label = header.querySelector('.col-label');
      const arrow = header.querySelector('.sort-arrow');
      // Label, the arrow's room, the gap between them, the padding.
      w = textWidth(label ? label.textContent : '', 'col-header fit-measure') + (arrow ? 14 : 0) + 8;
    }
    for (const row of visibleRows()) {
      for (let i = 1; i < row.children.length; i++) {
        const cell = row.children[i];
        if (Number(cell.dataset.col) !== col) continue;
        w = Math.max(w, textWidth(cell.textContent, 'grid-cell fit-measure') + 2);
      }
    }
    G.setColumnWidth(col, Math.min(FIT_MAX_W, Math.max(G.MIN_COL_W, Math.ceil(w))));
    scheduleAlign();
  }

  function visibleRows() {
    const top = G.viewTop();
    const first = Math.floor(top / G.ROW_H);
    const last = Math.ceil((top + el.scrollViewport.clientHeight) / G.ROW_H);
    const out = [];
    for (const [idx, row] of state.renderedRows) if (idx >= first && idx <= last) out.push(row);
    return out;
  }

  function onHeaderDoubleClick(e) {
    if (!e.target.classList || !e.target.classList.contains('resize-handle')) return;
    const h = e.target.closest('.col-header');
    if (!h) return;
    e.stopPropagation();
    fitColumn(Number(h.dataset.colIdx));
  }

  // Columns whose cells in view (the drawn rows) all read as numbers are right-aligned.
  function scheduleAlign() {
    if (alignRaf !== null) return;
    alignRaf = requestAnimationFrame(() => {
      alignRaf = null;
      updateAlignment();
    });
  }

  function updateAlignment() {
    const seen = new Map(); // column -> true while every non-empty cell is a number
    for (const row of visibleRows()) {
      for (let i = 1; i < row.children.length; i++) {
        const cell = row.children[i];
        const c = Number(cell.dataset.col);
        const t = cell.textContent;
        if (t === '') continue;
        const ok = isNumberText(t);
        seen.set(c, (seen.has(c) ? seen.get(c) : true) && ok);
      }
    }
    const next = new Set();
    for (const [c, ok] of seen) if (ok) next.add(c);
    if (next.size === numericCols.size && [...next].every((c) => numericCols.has(c))) return;
    numericCols.clear();
    for (const c of next) numericCols.add(c);
    for (const row of state.renderedRows.values()) {
      for (let i = 1; i < row.children.length; i++) {
        const cell = row.children[i];
        cell.classList.toggle('num', numericCols.has(Number(cell.dataset.col)));
      }
    }
  }

  // ---- Long cells -------------------------------------------------------------------

  function isLong(value) {
    const v = String(value);
    return /[\r\n]/.test(v) || v.length > G.SHOWN_TEXT_MAX || G.hostCutNote(v) !== '';
  }

  function buildPanel() {
    const root = document.createElement('aside');
    root.id = 'cell-panel';
    root.style.display = 'none';
    root.innerHTML = '<div class="cell-panel-head"><div class="cell-panel-title"></div>' +
      '<button class="btn-ghost cell-panel-copy">Copy</button>' +
      '<button class="btn-icon cell-panel-close" title="Close" aria-label="Close">✕</button></div>' +
      '<div class="cell-panel-meta meta-dim"></div><pre class="cell-panel-text" tabindex="0"></pre>';
    document.getElementById('main').appendChild(root);
    const p = {
      root,
      title: root.querySelector('.cell-panel-title'),
      meta: root.querySelector('.cell-panel-meta'),
      text: root.querySelector('.cell-panel-text'),
      seq: 0,
      row: -1,
      col: -1,
      next: 0,
      total: 0,
      loading: null,
    };
    root.querySelector('.cell-panel-close').addEventListener('click', closePanel);
    root.querySelector('.cell-panel-copy').addEventListener('click', copyPanel);
    p.text.addEventListener('scroll', () => {
      const t = p.text;
      if (t.scrollTop + t.clientHeight >= t.scrollHeight - 400) loadMore();
    });
    return p;
  }

  // Opens the side panel for a cell whose text was cut or holds line breaks.
  function openPanel(row, col) {
    const value = G.valueAt(row, col);
    if (value === undefined || !isLong(value)) return;
    if (!panel) panel = buildPanel();
    panel.seq++;
    panel.row = row;
    panel.col = col;
    panel.next = 0;
    panel.total = 0;
    panel.loading = null;
    panel.title.textContent = `${cellName(col)} · row ${G.fmt(row + 1)}`;
    panel.meta.textContent = 'Loading…';
    panel.text.textContent = '';
    panel.root.style.display = 'flex';
    document.getElementById('main').classList.add('with-cell-panel');
    window.dispatchEvent(new Event('resize'));
    loadMore();
  }

  function closePanel() {
    if (!panel) return;
    panel.seq++;
    panel.root.style.display = 'none';
    document.getElementById('main').classList.remove('with-cell-panel');
    window.dispatchEvent(new Event('resize'));
  }

  function panelDone() {
    return panel.total > 0 ? panel.next >= panel.total : panel.loading === false;
  }

  // Fetches the next slice of the panel's cell and appends it.
  function loadMore() {
    if (!panel || panel.loading || panelDone()) return panel && panel.loading ? panel.loading : Promise.resolve();
    const seq = panel.seq;
    panel.loading = (async () => {
      try {
        const a = await G.hostInvoke('get_cell_text', { row: panel.row, colIndex: panel.col, offset: panel.next, length: SLICE_BYTES });
        if (seq !== panel.seq) return;
        panel.total = Number(a.total_bytes) || 0;
        panel.next = Number(a.next_offset) || 0;
        panel.text.appendChild(document.createTextNode(String(a.text || '')));
        panel.meta.textContent = panel.next >= panel.total
          ? `${G.fmt(panel.total)} bytes`
          : `${G.fmt(panel.next)} of ${G.fmt(panel.total)} bytes shown · scroll for more`;
      } catch (err) {
        if (seq === panel.seq) panel.meta.textContent = `Failed to read the cell: ${G.errText(err)}`;
      } finally {
        if (seq === panel.seq) {
          panel.loading = null;
          if (panel.total === 0) panel.loading = false;
        }
      }
      // Fill the panel's height.
      if (seq === panel.seq && !panelDone() && panel.text.scrollHeight <= panel.text.clientHeight + 400) loadMore();
    })();
    return panel.loading;
  }

  async function copyPanel() {
    if (!panel) return;
    const seq = panel.seq;
    while (seq === panel.seq && !panelDone()) await loadMore();
    if (seq !== panel.seq) return;
    copyText(panel.text.textContent, 'Copied cell text');
  }

  // ---- Hooks from the grid ----------------------------------------------------------

  function rowDrawn(row) {
    decorateNewRow(row);
  }

  function rowsDrawn() {
    scheduleAlign();
  }

  function tableChanged() {
    sel.anchor = null;
    sel.cursor = null;
    sel.mode = 'cells';
    numericCols.clear();
    hideMenu();
    closePanel();
    updateSelectionStatus();
  }

  window.BrindlexCells = Object.freeze({
    onKey,
    onEscapeOverlay,
    onEscapeSelection,
    rowDrawn,
    rowsDrawn,
    tableChanged,
    // For the tests and the native menu's events.
    selection: () => rect(),
    copySelection,
    exportView,
  });

  // Escape while an export runs cancels it, before any other use of the key (the
  // loading overlay covers the page meanwhile).
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || !exporting) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    cancelExport();
  }, true);

  document.addEventListener('DOMContentLoaded', () => {
    el.scrollContent.addEventListener('mousedown', onMouseDown);
    el.scrollContent.addEventListener('dblclick', onDoubleClick);
    el.gridHeader.addEventListener('click', onHeaderClickCapture, true);
    el.gridHeader.addEventListener('dblclick', onHeaderClickCapture, true);
    el.gridHeader.addEventListener('dblclick', onHeaderDoubleClick, true);
    document.addEventListener('contextmenu', onContextMenu);
    document.addEventListener('mousedown', (e) => {
      if (isMenuShown() && !contextMenu.contains(e.target)) hideMenu();
    }, true);
    window.addEventListener('blur', hideMenu);
    el.scrollViewport.addEventListener('scroll', hideMenu, { passive: true });
    const b = G.bridge();
    if (b && typeof b.listen === 'function') {
      b.listen('export-progress', (ev) => onExportProgress(ev && ev.payload)).catch(() => {});
      b.listen('menu://copy', () => onMenuCopy()).catch(() => {});
      b.listen('menu://export-view', (ev) => {
        const p = ev && ev.payload;
        if (typeof p === 'string' && p) exportView(p);
      }).catch(() => {});
    }
  });
})();
