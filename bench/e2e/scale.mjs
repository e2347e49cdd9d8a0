// The scale curve: the same commands on tables of one shape at 1 M, 10 M and 100 M rows,
// each in a fresh headless host, so that growth beyond the rows' count (beyond n log n for
// the sorts) shows at a glance. For each command: the round trip, the host's minor faults,
// its peak anonymous memory while the command ran (sampled every 20 ms), and what it held
// after (anonymous memory less lazily free) and lazily free after. Writes a table and an
// SVG chart of time per row against rows.
//
//   node bench/e2e/scale.mjs [--rows 1m,10m,100m] [--reps N] [--build DIR] [--out FILE.md] [--svg FILE.svg]
//
// bench/run --rows 100m (or --scale) builds, generates the tables and runs it.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const benchDir = path.resolve(here, '..');
const repo = path.resolve(benchDir, '..');
const TABLES = { '1m': 'rows_1m', '10m': 'rows_10m', '100m': 'rows_100m' };
const MB = 1_000_000;
// At the largest table: memory goals (bytes a row + MB) and the growth bound of the time
// per row against the table ten times smaller.
const GOALS = { peak: [20, 100], held: [9, 50], growth: 1.5 };

function parseArgs(argv) {
  const opt = {
    rows: ['1m', '10m', '100m'],
    reps: 1,
    build: path.join(repo, 'build-bench'),
    out: path.join(benchDir, 'results', 'scale.md'),
    svg: path.join(benchDir, 'results', 'scale.svg'),
  };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`missing value after ${a}`);
      return argv[++i];
    };
    if (a === '--rows') opt.rows = value().toLowerCase().split(',');
    else if (a === '--reps') opt.reps = Math.max(1, parseInt(value(), 10) || 1);
    else if (a === '--build') opt.build = path.resolve(value());
    else if (a === '--out') opt.out = path.resolve(value());
    else if (a === '--svg') opt.svg = path.resolve(value());
    else throw new Error(`unknown argument ${a}`);
  }
  for (const k of opt.rows) if (!TABLES[k]) throw new Error(`--rows takes 1m, 10m, 100m (a comma list), not ${k}`);
  return opt;
}

const log = (...a) => console.error('[scale]', ...a);
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const k = Math.floor(s.length / 2);
  return s.length % 2 ? s[k] : (s[k - 1] + s[k]) / 2;
};

function memory(pid, lazy) {
  const out = { anon: 0, lazy: 0 };
  try {
    const m = /^RssAnon:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
    out.anon = m ? Number(m[1]) * 1024 : 0;
    if (lazy) {
      const f = /^LazyFree:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
      out.lazy = f ? Number(f[1]) * 1024 : 0;
    }
  } catch {
    // gone
  }
  return out;
}

// The headless host, one request at a time, with its anonymous memory sampled.
class Host {
  constructor(bin) {
    this.dataHome = fs.mkdtempSync(path.join(os.tmpdir(), 'brindlex-scale-'));
    this.proc = spawn(bin, [], { env: { ...process.env, XDG_DATA_HOME: this.dataHome }, stdio: ['pipe', 'pipe', 'inherit'] });
    this.nextId = 1;
    this.pending = new Map();
    this.exited = new Promise((resolve) => this.proc.on('exit', (code, signal) => resolve({ code, signal })));
    this.exited.then(({ code, signal }) => {
      for (const p of this.pending.values()) p.reject(new Error(`host exited (${code ?? signal})`));
      this.pending.clear();
    });
    readline.createInterface({ input: this.proc.stdout, crlfDelay: Infinity }).on('line', (line) => {
      const arrived = process.hrtime.bigint();
      let msg;
      try {
        msg = JSON.parse(line);
      } catch {
        return;
      }
      const p = this.pending.get(msg.id);
      if (!p) return;
      this.pending.delete(msg.id);
      p.resolve({ ...msg, ms: Number(arrived - p.sent) / 1e6 });
    });
    this.peak = 0;
    this.sampler = setInterval(() => {
      this.peak = Math.max(this.peak, memory(this.proc.pid, false).anon);
    }, 20);
  }
  send(msg) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, sent: process.hrtime.bigint() });
      this.proc.stdin.write(JSON.stringify({ id, ...msg }) + '\n');
    });
  }
  async usage() {
    const a = await this.send({ host: 'usage' });
    if (a.error !== undefined) throw new Error(`usage: ${a.error}`);
    return a.ok;
  }
  // A command with its faults, the peak of anonymous memory while it ran and what it left.
  async measured(cmd, args) {
    const before = await this.usage();
    this.peak = memory(this.proc.pid, false).anon;
    const a = await this.send({ cmd, args });
    const after = await this.usage();
    const left = memory(this.proc.pid, true);
    const peak = Math.max(this.peak, left.anon);
    return { ...a, faults: after.minor_faults - before.minor_faults, peak, held: left.anon - left.lazy, lazy: left.lazy };
  }
  async close() {
    clearInterval(this.sampler);
    this.proc.stdin.end();
    await this.exited;
    fs.rmSync(this.dataHome, { recursive: true, force: true });
  }
}

