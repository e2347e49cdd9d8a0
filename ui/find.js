// Finding in the shown table: stepping through the matches of the search (Enter / F3
// forward, with Shift backward, wrapping around), showing only the matching rows (the
// "Only matching rows" toggle, Ctrl+Shift+F), and cancelling long host work (Escape while
// a load, sort, search, filter or statistics runs). main.js calls the hooks below; the
// table itself stays in main.js's `state`.
(function () {
  'use strict';

  // Commands whose work the host can stop; Escape cancels them while they run.
  const CANCELLABLE = new Set(['load_csv', 'sort_column', 'clear_sort', 'search_csv', 'get_column_stats', 'filter_rows']);
  const CANCELLED = 'Cancelled';

  const find = {
    // Index into the matches of the match stepped to; -1 until the first step.
    current: -1,
    // The toggle's state: filter whenever there is a query.
    wanted: false,
    // The host holds a filter for the shown query; totalRows then counts the filtered rows.
    filtered: false,
    // Some filter is on (the search's or a column's): totalRows counts the view's rows.
    viewFiltered: false,
    // Rows of the whole table while filtered.
    fileRows: 0,
    // Cancellable host calls under way, by command.
    running: new Map(),
  };

  let P = null; // main.js's page internals (window.BrindlexPage), bound at start
  let toggle = null;

  function matchCount() {
    const s = P.state;
    if (!s.searchQuery) return 0;
    return find.filtered ? s.totalRows : s.searchResults.length;
  }

  // The view position of match i.
  function matchPosition(i) {
    return find.filtered ? i : P.state.searchResults[i];
  }

  function countText(n) {
    return n === 0 ? 'No matches' : n === 1 ? `${P.fmt(n)} match` : `${P.fmt(n)} matches`;
  }

  function showRowCount() {
    const s = P.state;
    P.el.statusRows.textContent = find.viewFiltered
      ? `${P.fmt(s.totalRows)} of ${P.fmt(find.fileRows)} rows`
      : `${P.fmt(s.totalRows)} rows`;
  }

  // ---- Host calls and cancelling ----------------------------------------------------

  function track(cmd, answer) {
    if (!CANCELLABLE.has(cmd)) return answer;
    find.running.set(cmd, (find.running.get(cmd) || 0) + 1);
    const done = () => {
      const n = find.running.get(cmd) - 1;
      if (n > 0) find.running.set(cmd, n); else find.running.delete(cmd);
    };
    answer.then(done, done);
    return answer;
  }

  function cancelRunning() {
    if (find.running.size === 0) return false;
    P.hostInvoke('cancel', {}).catch((err) => console.error('Cancel failed:', err));
    return true;
  }

  function isCancelled(err) {
    return P.errText(err) === CANCELLED;
  }

  // A cancelled call ends in a quiet note, not an error.
  function note(text) {
    P.toast(text, 'note');
  }

  // ---- Stepping through matches -------------------------------------------------

  function markCurrent() {
    const pos = find.current >= 0 ? matchPosition(find.current) : -1;
    for (const [rowIdx, row] of P.state.renderedRows) row.classList.toggle('current-match', rowIdx === pos);
  }

  function step(delta) {
    const n = matchCount();
    if (n === 0) return;
    if (find.current < 0) find.current = delta > 0 ? 0 : n - 1;
    else find.current = (find.current + delta + n) % n;
    P.el.searchCount.textContent = `${P.fmt(find.current + 1)} / ${P.fmt(n)}`;
    const pos = matchPosition(find.current);
    // A match already in full view is marked where it is; otherwise it comes to the top.
    const top = P.viewTop();
    const inView = pos * P.ROW_H >= top && (pos + 1) * P.ROW_H <= top + P.el.scrollViewport.clientHeight;
    if (!inView) P.scrollToRow(pos);
    markCurrent();
  }

  // ---- Filtering ----------------------------------------------------------------

  // Shows the view the host answered ({visible_rows, total_rows, filtered}) from its first
  // row; `filtered`: the search filter is on. Tells the page's other parts that the view changed.
  async function showView(answer, filtered) {
    const s = P.state;
    find.filtered = filtered;
    find.viewFiltered = answer.filtered === undefined ? filtered : Boolean(answer.filtered);
    find.fileRows = Number(answer.total_rows) || 0;
    s.totalRows = Number(answer.visible_rows) || 0;
    P.clearRenderedRows();
    P.computeGeometry();
    P.scrollTo(0);
    showRowCount();
    P.updateStatusScroll(1);
    P.updateGridNote();
    document.dispatchEvent(new CustomEvent('brindlex:view-changed', { detail: answer }));
    try {
      await P.renderPage(0);
    } catch (err) {
      console.error('Drawing rows failed:', err);
    }
  }

  // A column filter changed the view (answer: the host's view counts). The search filter
  // stays as it is; a search shown without it is asked again for the new positions.
  async function applyView(answer) {
    const s = P.state;
    const again = !find.filtered && s.search.lastQuery;
    if (again) s.searchResults = [];
    find.current = -1;
    const drawn = showView(answer, find.filtered);
    if (again) P.runSearch(again, true);
    else if (find.filtered && s.searchQuery) P.el.searchCount.textContent = countText(matchCount());
    await drawn;
  }

  // runSearch's work while the toggle is on: the host filters to the query.
  async function runFiltered(query, keepView) {
    const s = P.state;
    const seq = ++s.search.seq;
    s.search.lastQuery = query;
    find.current = -1;
    // After a sort the host has already put the filtered rows in the new order.
    if (keepView && find.filtered && s.searchQuery === query) {
      P.el.searchCount.textContent = countText(matchCount());
      return;
    }
    const serial = s.load.serial;
    P.showLoading('Filtering…');
    let answer;
    try {
      answer = await P.hostInvoke('filter_rows', { query });
      if (!answer) throw new Error(P.NO_ANSWER);
    } catch (err) {
      if (seq !== s.search.seq || serial !== s.load.serial) return;
      if (isCancelled(err)) {
        P.el.searchCount.textContent = s.searchQuery ? countText(matchCount()) : '';
        note('Filter cancelled');
      } else {
        P.el.searchCount.textContent = 'Error';
        console.error('Filter failed:', err);
      }
      return;
    } finally {
      if (s.load.active === 0) P.hideLoading();
    }
    if (seq !== s.search.seq || serial !== s.load.serial) return;
    s.searchQuery = query;
    s.searchResults = [];
    // The first match (the view's first row) is current, as after a search without the filter.
    find.current = Number(answer.visible_rows) > 0 ? 0 : -1;
    await showView(answer, true);
    // Cleared (Escape) or replaced while the rows were drawn: that is what the count shows.
    if (seq !== s.search.seq || serial !== s.load.serial) return;
    showCurrentCount();
  }

  // "k / n" with a match current, else the count of matches.
  function showCurrentCount() {
    const n = matchCount();
    P.el.searchCount.textContent = find.current >= 0 && n > 0 ? `${P.fmt(find.current + 1)} / ${P.fmt(n)}` : countText(n);
  }

  // True when the host holds a filter or may still put one in place.
  function hostMayFilter() {
    return find.filtered || find.running.has('filter_rows');
  }

  // Back to every row (the search, if any, is shown again by the caller). The host takes
  // the latest filter request, so this also wins over a filter still running.
  async function unfilter() {
    const serial = P.state.load.serial;
    let answer;
    try {
      answer = await P.hostInvoke('clear_filter', {});
    } catch (err) {
      console.error('Clearing the filter failed:', err);
      return;
    }
    if (serial !== P.state.load.serial) return;
    await showView(answer, false);
  }

  async function setWanted(on) {
    find.wanted = on;
    if (toggle) {
      toggle.classList.toggle('active', on);
      toggle.setAttribute('aria-pressed', on ? 'true' : 'false');
    }
    const s = P.state;
    if (!s.loaded) return;
    const query = s.search.lastQuery;
    if (on) {
      if (query) await runFiltered(query, false);
    } else if (hostMayFilter()) {
      s.search.seq++; // a filter still running is no longer wanted
      await unfilter();
      if (query) P.runSearch(query);
    }
  }

  // ---- Hooks for main.js --------------------------------------------------------

  const hooks = {
    track,
    isCancelled,

    // True when runSearch should hand its query to runFiltered.
    filters() { return find.wanted; },
    runFiltered,

    // After a new search result is shown: its first match is current ("1 / n"), so Enter
    // goes on to the second, as a browser's find bar does. `keepView` (the same search
    // again after a sort): nothing is current until the first step.
    searchShown(keepView) {
      find.current = !keepView && matchCount() > 0 ? 0 : -1;
      showCurrentCount();
    },

    // Every search shown is cleared (the clear button, Escape, empty text, a load); the
    // toggle goes off with it, so the next search shows every row unless asked again.
    // With `load` the host has dropped its filter already; else true when the caller must
    // wait for the rows to come back (unfilter redraws).
    reset(load) {
      find.current = -1;
      find.wanted = false;
      if (toggle) { toggle.classList.remove('active'); toggle.setAttribute('aria-pressed', 'false'); }
      if (load) {
        find.filtered = false;
        find.viewFiltered = false;
        return false;
      }
      if (!hostMayFilter()) return false;
      unfilter();
      return true;
    },

    // The filter's toggle (for the note over an empty filtered view).
    showAllRows() { return setWanted(false); },
    filtered() { return find.filtered; },

    // Every drawn row of the search's view counts as a match while filtered.
    isMatch() { return find.filtered && !!P.state.searchQuery; },

    // get_page asks for the file's row numbers while filtered (the index column's tooltip).
    pageArgs(args) {
      if (find.viewFiltered) args.rowNumbers = true;
      return args;
    },

    decorateRow(row, rowIdx, fileRow) {
      if (find.current >= 0 && matchPosition(find.current) === rowIdx) row.classList.add('current-match');
      if (fileRow !== undefined && row.firstChild) row.firstChild.dataset.tip = `Row ${P.fmt(fileRow + 1)} in the file`;
    },

    rowCountText() { return find.viewFiltered ? `${P.fmt(P.state.totalRows)} of ${P.fmt(find.fileRows)} rows` : null; },

    // For the filter bar: a column filter changed the view; the search filter is on; turn it off.
    applyView,
    searchFiltered() { return find.filtered; },
    stopSearchFilter() { return setWanted(false); },

    // The page's key handler asks first; true: the key was handled here.
    onKey(e) {
      const key = e.key;
      const ctrl = e.ctrlKey || e.metaKey;
      if (ctrl && e.shiftKey && (key === 'F' || key === 'f')) {
        e.preventDefault();
        setWanted(!find.wanted);
        return true;
      }
      if (key === 'Escape' && P.isShown(P.el.loadingOverlay)) {
        // The overlay covers the window only while long work runs. A filter is stopped
        // together with its search: whether the stop reaches the host in time or the
        // filter finishes first, the search is cleared and every row shown.
        const filtering = find.running.has('filter_rows');
        if (cancelRunning()) e.preventDefault();
        if (filtering) P.clearSearch();
        return true;
      }
      if (key === 'Escape' && find.running.size && !P.isShown(P.el.statsOverlay) && !P.isShown(P.el.gotoOverlay)) {
        // A search under way is cleared as well, as before; a sort that has not covered
        // the window yet is only stopped.
        const searchOnly = find.running.size === 1 && find.running.has('search_csv');
        cancelRunning();
        if (!searchOnly) e.preventDefault();
        return !searchOnly;
      }
      const next = key === 'F3' || (key === 'Enter' && !ctrl && !P.isShown(P.el.gotoOverlay) && (
        document.activeElement === P.el.searchInput ||
        (!P.inInputField(document.activeElement) && !(document.activeElement && document.activeElement.tagName === 'BUTTON'))));
      if (next && P.state.searchQuery && matchCount() > 0) {
        e.preventDefault();
        step(e.shiftKey ? -1 : 1);
        return true;
      }
      if (key === 'F3') { e.preventDefault(); return true; }
      return false;
    },
  };

  window.BrindlexFind = hooks;

  document.addEventListener('DOMContentLoaded', () => {
    P = window.BrindlexPage;
    toggle = document.getElementById('btn-filter');
    if (toggle) toggle.addEventListener('click', () => setWanted(!find.wanted));
  });
})();
