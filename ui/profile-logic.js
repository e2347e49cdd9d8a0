// What the column views show, as pure functions of the host's answers (no document): count
// and share texts (exact or with their bound), how a histogram's bars and labels are laid
// out, which filter a dragged range of bins stands for, and how filters are named. The page
// loads this classic script before profile.js and finds it as `BrindlexProfileLogic`; node
// loads it as a module for its tests.
(function (root) {
  'use strict';

  const DAY_MS = 86400000;

  // Number formats by locale and fraction digits: making one costs far more than using it,
  // and a profile of 1,000 columns writes thousands of numbers.
  const formats = new Map();

  function numberFormat(locale, maxFrac) {
    const key = `${locale || ''}|${maxFrac}`;
    let f = formats.get(key);
    if (!f) {
      f = new Intl.NumberFormat(locale, { maximumFractionDigits: maxFrac });
      formats.set(key, f);
    }
    return f;
  }

  // Numbers in the user's locale, digits grouped (as the grid's fmt does); tests pass a locale.
  function grouped(n, locale) {
    return numberFormat(locale, 3).format(Number(n));
  }

  // A count as shown: exact, or the range the true count lies in when the host could only
  // bound it (`error` > 0: the true count is in [count, count + error]).
  function countText(count, error, locale) {
    const c = Number(count) || 0;
    const e = Number(error) || 0;
    return e > 0 ? `${grouped(c, locale)}–${grouped(c + e, locale)}` : grouped(c, locale);
  }

  // A share of `rows` in per cent: one decimal, "<0.1 %" for a small non-zero share,
  // and never "100 %" for less than all rows.
  function percent(count, rows) {
    const c = Number(count) || 0;
    const r = Number(rows) || 0;
    if (r <= 0 || c <= 0) return '0 %';
    if (c >= r) return '100 %';
    const p = (c / r) * 100;
    if (p < 0.1) return '<0.1 %';
    const t = Math.min(p, 99.9).toFixed(1);
    return `${t.endsWith('.0') ? t.slice(0, -2) : t} %`;
  }

  // The share of a count, as a range when the count is bounded.
  function shareText(count, error, rows) {
    const a = percent(count, rows);
    if (!(Number(error) > 0)) return a;
    const b = percent(Number(count) + Number(error), rows);
    return a === b ? a : `${a.slice(0, -2)}–${b}`;
  }

  // The number of distinct values: exact, or the estimate and its bound.
  function distinctText(distinct, exact, error, locale) {
    if (exact) return grouped(distinct, locale);
    return `≈${grouped(distinct, locale)} ±${grouped(Number(error) || 0, locale)}`;
  }

  // "All other values": their rows lie in [count − error, count] when bounded.
  function otherCountText(count, error, locale) {
    const c = Number(count) || 0;
    const e = Math.min(c, Number(error) || 0);
    return e > 0 ? `${grouped(c - e, locale)}–${grouped(c, locale)}` : grouped(c, locale);
  }

  // Width of a value's bar, as a fraction of the widest (the most frequent listed value).
  function barFraction(count, maxCount) {
    const m = Number(maxCount) || 0;
    if (m <= 0) return 0;
    return Math.max(0, Math.min(1, (Number(count) || 0) / m));
  }

  // ---- Histogram --------------------------------------------------------------------

  // Bars of equal width (linear and log bins are equal steps of their scale, whole-number
  // bins one each) over `width` × `height` px, heights linear in the count; a bin with
  // rows is at least 2 px tall so that it never looks empty. [{ x, w, y, h }]
  function bars(counts, width, height) {
    const n = counts.length;
    if (!n) return [];
    const max = Math.max(...counts.map((c) => Number(c) || 0));
    const step = width / n;
    const gap = step >= 4 ? 1 : 0;
    return counts.map((c, i) => {
      const v = Number(c) || 0;
      const h = v > 0 && max > 0 ? Math.max(2, (v / max) * height) : 0;
      return { x: i * step, w: Math.max(0.5, step - gap), y: height - h, h };
    });
  }

  // The bin under x px of a chart `width` px wide with n bins (clamped to the chart).
  function binAt(x, width, n) {
    if (n <= 0 || width <= 0) return -1;
    return Math.max(0, Math.min(n - 1, Math.floor((x / width) * n)));
  }

  // The column filter that keeps exactly the rows of bins i … j (either order) of a
  // histogram answer: from the first bin's lower edge to the last one's upper edge, the
  // upper edge included only at the last bin, as the host bins them.
  function rangeFilter(hist, i, j) {
    const a = Math.min(i, j);
    const b = Math.max(i, j);
    const last = hist.counts.length - 1;
    return {
      op: hist.kind === 'date' ? 'date_range' : 'range',
      min: hist.edges[a],
      max: hist.edges[b + 1],
      maxInclusive: b === last,
    };
  }

  // Significant digits for each edge: the fewest that put it within 1 % of its distance to
  // its nearest neighbour (so neighbours never read alike, and 100.4 is not written 100).
  function edgeDigits(edges) {
    return edges.map((e, i) => {
      let gap = Infinity;
      if (i > 0 && edges[i - 1] !== e) gap = Math.min(gap, Math.abs(e - edges[i - 1]));
      if (i + 1 < edges.length && edges[i + 1] !== e) gap = Math.min(gap, Math.abs(edges[i + 1] - e));
      const tol = Number.isFinite(gap) ? gap / 100 : Math.abs(e) / 1000;
      for (let p = 1; p < 17; p++) if (Math.abs(Number(e.toPrecision(p)) - e) <= tol) return p;
      return 17;
    });
  }

  // A number rounded to `digits` significant digits, in the locale's layout; very large or
  // very small magnitudes in exponent form.
  function numberText(v, digits, locale) {
    if (!Number.isFinite(v)) return String(v);
    if (v === 0) return '0';
    const a = Math.abs(v);
    if (a >= 1e15 || a < 1e-4) return v.toExponential(Math.max(0, digits - 1)).replace(/\.?0+e/, 'e');
    const r = Number(v.toPrecision(digits));
    const frac = Math.max(0, Math.min(20, digits - 1 - Math.floor(Math.log10(a))));
    return numberFormat(locale, frac).format(r);
  }

  // The finest part of a date that the instants (milliseconds) need: 'day', 'minute',
  // 'second' or 'ms'.
  function dateGrain(values) {
    let grain = 'day';
    for (const v of values) {
      if (!Number.isFinite(v)) continue;
      const inDay = ((v % DAY_MS) + DAY_MS) % DAY_MS;
      if (inDay % 1000 !== 0) return 'ms';
      if (inDay % 60000 !== 0) grain = 'second';
      else if (inDay !== 0 && grain === 'day') grain = 'minute';
    }
    return grain;
  }

  // An instant (milliseconds since 1970 UTC) as an ISO-8601 text, down to `grain`.
  function dateText(ms, grain) {
    if (!Number.isFinite(ms)) return String(ms);
    const d = new Date(ms);
    if (Number.isNaN(d.getTime())) return String(ms);
    const iso = d.toISOString(); // YYYY-MM-DDTHH:MM:SS.mmmZ (or ±YYYYYY- beyond year 9999)
    const t = iso.indexOf('T');
    const day = iso.slice(0, t);
    if (grain === 'day') return day;
    const time = iso.slice(t + 1, -1);
    if (grain === 'minute') return `${day} ${time.slice(0, 5)}`;
    if (grain === 'second') return `${day} ${time.slice(0, 8)}`;
    return `${day} ${time}`;
  }

  // How a histogram's edges are written: a function of one value (an edge, or a value
  // between edges, written as precisely as the nearest edge).
  function edgeFormatter(hist, locale) {
    const edges = hist.edges || [];
    if (hist.kind === 'date') {
      const grain = dateGrain(edges);
      return (v) => dateText(v, grain);
    }
    const digits = edgeDigits(edges);
    return (v) => {
      let k = edges.indexOf(v);
      if (k < 0) {
        let best = Infinity;
        edges.forEach((e, i) => { if (Math.abs(e - v) < best) { best = Math.abs(e - v); k = i; } });
      }
      return numberText(v, k >= 0 ? digits[k] : 8, locale);
    };
  }

  // What a bin holds: its whole number, or its range, the upper edge left out except for
  // the last bin ("[10, 20)", "[90, 100]").
  function binLabel(hist, i, format) {
    const f = format || edgeFormatter(hist);
    if (hist.integer_bins) return f(hist.edges[i]);
    const last = i === hist.counts.length - 1;
    return `[${f(hist.edges[i])}, ${f(hist.edges[i + 1])}${last ? ']' : ')'}`;
  }

  // The labels under the chart: the first edge, the middle one and the last; for whole-number
  // bins, the first and last values.
  function axisLabels(hist, format) {
    const f = format || edgeFormatter(hist);
    const e = hist.edges || [];
    const n = hist.counts ? hist.counts.length : 0;
    if (!n) return [];
    if (hist.integer_bins) {
      const out = [{ at: 0.5 / n, text: f(e[0]) }];
      if (n > 1) out.push({ at: 1 - 0.5 / n, text: f(e[n - 1]) });
      return out;
    }
    const out = [{ at: 0, text: f(e[0]) }];
    if (n >= 4 && n % 2 === 0) out.push({ at: 0.5, text: f(e[n / 2]) });
    out.push({ at: 1, text: f(e[n]) });
    return out;
  }

  // A small bar strip for the profile: an SVG path of one rectangle per bin with rows.
  function stripPath(counts, width, height) {
    const parts = [];
    for (const b of bars(counts, width, height)) {
      if (b.h <= 0) continue;
      parts.push(`M${round2(b.x)} ${round2(b.y)}h${round2(b.w)}v${round2(b.h)}h${round2(-b.w)}z`);
    }
    return parts.join('');
  }

  function round2(v) {
    return Math.round(v * 100) / 100;
  }

  // ---- Filters ----------------------------------------------------------------------

  // A column filter as the chip says it, after the column's name: "= north", "is empty",
  // "in [10, 20)", "≥ 10", "< 20", "in [2024-01-01, 2024-02-01]".
  function filterText(filter, locale) {
    if (!filter || typeof filter !== 'object') return '';
    if (filter.op === 'equals') return filter.value === '' ? 'is empty' : `= ${filter.value}`;
    if (filter.op !== 'range' && filter.op !== 'date_range') return filter.op ? String(filter.op) : '';
    const incl = filter.max_inclusive !== undefined ? filter.max_inclusive : filter.maxInclusive !== false;
    const has = (v) => v !== null && v !== undefined;
    let f;
    if (filter.op === 'date_range') {
      const grain = dateGrain([filter.min, filter.max].filter((v) => typeof v === 'number'));
      f = (v) => (typeof v === 'number' ? dateText(v, grain) : String(v));
    } else {
      f = (v) => (typeof v === 'number' ? numberText(v, 8, locale) : String(v));
    }
    if (has(filter.min) && has(filter.max)) return `in [${f(filter.min)}, ${f(filter.max)}${incl ? ']' : ')'}`;
    if (has(filter.min)) return `≥ ${f(filter.min)}`;
    if (has(filter.max)) return `${incl ? '≤' : '<'} ${f(filter.max)}`;
    return 'any value';
  }

  // The profile's type names as shown.
  const TYPE_NAMES = { integer: 'Integer', decimal: 'Decimal', date: 'Date', text: 'Text', empty: 'Empty' };

  function typeName(type) {
    return TYPE_NAMES[type] || String(type || '');
  }

  const api = {
    grouped, countText, shareText, percent, distinctText, otherCountText, barFraction,
    bars, binAt, rangeFilter, edgeDigits, numberText, dateGrain, dateText, edgeFormatter, binLabel, axisLabels,
    stripPath, filterText, typeName,
  };
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
  else root.BrindlexProfileLogic = api;
})(this);