// The commands, each with the check of its answer against the generator's expectations.
function commands(exp) {
  const col = (c) => exp.columns[c];
  const cmds = [
    { what: 'load_csv', cmd: 'load_csv', args: (csv) => ({ filePath: csv }), check: (ok) => (ok.total_rows === exp.rows ? null : `total_rows ${ok.total_rows}`) },
    { what: `sort_column ${col(exp.numeric_sort.column)} (numeric)`, cmd: 'sort_column', args: () => ({ colIndex: exp.numeric_sort.column, ascending: true }), sort: exp.numeric_sort, nlogn: true },
    { what: `sort_column ${col(exp.text_sort.column)} (text)`, cmd: 'sort_column', args: () => ({ colIndex: exp.text_sort.column, ascending: true }), sort: exp.text_sort, nlogn: true },
    { what: `search_csv "${exp.rare.query}"`, cmd: 'search_csv', args: () => ({ query: exp.rare.query }), check: (ok) => (ok.length === exp.rare.matches ? null : `${ok.length} matches`) },
    { what: `search_csv "${exp.frequent.query}"`, cmd: 'search_csv', args: () => ({ query: exp.frequent.query }), check: (ok) => (ok.length === exp.frequent.matches ? null : `${ok.length} matches`) },
  ];
  for (const which of ['numeric_stats', 'text_stats']) {
    const e = exp[which];
    cmds.push({
      what: `get_column_stats ${col(e.column)} (${which === 'numeric_stats' ? 'numeric' : 'text'}, first request)`,
      cmd: 'get_column_stats',
      args: () => ({ colIndex: e.column }),
      check: (ok) => {
        for (const k of ['count', 'unique_count', 'null_count']) if (ok[k] !== e[k]) return `${k} ${ok[k]}, expected ${e[k]}`;
        const same = (a, b) => (typeof b === 'number' ? Number(a) === b : a === b);
        if (!same(ok.min, e.min) || !same(ok.max, e.max)) return `min/max ${ok.min}/${ok.max}`;
        if (which === 'numeric_stats' && Math.abs(ok.median - e.median) > 1e-4) return `median ${ok.median}`;
        return null;
      },
    });
  }
  return cmds;
}

