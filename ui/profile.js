// Brindlex viewer page, column profiles: the column panel (a column's most common values
// with counts, shares and bars, and its histogram drawn as an SVG chart), the Profile view
// of every column, the column filters they set (a click on a value, a drag across bars),
// and the filter bar that names every filter on and removes any of them. The counting is
// the host's (get_value_counts, get_histogram, get_profile, set_column_filter, …); this
// script only asks, draws and filters. Values from the file are always inserted as text.
(function () {
  'use strict';

  const L = window.BrindlexProfileLogic;
  const G = window.BrindlexGrid;
  if (!L || !G) return;
  const { state, el } = G;

  // Values listed in the column panel.
  const VALUE_LIMIT = 100;
  // Bins of the panel's histogram.
  const HIST_BINS = 40;
  const CHART_H = 150;
  // Profile rows filled in per frame once the answer is in (a table can have 1,000 columns).
  const PROFILE_ROWS_PER_FRAME = 60;
  const STRIP_W = 120;
  const STRIP_H = 22;
  const CANCELLED = 'Cancelled';
  const SVG_NS = 'http://www.w3.org/2000/svg';

  // The locale numbers are written in (as the grid's: digits grouped even in the C locale).
  const LOCALE = (() => {
    try {
      return /^\d+$/.test(new Intl.NumberFormat().format(1234567)) ? 'en-US' : undefined;
    } catch (err) {
      return 'en-US';
    }
  })();

  const fmt = (n) => (n === null || n === undefined ? '—' : L.grouped(n, LOCALE));
  const isCancelled = (err) => G.errText(err) === CANCELLED;
  const find = () => window.BrindlexFind || null;
  const main = () => document.getElementById('main');

  function make(tag, cls, text) {
    const n = document.createElement(tag);
    if (cls) n.className = cls;
    if (text !== undefined) n.textContent = text;
    return n;
  }

  function colName(col) {
    return G.shownText(state.headers[col] === undefined ? `Column ${col + 1}` : state.headers[col]);
  }

  // The room the grid gives to what this script shows beside or above it.
  function setMainClass(cls, on) {
    const m = main();
    if (m.classList.contains(cls) === on) return;
    m.classList.toggle(cls, on);
    window.dispatchEvent(new Event('resize'));
  }

  // ---- Column filters and the filter bar ----------------------------------------------

  const filters = {
    // The host's column filters ([{col_index, filter, rows}]) and whether its search filter is on.
    list: [],
    search: false,
    // Filter requests sent; only the newest one's answer is shown.
    seq: 0,
    bar: null,
  };

  function columnFilter(col) {
    return filters.list.find((f) => f.col_index === col) || null;
  }

  function buildBar() {
    const bar = make('div');
    bar.id = 'filter-bar';
    bar.setAttribute('role', 'status');
    bar.style.display = 'none';
    main().appendChild(bar);
    return bar;
  }

  function chip(text, title, remove, data) {
    const c = make('span', 'filter-chip');
    Object.assign(c.dataset, data);
    const t = make('span', 'filter-chip-text', text);
    t.title = title || text;
    const x = make('button', 'filter-chip-remove', '✕');
    x.title = 'Remove this filter';
    x.setAttribute('aria-label', `Remove the filter ${text}`);
    x.addEventListener('click', remove);
    c.append(t, x);
    return c;
  }

  // Shows the filters the host answered (ViewFilters) in the bar and on the header cells.
  function showFilters(vf) {
    filters.list = Array.isArray(vf && vf.column_filters) ? vf.column_filters : [];
    filters.search = Boolean(vf && vf.search_filter);
    if (!filters.bar) filters.bar = buildBar();
    const chips = [];
    if (filters.search) {
      const q = state.searchQuery || state.search.lastQuery || '';
      chips.push(chip(`Search: “${G.shownText(q)}”`, 'Only rows with a cell containing the search', removeSearchFilter, { kind: 'search' }));
    }
    for (const f of filters.list) {
      const text = `${colName(f.col_index)} ${L.filterText(f.filter, LOCALE)}`;
      const title = `${text} · ${fmt(f.rows)} rows of the file pass this filter`;
      chips.push(chip(text, title, () => removeColumnFilter(f.col_index), { kind: 'column', col: String(f.col_index) }));
    }
    const shown = chips.length > 0;
    if (shown) {
      const label = make('span', 'filter-bar-label', 'Filters');
      const parts = [label, ...chips];
      if (chips.length > 1) {
        const all = make('button', 'btn-ghost filter-clear-all', 'Clear all');
        all.addEventListener('click', clearAllFilters);
        parts.push(all);
      }
      filters.bar.replaceChildren(...parts);
    } else {
      filters.bar.replaceChildren();
    }
    filters.bar.style.display = shown ? '' : 'none';
    setMainClass('filtering', shown);
    el.gridHeader.querySelectorAll('.col-header:not(.col-header-idx)').forEach((h) => {
      h.classList.toggle('col-filtered', Boolean(columnFilter(Number(h.dataset.colIdx))));
    });
    if (panel.root && panel.tab === 'values' && panel.data) markActiveValue();
  }

  // Asks the host which filters are on and shows them.
  async function refreshFilters() {
    if (!state.loaded) return;
    const serial = state.load.serial;
    try {
      const vf = await G.hostInvoke('get_view_filters', {});
      if (serial === state.load.serial) showFilters(vf);
    } catch (err) {
      console.error('Reading the filters failed:', err);
    }
  }

  // Sends one filter request (set, remove or clear) and shows the view it leaves.
  async function filterRequest(cmd, args, what) {
    if (!state.loaded) return;
    const serial = state.load.serial;
    const seq = ++filters.seq;
    let vf;
    try {
      vf = await G.hostInvoke(cmd, args);
      if (!vf) throw new Error('No data returned from backend');
    } catch (err) {
      if (serial !== state.load.serial || seq !== filters.seq) return;
      if (isCancelled(err)) G.toast('Filter cancelled', 'note');
      else G.toast(`${what} failed: ${G.errText(err)}`, 'error');
      refreshFilters();
      return;
    }
    // An older request's answer (a newer one follows) or a table a load replaced.
    if (serial !== state.load.serial || seq !== filters.seq) return;
    const f = find();
    if (f && f.applyView) await f.applyView(vf);
    else showFilters(vf);
  }

  function setColumnFilter(col, filter) {
    return filterRequest('set_column_filter', { colIndex: col, filter }, 'Filter');
  }

  function removeColumnFilter(col) {
    return filterRequest('remove_column_filter', { colIndex: col }, 'Removing the filter');
  }

  async function removeSearchFilter() {
    const f = find();
    if (f && f.stopSearchFilter) await f.stopSearchFilter();
  }

  async function clearAllFilters() {
    if (filters.list.length) await filterRequest('clear_column_filters', {}, 'Clearing the filters');
    if (filters.search) await removeSearchFilter();
  }

  // A click on a value: only the rows holding it; a click on the value filtered on: every row again.
  function toggleValueFilter(col, value) {
    if (G.hostCutNote(value)) {
      G.toast('This value is too long to filter on (the host sent it cut)', 'error');
      return Promise.resolve();
    }
    const f = columnFilter(col);
    if (f && f.filter && f.filter.op === 'equals' && f.filter.value === value) return removeColumnFilter(col);
    return setColumnFilter(col, { op: 'equals', value });
  }

  // ---- The column panel: values and histogram ----------------------------------------

  const panel = {
    root: null,
    col: -1,
    tab: 'values',
    // Requests made; only the newest one's answer is shown.
    seq: 0,
    // The command under way, for Escape and for a new request to stop it first.
    running: null,
    // The answer shown.
    data: null,
    drag: null,
  };

  function buildPanel() {
    const root = make('aside');
    root.id = 'column-panel';
    root.style.display = 'none';
    const head = make('div', 'colp-head');
    const title = make('div', 'colp-title');
    const close = make('button', 'btn-icon colp-close', '✕');
    close.title = 'Close';
    close.setAttribute('aria-label', 'Close');
    close.addEventListener('click', closePanel);
    head.append(title, close);
    const tabs = make('div', 'colp-tabs');
    tabs.setAttribute('role', 'tablist');
    for (const [tab, label] of [['values', 'Values'], ['histogram', 'Histogram']]) {
      const b = make('button', 'colp-tab', label);
      b.dataset.tab = tab;
      b.setAttribute('role', 'tab');
      b.addEventListener('click', () => { if (panel.tab !== tab) showTab(tab); });
      tabs.appendChild(b);
    }
    const status = make('div', 'colp-status');
    const body = make('div', 'colp-body');
    root.append(head, tabs, status, body);
    main().appendChild(root);
    panel.root = root;
    panel.title = title;
    panel.tabs = tabs;
    panel.status = status;
    panel.body = body;
  }

  function isPanelShown() {
    return panel.root !== null && panel.root.style.display !== 'none';
  }

  function openColumn(col, tab) {
    if (!state.loaded || !(col >= 0 && col < state.totalCols)) return;
    if (!panel.root) buildPanel();
    panel.col = col;
    panel.title.textContent = colName(col);
    panel.title.title = panel.title.textContent;
    // The long-cell panel takes the same place.
    const cellPanel = document.querySelector('#cell-panel .cell-panel-close');
    if (cellPanel && G.isShown(document.getElementById('cell-panel'))) cellPanel.click();
    panel.root.style.display = 'flex';
    setMainClass('with-column-panel', true);
    showTab(tab === 'histogram' ? 'histogram' : 'values');
  }

  function closePanel() {
    if (!isPanelShown()) return;
    panel.seq++;
    stopPanelWork();
    panel.data = null;
    panel.drag = null;
    panel.root.style.display = 'none';
    setMainClass('with-column-panel', false);
  }

  function showTab(tab) {
    panel.tab = tab;
    for (const b of panel.tabs.children) b.setAttribute('aria-selected', b.dataset.tab === tab ? 'true' : 'false');
    loadPanel();
  }

  // Asks the host to stop the panel's command, if one runs; resolves once it has been asked.
  function stopPanelWork() {
    const cmd = panel.running;
    panel.running = null;
    if (!cmd) return Promise.resolve();
    return G.hostInvoke('cancel', { command: cmd }).catch((err) => console.error('Cancel failed:', err));
  }

  function setPanelStatus(text, kind, action) {
    panel.status.className = 'colp-status' + (kind ? ' ' + kind : '');
    const parts = [make('span', '', text)];
    if (action) {
      const b = make('button', 'btn-ghost colp-again', action[0]);
      b.addEventListener('click', action[1]);
      parts.push(b);
    }
    panel.status.replaceChildren(...parts);
    panel.status.style.display = text ? '' : 'none';
  }

  // Fetches the shown tab's answer for the view as it stands and draws it.
  async function loadPanel() {
    const seq = ++panel.seq;
    const col = panel.col;
    const tab = panel.tab;
    const serial = state.load.serial;
    panel.data = null;
    panel.drag = null;
    panel.body.replaceChildren();
    // A request still running would now count for nothing; it is stopped before the next
    // one is sent, so that the stop cannot reach the new one.
    await stopPanelWork();
    if (seq !== panel.seq) return;
    const cmd = tab === 'values' ? 'get_value_counts' : 'get_histogram';
    const args = tab === 'values' ? { colIndex: col, limit: VALUE_LIMIT } : { colIndex: col, bins: HIST_BINS };
    setPanelStatus(tab === 'values' ? 'Counting values… · Esc to cancel' : 'Binning values… · Esc to cancel', 'busy');
    panel.running = cmd;
    let a;
    try {
      a = await G.hostInvoke(cmd, args);
      if (!a) throw new Error('No data returned from backend');
    } catch (err) {
      if (seq !== panel.seq || serial !== state.load.serial) return;
      panel.running = null;
      if (isCancelled(err)) setPanelStatus('Cancelled', 'note', ['Count again', loadPanel]);
      else setPanelStatus(`${tab === 'values' ? 'Value counts' : 'Histogram'} failed: ${G.errText(err)}`, 'error', ['Try again', loadPanel]);
      return;
    }
    if (seq !== panel.seq || serial !== state.load.serial) return;
    panel.running = null;
    panel.data = a;
    setPanelStatus('');
    if (tab === 'values') drawValues(a);
    else drawHistogram(a);
  }

  function summary(pairs) {
    const dl = make('dl', 'colp-summary');
    for (const [label, value, cls] of pairs) {
      const d = make('div', 'colp-fig' + (cls ? ' ' + cls : ''));
      d.append(make('dt', '', label), make('dd', '', value));
      dl.appendChild(d);
    }
    return dl;
  }

  function rowsLabel(a) {
    return a.filtered ? 'Rows in view' : 'Rows';
  }

  function valueRow(text, count, error, rows, maxCount, cls) {
    const li = make('li', 'vc-row' + (cls ? ' ' + cls : ''));
    const bar = make('span', 'vc-bar');
    bar.style.width = (L.barFraction(count, maxCount) * 100).toFixed(2) + '%';
    const v = make('span', 'vc-value', text);
    v.title = text;
    li.append(bar, v, make('span', 'vc-count', L.countText(count, error, LOCALE)), make('span', 'vc-share', L.shareText(count, error, rows)));
    return li;
  }

  function drawValues(a) {
    const rows = Number(a.rows) || 0;
    const parts = [];
    parts.push(summary([
      [rowsLabel(a), fmt(rows)],
      ['Distinct', L.distinctText(a.distinct, a.distinct_exact, a.distinct_error, LOCALE), a.distinct_exact ? '' : 'approx'],
      ['Empty', fmt(a.empty), Number(a.empty) > 0 ? 'yellow' : ''],
      ...(Number(a.non_utf8) > 0 ? [['Not UTF-8', fmt(a.non_utf8), 'yellow']] : []),
    ]));
    if (!a.exact) {
      const bound = Array.isArray(a.values) && a.values.length ? Number(a.values[0].count_error) || 0 : 0;
      parts.push(make('p', 'approx-note',
        'This column has more distinct values than the memory budget holds, so the counts are approximate: ' +
        `each count shows the range the true count lies in (at most ${fmt(bound)} more), and the distinct count is an estimate.`));
    }
    const values = Array.isArray(a.values) ? a.values : [];
    const maxCount = Math.max(Number(a.empty) || 0, ...values.map((v) => Number(v.count) + (Number(v.count_error) || 0)));
    const list = make('ol', 'vc-list');
    for (const v of values) {
      const value = v.value === null || v.value === undefined ? '' : String(v.value);
      const li = valueRow(G.shownText(value), v.count, v.count_error, rows, maxCount, 'vc-pick');
      li.tabIndex = 0;
      li.setAttribute('role', 'button');
      li.title = 'Show only the rows holding this value';
      pickable(li, value);
      list.appendChild(li);
    }
    if (Number(a.empty) > 0) {
      const li = valueRow('(empty)', a.empty, 0, rows, maxCount, 'vc-pick vc-empty');
      li.tabIndex = 0;
      li.setAttribute('role', 'button');
      li.title = 'Show only the rows whose cell is empty';
      pickable(li, '');
      list.appendChild(li);
    }
    if (Number(a.other_count) > 0 || Number(a.other_distinct) > 0) {
      const n = Number(a.other_distinct) || 0;
      const label = `All other values (${a.distinct_exact ? '' : '≈'}${fmt(n)})`;
      const err = Number(a.other_count_error) || 0;
      const li = valueRow(label, a.other_count, 0, rows, maxCount, 'vc-other');
      // Bounded from above: the true count lies in [count − error, count].
      li.querySelector('.vc-count').textContent = L.otherCountText(a.other_count, err, LOCALE);
      li.querySelector('.vc-share').textContent = L.shareText(Math.max(0, Number(a.other_count) - err), err, rows);
      list.appendChild(li);
    }
    if (!list.children.length) parts.push(make('p', 'colp-empty-note', 'No values in this column.'));
    else parts.push(list);
    panel.body.replaceChildren(...parts);
    markActiveValue();
  }

  function pickable(li, value) {
    li.dataset.value = value;
    li.addEventListener('click', () => toggleValueFilter(panel.col, value));
    li.addEventListener('keydown', (e) => {
      if (e.key !== 'Enter' && e.key !== ' ') return;
      e.preventDefault();
      e.stopPropagation();
      toggleValueFilter(panel.col, value);
    });
  }

  // The value the column is filtered on stands out in the list.
  function markActiveValue() {
    if (!panel.body) return;
    const f = columnFilter(panel.col);
    const active = f && f.filter && f.filter.op === 'equals' ? f.filter.value : null;
    for (const li of panel.body.querySelectorAll('.vc-pick')) {
      const on = active !== null && li.dataset.value === active;
      li.classList.toggle('active', on);
      li.setAttribute('aria-pressed', on ? 'true' : 'false');
    }
  }

  function svg(tag, attrs) {
    const n = document.createElementNS(SVG_NS, tag);
    for (const k of Object.keys(attrs || {})) n.setAttribute(k, String(attrs[k]));
    return n;
  }

  function drawHistogram(h) {
    const rows = Number(h.rows) || 0;
    const counts = Array.isArray(h.counts) ? h.counts.map(Number) : [];
    const format = L.edgeFormatter(h, LOCALE);
    const parts = [];
    const figs = [[rowsLabel(h), fmt(rows)], ['Values', fmt(h.counted)]];
    if (h.kind !== 'none' && h.min !== null && h.min !== undefined) {
      figs.push(['Min', format(h.min)], ['Max', format(h.max)]);
    }
    parts.push(summary(figs));
    if (h.kind === 'none' || !counts.length) {
      parts.push(make('p', 'colp-empty-note', 'This column holds no numbers or dates to draw.'));
    } else {
      parts.push(chart(h, counts, format));
      const scale = h.integer_bins ? 'one bar per whole number' : h.scale === 'log' ? 'log scale' : 'linear scale';
      parts.push(make('p', 'hist-scale meta-dim', `${counts.length} bins · ${scale}${h.kind === 'date' ? ' · dates in UTC' : ''}`));
    }
    const left = [];
    if (Number(h.empty) > 0) left.push(`${fmt(h.empty)} empty`);
    if (Number(h.non_numeric) > 0) left.push(`${fmt(h.non_numeric)} ${h.kind === 'date' ? 'not dates' : 'not numbers'}`);
    if (Number(h.non_finite) > 0) left.push(`${fmt(h.non_finite)} NaN or infinite`);
    if (left.length) parts.push(make('p', 'hist-left meta-dim', `Not drawn: ${left.join(' · ')}`));
    panel.body.replaceChildren(...parts);
  }

  // The chart: one bar per bin; hovering a bar shows its range and count, dragging across
  // bars (or clicking one) filters to their range.
  function chart(h, counts, format) {
    const wrap = make('div', 'hist-chart');
    // The panel's inner width; the chart is drawn once at that size.
    const width = Math.max(160, (panel.body.clientWidth || 380) - 32);
    const max = Math.max(...counts);
    const bars = L.bars(counts, width, CHART_H);
    const s = svg('svg', { width, height: CHART_H, viewBox: `0 0 ${width} ${CHART_H}`, class: 'hist-svg' });
    s.setAttribute('role', 'img');
    s.setAttribute('aria-label', 'Histogram');
    s.appendChild(svg('line', { x1: 0, y1: CHART_H - 0.5, x2: width, y2: CHART_H - 0.5, class: 'hist-base' }));
    const sel = svg('rect', { x: 0, y: 0, width: 0, height: CHART_H, class: 'hist-sel' });
    sel.style.display = 'none';
    s.appendChild(sel);
    bars.forEach((b, i) => {
      s.appendChild(svg('rect', { x: b.x.toFixed(2), y: b.y.toFixed(2), width: b.w.toFixed(2), height: b.h.toFixed(2), class: 'hist-bar', 'data-bin': i }));
    });
    const top = make('div', 'hist-max meta-dim', fmt(max));
    top.title = 'Rows in the tallest bar';
    const tip = make('div', 'hist-tip');
    tip.style.display = 'none';
    const axis = make('div', 'hist-axis');
    for (const lab of L.axisLabels(h, format)) {
      const t = make('span', 'hist-axis-label', lab.text);
      t.style.left = (lab.at * 100).toFixed(2) + '%';
      if (lab.at === 0) t.classList.add('first');
      else if (lab.at === 1) t.classList.add('last');
      axis.appendChild(t);
    }
    const readout = make('div', 'hist-readout meta-dim', 'Hover a bar for its range · drag across bars to filter');
    wrap.append(top, s, tip, axis, readout);

    const binOf = (e) => L.binAt(e.clientX - s.getBoundingClientRect().left, width, counts.length);
    const describe = (i) => `${L.binLabel(h, i, format)} · ${fmt(counts[i])} rows (${L.percent(counts[i], h.rows)})`;
    const showSel = () => {
      const d = panel.drag;
      if (!d) { sel.style.display = 'none'; return; }
      const a = Math.min(d.from, d.to);
      const b = Math.max(d.from, d.to);
      sel.setAttribute('x', bars[a].x.toFixed(2));
      sel.setAttribute('width', (bars[b].x + width / counts.length - bars[a].x).toFixed(2));
      sel.style.display = '';
    };
    const showTip = (i) => {
      const d = panel.drag;
      let text;
      if (d && d.from !== d.to) {
        const f = L.rangeFilter(h, d.from, d.to);
        const a = Math.min(d.from, d.to);
        const b = Math.max(d.from, d.to);
        let n = 0;
        for (let k = a; k <= b; k++) n += counts[k];
        text = `${L.filterText(f, LOCALE).replace(/^in /, '')} · ${fmt(n)} rows`;
      } else {
        text = describe(i);
      }
      tip.textContent = text;
      readout.textContent = text;
      tip.style.display = '';
      tip.style.left = '0px'; // measured at the left, where it has the whole width to wrap in
      const x = bars[i].x + bars[i].w / 2;
      const w = tip.offsetWidth;
      tip.style.left = Math.max(0, Math.min(width - w, x - w / 2)).toFixed(0) + 'px';
      for (const r of s.querySelectorAll('.hist-bar.hover')) r.classList.remove('hover');
      const r = s.querySelector(`.hist-bar[data-bin="${i}"]`);
      if (r) r.classList.add('hover');
    };
    const hideTip = () => {
      tip.style.display = 'none';
      for (const r of s.querySelectorAll('.hist-bar.hover')) r.classList.remove('hover');
    };
    s.addEventListener('pointerdown', (e) => {
      if (e.button !== 0) return;
      e.preventDefault();
      const i = binOf(e);
      panel.drag = { from: i, to: i, pointer: e.pointerId };
      try { s.setPointerCapture(e.pointerId); } catch (err) { /* the pointer is gone already */ }
      showSel();
      showTip(i);
    });
    s.addEventListener('pointermove', (e) => {
      const i = binOf(e);
      if (panel.drag) { panel.drag.to = i; showSel(); }
      showTip(i);
    });
    s.addEventListener('pointerup', (e) => {
      const d = panel.drag;
      if (!d || d.pointer !== e.pointerId) return;
      panel.drag = null;
      showSel();
      setColumnFilter(panel.col, L.rangeFilter(h, d.from, d.to));
    });
    s.addEventListener('pointercancel', () => { panel.drag = null; showSel(); hideTip(); });
    s.addEventListener('pointerleave', () => { if (!panel.drag) hideTip(); });
    return wrap;
  }

  // ---- The Profile view -------------------------------------------------------------

  const profile = {
    root: null,
    seq: 0,
    running: false,
    // The frame request filling in rows, while one is pending.
    fillRaf: null,
  };

  const PROFILE_COLUMNS = ['Column', 'Type', 'Empty', 'Not UTF-8', 'Distinct', 'Min', 'Max', 'Top values', 'Distribution'];
  const PROFILE_NUMBERS = new Set(['Empty', 'Not UTF-8', 'Distinct']);

  function buildProfile() {
    const root = make('section');
    root.id = 'profile-view';
    root.style.display = 'none';
    root.setAttribute('aria-label', 'Profile of every column');
    const head = make('div', 'pv-head');
    const title = make('h3', 'pv-title', 'Profile');
    const meta = make('span', 'pv-meta meta-dim');
    const progress = make('div', 'pv-progress');
    progress.setAttribute('role', 'progressbar');
    progress.setAttribute('aria-valuemin', '0');
    progress.setAttribute('aria-valuemax', '100');
    const fill = make('div', 'pv-progress-fill');
    progress.appendChild(fill);
    const status = make('span', 'pv-status meta-dim');
    const cancel = make('button', 'btn-ghost pv-cancel', 'Cancel');
    cancel.title = 'Stop reading (Esc)';
    cancel.addEventListener('click', cancelProfile);
    const again = make('button', 'btn-ghost pv-again', 'Run again');
    again.addEventListener('click', runProfile);
    const close = make('button', 'btn-icon pv-close', '✕');
    close.title = 'Close (Esc)';
    close.setAttribute('aria-label', 'Close');
    close.addEventListener('click', closeProfile);
    head.append(title, meta, progress, status, cancel, again, close);
    // Rows of fixed-width cells (a table would lay out every row again whenever one fills in).
    const wrap = make('div', 'pv-table-wrap');
    const table = make('div', 'pv-table');
    table.setAttribute('role', 'table');
    const header = make('div', 'pv-header');
    header.setAttribute('role', 'row');
    for (const h of PROFILE_COLUMNS) {
      const th = make('div', 'pv-th' + (PROFILE_NUMBERS.has(h) ? ' pv-th-num' : ''), h);
      th.setAttribute('role', 'columnheader');
      header.appendChild(th);
    }
    const tbody = make('div', 'pv-body');
    table.append(header, tbody);
    wrap.appendChild(table);
    root.append(head, wrap);
    main().appendChild(root);
    Object.assign(profile, { root, meta, progress, fill, status, cancel, again, tbody });
  }

  function isProfileShown() {
    return profile.root !== null && profile.root.style.display !== 'none';
  }

  function openProfile() {
    if (!state.loaded) return;
    if (!profile.root) buildProfile();
    profile.root.style.display = 'flex';
    runProfile();
  }

  function closeProfile() {
    if (!isProfileShown()) return;
    if (profile.running) cancelProfile();
    profile.seq++;
    profile.running = false;
    stopFill();
    profile.root.style.display = 'none';
  }

  function cancelProfile() {
    if (!profile.running) return;
    G.hostInvoke('cancel', { command: 'get_profile' }).catch((err) => console.error('Cancel failed:', err));
  }

  function stopFill() {
    if (profile.fillRaf !== null) cancelAnimationFrame(profile.fillRaf);
    profile.fillRaf = null;
  }

  function setProgress(fraction) {
    const pct = Math.max(0, Math.min(100, Math.floor(fraction * 100)));
    profile.fill.style.width = pct + '%';
    profile.progress.setAttribute('aria-valuenow', String(pct));
    return pct;
  }

  function setRunning(on) {
    profile.running = on;
    profile.root.classList.toggle('running', on);
    profile.cancel.style.display = on ? '' : 'none';
    profile.again.style.display = on ? 'none' : '';
    profile.progress.style.display = on ? '' : 'none';
  }

  // One row per column at once, its figures a placeholder until the answer is in.
  function skeleton() {
    const rows = state.headers.map((name, c) => {
      const tr = make('div', 'pv-row pending');
      tr.setAttribute('role', 'row');
      tr.dataset.col = String(c);
      tr.append(make('div', 'pv-name', colName(c)), make('div', 'pv-wait', '…'));
      return tr;
    });
    profile.tbody.replaceChildren(...rows);
  }

  async function runProfile() {
    if (!state.loaded || !profile.root) return;
    const seq = ++profile.seq;
    const serial = state.load.serial;
    stopFill();
    skeleton();
    setRunning(true);
    setProgress(0);
    profile.meta.textContent = `${fmt(state.totalCols)} columns · ${fmt(state.totalRows)} rows`;
    profile.status.textContent = 'Reading rows… · Esc to cancel';
    // A new call stops the one still running (the host's rule), whose answer is then dropped.
    let a;
    try {
      a = await G.hostInvoke('get_profile', {});
      if (!a || !Array.isArray(a.columns)) throw new Error('No data returned from backend');
    } catch (err) {
      if (seq !== profile.seq || serial !== state.load.serial) return;
      setRunning(false);
      for (const td of profile.tbody.querySelectorAll('.pv-wait')) td.textContent = '—';
      if (isCancelled(err)) {
        profile.status.textContent = 'Cancelled';
        G.toast('Profile cancelled', 'note');
      } else {
        profile.status.textContent = `Profile failed: ${G.errText(err)}`;
        G.toast(`Profile failed: ${G.errText(err)}`, 'error');
      }
      return;
    }
    if (seq !== profile.seq || serial !== state.load.serial) return;
    setRunning(false);
    profile.meta.textContent = `${fmt(a.columns.length)} columns · ${fmt(a.rows)} rows${a.filtered ? ' in the filtered view' : ''}`;
    profile.status.textContent = 'Filling in…';
    fillRows(seq, a);
  }

  // Fills in the rows a frame's worth at a time, so that a wide table stays responsive.
  function fillRows(seq, a) {
    let next = 0;
    const byCol = new Map();
    for (const tr of profile.tbody.children) byCol.set(Number(tr.dataset.col), tr);
    const step = () => {
      profile.fillRaf = null;
      if (seq !== profile.seq) return;
      const end = Math.min(a.columns.length, next + PROFILE_ROWS_PER_FRAME);
      for (; next < end; next++) {
        const c = a.columns[next];
        const tr = byCol.get(Number(c.col_index));
        if (tr) fillRow(tr, c, Number(a.rows) || 0);
      }
      if (next < a.columns.length) {
        profile.fillRaf = requestAnimationFrame(step);
      } else {
        profile.status.textContent = '';
        profile.root.classList.add('done');
      }
    };
    profile.root.classList.remove('done');
    step();
  }

  function cell(cls, text, title) {
    const td = make('div', cls, text);
    if (title) td.title = title;
    return td;
  }

  function fillRow(tr, c, rows) {
    const col = Number(c.col_index);
    const name = make('div', 'pv-name');
    const open = make('button', 'pv-open', G.shownText(c.name === undefined ? state.headers[col] : c.name));
    open.title = 'Show this column\'s values';
    open.addEventListener('click', () => { closeProfile(); openColumn(col, 'values'); });
    name.appendChild(open);
    const empty = Number(c.empty) || 0;
    const bad = Number(c.non_utf8) || 0;
    const tds = [
      name,
      cell(`pv-type type-${c.type}`, L.typeName(c.type)),
      cell('pv-num' + (empty ? ' yellow' : ''), fmt(empty), `${L.percent(empty, rows)} of the rows`),
      cell('pv-num' + (bad ? ' yellow' : ''), fmt(bad)),
      cell('pv-num' + (c.distinct_exact ? '' : ' approx'), L.distinctText(c.distinct, c.distinct_exact, c.distinct_error, LOCALE)),
      cell('pv-text', c.min === null || c.min === undefined ? '—' : G.shownText(c.min)),
      cell('pv-text', c.max === null || c.max === undefined ? '—' : G.shownText(c.max)),
      topCell(col, Array.isArray(c.top) ? c.top : [], rows),
      stripCell(c, rows),
    ];
    for (const td of tds) if (td.classList.contains('pv-text')) td.title = td.textContent;
    tr.replaceChildren(...tds);
    tr.classList.remove('pending');
  }

  function topCell(col, top, rows) {
    const td = make('div', 'pv-top');
    for (const t of top) {
      const value = t.value === null || t.value === undefined ? '' : String(t.value);
      const b = make('button', 'pv-value');
      b.append(make('span', 'pv-value-text', G.shownText(value)), make('span', 'pv-value-share', L.shareText(t.count, t.count_error, rows)));
      b.title = `${G.shownText(value)}: ${L.countText(t.count, t.count_error, LOCALE)} rows · click to show only these rows`;
      b.addEventListener('click', () => { closeProfile(); toggleValueFilter(col, value); });
      td.appendChild(b);
    }
    return td;
  }

  // A small histogram of the sampled values, or for text the share of each top value.
  function stripCell(c, rows) {
    const td = make('div', 'pv-strip');
    const h = c.histogram;
    const s = svg('svg', { width: STRIP_W, height: STRIP_H, viewBox: `0 0 ${STRIP_W} ${STRIP_H}` });
    if (h && Array.isArray(h.counts) && h.counts.length) {
      s.appendChild(svg('path', { d: L.stripPath(h.counts.map(Number), STRIP_W, STRIP_H), class: 'pv-hist' }));
      const f = L.edgeFormatter({ kind: c.type === 'date' ? 'date' : 'number', edges: h.edges }, LOCALE);
      const e = h.edges;
      td.title = `${f(e[0])} to ${f(e[e.length - 1])}, ${h.scale === 'log' ? 'log scale' : 'linear'}; a sample of ${fmt(h.sample_rows)} values`;
    } else if (Array.isArray(c.top) && c.top.length && rows > 0) {
      let x = 0;
      c.top.forEach((t, i) => {
        const w = (Number(t.count) / rows) * STRIP_W;
        if (w <= 0) return;
        s.appendChild(svg('rect', { x: x.toFixed(2), y: 4, width: Math.max(0.5, w).toFixed(2), height: STRIP_H - 8, class: `pv-share s${i}` }));
        x += w;
      });
      s.insertBefore(svg('rect', { x: 0, y: 4, width: STRIP_W, height: STRIP_H - 8, class: 'pv-share-bg' }), s.firstChild);
      td.title = 'Share of the rows held by each of the top values';
    } else {
      return cell('pv-strip pv-none', '—');
    }
    td.appendChild(s);
    return td;
  }

  function onProfileProgress(payload) {
    if (!profile.running || !payload) return;
    const done = Number(payload.rows_done) || 0;
    const total = Number(payload.rows_total) || 0;
    const pct = setProgress(total > 0 ? done / total : 1);
    profile.status.textContent = `Reading rows… ${pct} % (${fmt(done)} of ${fmt(total)}) · Esc to cancel`;
  }

  // ---- Toolbar button, the header menu, keys ------------------------------------------

  let profileButton = null;

  function addToolbarButton() {
    const right = document.getElementById('toolbar-right');
    if (!right) return;
    const b = make('button', 'btn-ghost');
    b.id = 'btn-profile';
    b.title = 'Profile every column';
    b.setAttribute('aria-label', 'Profile every column');
    b.disabled = true;
    const icon = svg('svg', { width: 14, height: 14, viewBox: '0 0 24 24', fill: 'none', stroke: 'currentColor', 'stroke-width': 2, 'stroke-linecap': 'round', 'aria-hidden': 'true' });
    icon.append(svg('line', { x1: 6, y1: 20, x2: 6, y2: 12 }), svg('line', { x1: 12, y1: 20, x2: 12, y2: 4 }), svg('line', { x1: 18, y1: 20, x2: 18, y2: 9 }));
    b.append(icon, make('span', 'profile-label', 'Profile'));
    b.addEventListener('click', openProfile);
    right.insertBefore(b, right.firstChild);
    profileButton = b;
  }

  // Entries of a column's right-click menu.
  function columnItems(col) {
    const items = [
      ['Value counts', () => openColumn(col, 'values')],
      ['Histogram', () => openColumn(col, 'histogram')],
      ['Profile all columns', openProfile],
    ];
    if (columnFilter(col)) items.push(['Remove this column\'s filter', () => removeColumnFilter(col)]);
    return items;
  }

  // Escape: first the work under way here, then what is shown here; the page's modals,
  // the loading overlay and the right-click menu keep the key.
  function onKeyDown(e) {
    if (e.key !== 'Escape' || !state.loaded) return;
    if (G.isShown(el.statsOverlay) || G.isShown(el.gotoOverlay) || G.isShown(el.loadingOverlay)) return;
    const menu = document.getElementById('cell-menu');
    if (menu && menu.style.display !== 'none') return;
    let handled = true;
    if (isProfileShown() && profile.running) cancelProfile();
    else if (isProfileShown()) closeProfile();
    else if (isPanelShown() && panel.running) {
      const seq = ++panel.seq;
      stopPanelWork();
      setPanelStatus('Cancelled', 'note', ['Count again', () => { if (seq === panel.seq) loadPanel(); }]);
    } else if (isPanelShown()) closePanel();
    else handled = false;
    if (handled) {
      e.preventDefault();
      e.stopImmediatePropagation();
    }
  }

  // ---- Hooks --------------------------------------------------------------------------

  // A new table: every filter is gone with the old one, and what was shown of it.
  function tableChanged() {
    closePanel();
    closeProfile();
    filters.seq++;
    showFilters(null);
    if (profileButton) profileButton.disabled = false;
  }

  // The view changed (a filter was set or removed): the bar, the panel and the profile follow.
  function onViewChanged(e) {
    if (!state.loaded) return;
    const vf = e.detail;
    if (vf && Array.isArray(vf.column_filters)) showFilters(vf);
    else refreshFilters();
    if (isPanelShown()) loadPanel();
    if (isProfileShown() && !profile.running && profile.root.classList.contains('done')) {
      profile.status.textContent = 'The filters changed since this profile was made — Run again to update it';
    }
  }

  window.BrindlexProfile = Object.freeze({
    columnItems,
    tableChanged,
    // For the tests.
    openColumn,
    openProfile,
    filters: () => ({ search: filters.search, columns: filters.list.slice() }),
  });

  document.addEventListener('keydown', onKeyDown, true);
  document.addEventListener('brindlex:view-changed', onViewChanged);
  document.addEventListener('DOMContentLoaded', () => {
    addToolbarButton();
    const b = G.bridge();
    if (b && typeof b.listen === 'function') {
      b.listen('profile-progress', (ev) => onProfileProgress(ev && ev.payload)).catch(() => {});
    }
  });
})();