async function measureTable(opt, key) {
  const csv = path.join(benchDir, 'data', `${TABLES[key]}.csv`);
  const exp = JSON.parse(fs.readFileSync(path.join(benchDir, 'data', `${TABLES[key]}.expect.json`), 'utf8'));
  log(`${key}: ${csv} (${(exp.bytes / MB).toFixed(0)} MB, ${exp.rows} rows)`);
  const cmds = commands(exp);
  const runs = cmds.map(() => []);
  const wrong = [];
  for (let rep = 0; rep < opt.reps; rep++) {
    // A fresh host each time: every statistics request is the first on its column.
    const host = new Host(path.join(opt.build, 'brindlex-headless'));
    try {
      for (let i = 0; i < cmds.length; i++) {
        const c = cmds[i];
        const a = await host.measured(c.cmd, c.args(csv));
        if (a.error !== undefined) {
          wrong.push(`${c.what}: error: ${a.error}`);
          continue;
        }
        let problem = c.check ? c.check(a.ok) : null;
        if (c.sort) {
          const page = await host.send({ cmd: 'get_page', args: { page: 0, pageSize: c.sort.first.length } });
          const got = (page.ok ?? []).map((row) => row[c.sort.column]);
          const bad = got.findIndex((v, j) => v !== c.sort.first[j] && Number(v) !== c.sort.first[j]);
          if (got.length !== c.sort.first.length || bad >= 0) problem = `sorted position ${bad}: ${got[bad]}`;
        }
        if (problem) wrong.push(`${c.what}: ${problem}`);
        runs[i].push(a);
        // Each figure as it comes: a run of the largest table stopped early still tells.
        log(`${key} ${c.what}: ${a.ms.toFixed(0)} ms, ${a.faults} faults, peak ${(a.peak / MB).toFixed(0)} MB, held ${(a.held / MB).toFixed(0)} MB, lazily free ${(a.lazy / MB).toFixed(0)} MB${problem ? `, WRONG: ${problem}` : ''}`);
      }
    } finally {
      await host.close();
    }
  }
  const rows = cmds.map((c, i) => {
    const r = runs[i];
    if (!r.length) return { what: c.what, nlogn: c.nlogn };
    return {
      what: c.what,
      nlogn: c.nlogn,
      ms: median(r.map((x) => x.ms)),
      faults: median(r.map((x) => x.faults)),
      peak: Math.max(...r.map((x) => x.peak)),
      held: Math.max(...r.map((x) => x.held)),
      lazy: Math.max(...r.map((x) => x.lazy)),
    };
  });
  return { key, n: exp.rows, bytes: exp.bytes, rows, wrong };
}

const fmtMs = (ms) => (ms === undefined ? '—' : ms < 1000 ? `${ms.toFixed(0)} ms` : `${(ms / 1000).toFixed(2)} s`);
const perRow = (bytes, n) => (bytes / n).toFixed(1);

function render(results, opt) {
  const out = [];
  const cpu = (os.cpus()[0]?.model || 'unknown CPU').replace(/\s+/g, ' ').trim();
  let thp = 'absent';
  try {
    thp = /\[(\w+)\]/.exec(fs.readFileSync('/sys/kernel/mm/transparent_hugepage/enabled', 'utf8'))[1];
  } catch {
    // no such file
  }
  out.push(`Measured ${new Date().toISOString().slice(0, 16).replace('T', ' ')} UTC on ${cpu}, ${os.cpus().length} cores, ` +
    `${(os.totalmem() / 2 ** 30).toFixed(0)} GiB, transparent huge pages \`${thp}\`; file in the page cache; a fresh host per table` +
    `${opt.reps > 1 ? ` (median of ${opt.reps})` : ''}. ns/row: the round trip over the rows; peak: sampled RssAnon while the command ran; ` +
    'held: RssAnon less lazily free after it; lazy: lazily free after it.');
  out.push('');
  out.push('| command | rows | time | ns/row | faults | faults/Mrow | peak anon B/row | held after B/row | lazily free after | growth of ns/row vs 10× fewer rows |');
  out.push('|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|');
  const whats = results[0]?.rows.map((r) => r.what) ?? [];
  const checks = [];
  for (let w = 0; w < whats.length; w++) {
    for (let t = 0; t < results.length; t++) {
      const res = results[t];
      const r = res.rows[w];
      if (r.ms === undefined) {
        out.push(`| ${r.what} | ${res.n.toLocaleString('en-US')} | error | | | | | | | |`);
        continue;
      }
      const ns = (r.ms * 1e6) / res.n;
      let growth = '—';
      const prev = t > 0 ? results[t - 1] : null;
      if (prev && prev.rows[w].ms !== undefined && prev.n * 10 === res.n) {
        const g = ns / ((prev.rows[w].ms * 1e6) / prev.n);
        growth = `${g.toFixed(2)}×`;
        if (res.n >= 100_000_000) checks.push({ what: `${r.what}: ns/row at ${res.n / 1e6} M ÷ at ${prev.n / 1e6} M`, value: `${g.toFixed(2)}×`, pass: g <= GOALS.growth, goal: `≤ ${GOALS.growth}×` });
      }
      out.push(`| ${r.what} | ${res.n.toLocaleString('en-US')} | ${fmtMs(r.ms)} | ${ns.toFixed(1)} | ${Math.round(r.faults).toLocaleString('en-US')} | ${Math.round((r.faults * 1e6) / res.n).toLocaleString('en-US')} | ` +
        `${perRow(r.peak, res.n)} | ${perRow(r.held, res.n)} | ${(r.lazy / MB).toFixed(0)} MB | ${growth} |`);
      if (res.n >= 100_000_000) {
        const peakGoal = GOALS.peak[0] * res.n + GOALS.peak[1] * MB;
        const heldGoal = GOALS.held[0] * res.n + GOALS.held[1] * MB;
        checks.push({ what: `${r.what}: peak anonymous memory`, value: `${(r.peak / MB).toFixed(0)} MB`, pass: r.peak <= peakGoal, goal: `≤ ${GOALS.peak[0]} B/row + ${GOALS.peak[1]} MB = ${(peakGoal / MB).toFixed(0)} MB` });
        checks.push({ what: `${r.what}: held after (less lazily free)`, value: `${(r.held / MB).toFixed(0)} MB`, pass: r.held <= heldGoal, goal: `≤ ${GOALS.held[0]} B/row + ${GOALS.held[1]} MB = ${(heldGoal / MB).toFixed(0)} MB` });
        checks.push({ what: `${r.what}: lazily free after`, value: `${(r.lazy / MB).toFixed(0)} MB`, pass: r.lazy <= 256 * MB, goal: '≤ 256 MB' });
      }
    }
  }
  if (checks.length) {
    out.push('');
    out.push('| at the largest table | value | goal | result |');
    out.push('|---|---|---|---|');
    for (const c of checks) out.push(`| ${c.what} | ${c.value} | ${c.goal} | ${c.pass ? 'pass' : 'FAIL'} |`);
  }
  out.push('');
  const wrong = results.flatMap((r) => r.wrong.map((w) => `${r.key}: ${w}`));
  if (wrong.length) for (const w of wrong) out.push(`- WRONG ANSWER ${w}`);
  else out.push('Every answer was checked against the generator\'s: row counts, the first keys of both sorts, match counts, statistics.');
  return { text: out.join('\n') + '\n', wrong };
}

// Time per row against rows, both axes logarithmic; a dashed line per sort shows where
// n log n growth from the smallest table would put it.
function chart(results) {
  const W = 760;
  const H = 420;
  const L = 70;
  const R = 250;
  const T = 30;
  const B = 50;
  const ns = results.flatMap((res) => res.rows.filter((r) => r.ms !== undefined).map((r) => (r.ms * 1e6) / res.n));
  if (!ns.length) return null;
  const lx0 = Math.log10(Math.min(...results.map((r) => r.n)));
  const lx1 = Math.max(lx0 + 1, Math.log10(Math.max(...results.map((r) => r.n))));
  const ly0 = Math.floor(Math.log10(Math.min(...ns)));
  const ly1 = Math.ceil(Math.log10(Math.max(...ns)) + 0.05);
  const x = (n) => L + ((Math.log10(n) - lx0) / (lx1 - lx0)) * (W - L - R);
  const y = (v) => T + (1 - (Math.log10(v) - ly0) / (ly1 - ly0)) * (H - T - B);
  const colours = ['#1f77b4', '#ff7f0e', '#2ca02c', '#d62728', '#9467bd', '#8c564b', '#e377c2', '#7f7f7f'];
  const esc = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/"/g, '&quot;');
  const g = [];
  g.push(`<svg xmlns="http://www.w3.org/2000/svg" width="${W}" height="${H}" font-family="sans-serif" font-size="12">`);
  g.push(`<rect width="${W}" height="${H}" fill="white"/>`);
  for (let e = ly0; e <= ly1; e++) {
    g.push(`<line x1="${L}" x2="${W - R}" y1="${y(10 ** e)}" y2="${y(10 ** e)}" stroke="#ddd"/>`);
    g.push(`<text x="${L - 6}" y="${y(10 ** e) + 4}" text-anchor="end">${10 ** e >= 1 ? 10 ** e : (10 ** e).toFixed(-e)}</text>`);
  }
  for (const res of results) {
    g.push(`<line x1="${x(res.n)}" x2="${x(res.n)}" y1="${T}" y2="${H - B}" stroke="#eee"/>`);
    g.push(`<text x="${x(res.n)}" y="${H - B + 16}" text-anchor="middle">${res.n / 1e6} M</text>`);
  }
  g.push(`<text x="${(L + W - R) / 2}" y="${H - 10}" text-anchor="middle">rows (log scale)</text>`);
  g.push(`<text transform="translate(16 ${(T + H - B) / 2}) rotate(-90)" text-anchor="middle">ns per row (log scale)</text>`);
  g.push(`<line x1="${L}" x2="${W - R}" y1="${H - B}" y2="${H - B}" stroke="black"/><line x1="${L}" x2="${L}" y1="${T}" y2="${H - B}" stroke="black"/>`);
  const whats = results[0].rows.map((r) => r.what);
  whats.forEach((what, w) => {
    const c = colours[w % colours.length];
    const pts = results.filter((res) => res.rows[w].ms !== undefined).map((res) => [res.n, (res.rows[w].ms * 1e6) / res.n]);
    if (!pts.length) return;
    g.push(`<polyline fill="none" stroke="${c}" stroke-width="2" points="${pts.map(([n, v]) => `${x(n).toFixed(1)},${y(v).toFixed(1)}`).join(' ')}"/>`);
    for (const [n, v] of pts) g.push(`<circle cx="${x(n).toFixed(1)}" cy="${y(v).toFixed(1)}" r="3" fill="${c}"/>`);
    if (results[0].rows[w].nlogn && pts.length > 1) {
      const [n0, v0] = pts[0];
      const ref = pts.map(([n]) => [n, (v0 * Math.log2(n)) / Math.log2(n0)]);
      g.push(`<polyline fill="none" stroke="${c}" stroke-dasharray="4 4" points="${ref.map(([n, v]) => `${x(n).toFixed(1)},${y(v).toFixed(1)}`).join(' ')}"/>`);
    }
    g.push(`<line x1="${W - R + 12}" x2="${W - R + 32}" y1="${T + 8 + w * 18}" y2="${T + 8 + w * 18}" stroke="${c}" stroke-width="2"/>`);
    g.push(`<text x="${W - R + 38}" y="${T + 12 + w * 18}">${esc(what.replace(/ \(.*first request\)/, ''))}</text>`);
  });
  g.push(`<text x="${W - R + 12}" y="${T + 12 + whats.length * 18 + 8}" fill="#555">dashed: n log n from the first point</text>`);
  g.push('</svg>');
  return g.join('\n') + '\n';
}

async function main() {
  const opt = parseArgs(process.argv.slice(2));
  const results = [];
  for (const k of opt.rows) {
    if (!fs.existsSync(path.join(benchDir, 'data', `${TABLES[k]}.expect.json`))) throw new Error(`bench/data/${TABLES[k]} is missing: bench/run generates it`);
    results.push(await measureTable(opt, k));
  }
  results.sort((a, b) => a.n - b.n);
  const { text, wrong } = render(results, opt);
  fs.mkdirSync(path.dirname(opt.out), { recursive: true });
  fs.writeFileSync(opt.out, text);
  const svg = chart(results);
  if (svg) {
    fs.mkdirSync(path.dirname(opt.svg), { recursive: true });
    fs.writeFileSync(opt.svg, svg);
    log(`chart written to ${path.relative(process.cwd(), opt.svg)}`);
  }
  process.stdout.write(text);
  if (wrong.length) process.exitCode = 1;
}

main().catch((e) => {
  console.error('[scale] failed:', e.stack || e.message);
  process.exit(2);
});
