// The column-profile bench: value counts, histograms and the profile of every column,
// through brindlex-headless on the generated table (bench/data/rows_*.csv, made by
// bench/run), each against a peer measured in the same run, the two taken in turn and
// each the median of --reps runs:
//
//  - get_value_counts of the 8-value text column (`category`), the first request, against
//    the 2-thread memchr line count of the file (goal: within 2×);
//  - the same request repeated, against Polars' value_counts with the data already in
//    memory (nodejs-polars; goal: within 1×);
//  - the top 100 values of the date column (2,200 values) and of the name column,
//    against DuckDB's GROUP BY … ORDER BY count DESC LIMIT 100 on an in-memory table
//    (goal: within 1×);
//  - get_histogram of the float column (`amount`) against get_column_stats of it
//    (goal: within 0.5×);
//  - get_profile of every column against the slowest get_column_stats of one column
//    (goal: within 2×), with the host's anonymous memory at its peak during the profile
//    (sampled every 10 ms from /proc) against what the goal allows: 16 bytes per distinct
//    value kept + 100 MB;
//  - get_profile of a generated 200-column table (--wide-rows rows), time and memory.
//
// Page faults of the host during each command are given beside the times.
//
//   node bench/e2e/profile.mjs [--rows 1m|10m] [--reps N] [--build DIR] [--data DIR]
//                              [--memchr BIN] [--wide-rows N] [--no-peers]
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '..', '..');

const opt = {
  rows: '10m',
  reps: 3,
  build: path.join(repo, 'build-bench'),
  data: path.join(repo, 'bench', 'data'),
  memchr: null,
  wideRows: 200000,
  peers: true,
};
for (let i = 2; i < process.argv.length; i++) {
  const a = process.argv[i];
  const v = () => process.argv[++i];
  if (a === '--rows') opt.rows = v();
  else if (a === '--reps') opt.reps = Math.max(1, parseInt(v(), 10) || 1);
  else if (a === '--build') opt.build = path.resolve(v());
  else if (a === '--data') opt.data = path.resolve(v());
  else if (a === '--memchr') opt.memchr = path.resolve(v());
  else if (a === '--wide-rows') opt.wideRows = parseInt(v(), 10);
  else if (a === '--no-peers') opt.peers = false;
  else throw new Error(`unknown argument ${a}`);
}
opt.memchr ??= path.join(opt.build, 'brindlex_memchr_count');
const log = (...a) => console.error('[profile]', ...a);
const GOALS = { firstCounts: 2, repeatCounts: 1, top100: 1, histogram: 0.5, profile: 2 };

function procStat(pid) {
  const s = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const f = s.slice(s.lastIndexOf(')') + 2).split(' ');
  return { minflt: Number(f[7]), majflt: Number(f[9]) };
}
function rssAnonKb(pid) {
  const m = /RssAnon:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  return m ? Number(m[1]) : 0;
}

class Host {
  constructor(bin) {
    this.dataHome = fs.mkdtempSync(path.join(os.tmpdir(), 'brindlex-profile-'));
    this.proc = spawn(bin, [], { env: { ...process.env, XDG_DATA_HOME: this.dataHome }, stdio: ['pipe', 'pipe', 'inherit'] });
    this.next = 1;
    this.pending = new Map();
    readline.createInterface({ input: this.proc.stdout }).on('line', (line) => {
      const msg = JSON.parse(line);
      if (msg.event !== undefined) return;
      const p = this.pending.get(msg.id);
      if (!p) return;
      this.pending.delete(msg.id);
      p.resolve({ ...msg, ms: Number(process.hrtime.bigint() - p.sent) / 1e6 });
    });
  }
  // Sends a command; the answer with its time and the host's page faults meanwhile (and,
  // with `sample`, the peak anonymous memory).
  async call(cmd, args = {}, { sample = false } = {}) {
    const id = this.next++;
    const before = procStat(this.proc.pid);
    let peakKb = rssAnonKb(this.proc.pid);
    const baseKb = peakKb;
    const timer = sample ? setInterval(() => { peakKb = Math.max(peakKb, rssAnonKb(this.proc.pid)); }, 10) : null;
    const answer = await new Promise((resolve) => {
      this.pending.set(id, { resolve, sent: process.hrtime.bigint() });
      this.proc.stdin.write(JSON.stringify({ id, cmd, args }) + '\n');
    });
    if (timer) clearInterval(timer);
    const after = procStat(this.proc.pid);
    if (answer.error !== undefined) throw new Error(`${cmd}: ${answer.error}`);
    return { ok: answer.ok, ms: answer.ms, faults: after.minflt - before.minflt, peakMb: (peakKb - baseKb) / 1024 };
  }
  close() {
    this.proc.stdin.end();
    fs.rmSync(this.dataHome, { recursive: true, force: true });
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
// Runs a and b in turn, reps times: the medians of each and of their paired ratios.
async function paired(a, b) {
  const ra = [], rb = [], ratios = [];
  for (let i = 0; i < opt.reps; i++) {
    const x = await a();
    const y = await b();
    ra.push(x);
    rb.push(y);
    ratios.push(x.ms / y.ms);
  }
  const pick = (rs) => rs.find((r) => r.ms === median(rs.map((q) => q.ms)));
  return { a: pick(ra), b: pick(rb), ratio: median(ratios), ratios };
}

const rows = [];
function line(what, r, peer, goal, note = '') {
  const met = goal == null ? '' : r.ratio <= goal ? 'met' : 'NOT met';
  const f = (x) => (x.faults == null ? '' : ` (${x.faults} faults)`);
  rows.push(`| ${what} | ${r.a.ms.toFixed(1)} ms${f(r.a)} | ${peer} | ${r.b.ms.toFixed(1)} ms${f(r.b)} | ${r.ratio.toFixed(2)}× [${r.ratios.map((x) => x.toFixed(2)).join(', ')}] | ${goal == null ? '' : `≤ ${goal}× ${met}`} | ${note} |`);
}

function memchrRun(csv, lines) {
  return async () => {
    const r = spawnSync(opt.memchr, [csv, '2'], { encoding: 'utf8' });
    const [count, secs] = r.stdout.trim().split(/\s+/);
    if (Number(count) !== lines) throw new Error(`memchr counted ${count}, expected ${lines}`);
    return { ms: Number(secs) * 1000, faults: null };
  };
}

// A table of 200 columns: whole numbers, decimals, dates, few-valued and many-valued texts.
function writeWide(file, n) {
  const cols = 200;
  const fd = fs.openSync(file, 'w');
  fs.writeSync(fd, Array.from({ length: cols }, (_, c) => `c${c}`).join(',') + '\n');
  let seed = 7;
  const rnd = () => ((seed = (seed * 1103515245 + 12345) >>> 0) >>> 8);
  let buf = '';
  for (let r = 0; r < n; r++) {
    const cells = new Array(cols);
    for (let c = 0; c < cols; c++) {
      switch (c % 5) {
        case 0: cells[c] = String(rnd() % 100000); break;
        case 1: cells[c] = (rnd() % 1000000 / 100).toFixed(2); break;
        case 2: cells[c] = `2024-0${1 + (rnd() % 9)}-1${rnd() % 10}`; break;
        case 3: cells[c] = `v${rnd() % 8}`; break;
        default: cells[c] = `t${rnd() % 50000}`;
      }
    }
    buf += cells.join(',') + '\n';
    if (buf.length > 1 << 20) { fs.writeSync(fd, buf); buf = ''; }
  }
  fs.writeSync(fd, buf);
  fs.closeSync(fd);
}

async function main() {
  const csv = path.join(opt.data, `rows_${opt.rows}.csv`);
  const exp = JSON.parse(fs.readFileSync(path.join(opt.data, `rows_${opt.rows}.expect.json`), 'utf8'));
  const col = (name) => exp.columns.indexOf(name);
  const host = new Host(path.join(opt.build, 'brindlex-headless'));
  log(`loading ${csv}`);
  const loaded = await host.call('load_csv', { filePath: csv });
  if (loaded.ok.total_rows !== exp.rows) throw new Error(`loaded ${loaded.ok.total_rows} rows, expected ${exp.rows}`);

  // First request of a column's counts: a fresh host each time, the file's pages cached.
  const firstCounts = async () => {
    const h = new Host(path.join(opt.build, 'brindlex-headless'));
    await h.call('load_csv', { filePath: csv });
    const r = await h.call('get_value_counts', { colIndex: col('category'), limit: 100 });
    h.close();
    if (r.ok.distinct !== 8 || !r.ok.exact) throw new Error('category: expected 8 exact values');
    return r;
  };
  log('value counts, first request, against memchr');
  line('get_value_counts category (first)', await paired(firstCounts, memchrRun(csv, exp.lines)), "memchr '\\n' count, 2 threads", GOALS.firstCounts);

  let polars = null, duck = null;
  if (opt.peers) {
    try {
      const pl = (await import('nodejs-polars')).default;
      log('Polars: reading the table into memory');
      const df = pl.readCSV(csv, { inferSchemaLength: 10000 });
      polars = { pl, df };
    } catch (e) {
      log(`Polars is not available (${e.message})`);
    }
    try {
      const { DuckDBInstance } = await import('@duckdb/node-api');
      const instance = await DuckDBInstance.create(':memory:', { threads: String(os.cpus().length) });
      duck = await instance.connect();
      log('DuckDB: reading the table into memory');
      await duck.run(`CREATE TABLE t AS SELECT * FROM read_csv('${csv}', header = true, all_varchar = true)`);
    } catch (e) {
      log(`DuckDB is not available (${e.message})`);
    }
  }

  const ours = (cmd, args, check) => async () => {
    const r = await host.call(cmd, args);
    if (check) check(r.ok);
    return r;
  };
  if (polars) {
    log('value counts, repeated, against Polars');
    const plCounts = async () => {
      const t0 = process.hrtime.bigint();
      const vc = polars.df.getColumn('category').valueCounts(true);
      const ms = Number(process.hrtime.bigint() - t0) / 1e6;
      if (vc.height !== 8) throw new Error(`Polars counted ${vc.height} categories`);
      return { ms, faults: null };
    };
    await host.call('get_value_counts', { colIndex: col('category') });
    line('get_value_counts category (repeated)', await paired(ours('get_value_counts', { colIndex: col('category') }), plCounts), 'Polars value_counts, in memory', GOALS.repeatCounts);
  }
  if (duck) {
    for (const name of ['date', 'name']) {
      log(`top 100 of ${name}, against DuckDB`);
      let distinct = 0;
      const duckTop = async () => {
        const t0 = process.hrtime.bigint();
        const r = await duck.runAndReadAll(`SELECT "${name}", count(*) AS n FROM t GROUP BY 1 ORDER BY n DESC LIMIT 100`);
        const ms = Number(process.hrtime.bigint() - t0) / 1e6;
        if (r.getRows().length !== 100) throw new Error('DuckDB gave fewer than 100 values');
        return { ms, faults: null };
      };
      const r = await paired(ours('get_value_counts', { colIndex: col(name), limit: 100 }, (ok) => { distinct = ok.distinct; }), duckTop);
      line(`get_value_counts ${name} top 100 (${distinct} values)`, r, 'DuckDB GROUP BY … LIMIT 100, in memory', GOALS.top100);
    }
  }

  log('histogram against statistics');
  line('get_histogram amount', await paired(ours('get_histogram', { colIndex: col('amount') }), ours('get_column_stats', { colIndex: col('amount') })), 'get_column_stats amount', GOALS.histogram);

  log('profile against the slowest statistics');
  let slowest = null;
  for (let c = 0; c < exp.columns.length; c++) {
    const times = [];
    for (let i = 0; i < opt.reps; i++) times.push((await host.call('get_column_stats', { colIndex: c })).ms);
    const m = median(times);
    if (!slowest || m > slowest.ms) slowest = { c, ms: m };
  }
  let profile = null;
  const prof = async () => {
    const r = await host.call('get_profile', {}, { sample: true });
    profile = r;
    return r;
  };
  const slow = ours('get_column_stats', { colIndex: slowest.c });
  const pr = await paired(prof, slow);
  const kept = profile.ok.columns.reduce((s, c) => s + (c.distinct_exact ? c.distinct : 0), 0);
  const allowMb = (16 * kept) / 1e6 + 100;
  line(`get_profile, ${exp.columns.length} columns`, pr, `get_column_stats ${exp.columns[slowest.c]} (slowest)`, GOALS.profile,
    `peak anonymous memory +${pr.a.peakMb.toFixed(0)} MB; allowed ${allowMb.toFixed(0)} MB (${kept} distinct values kept)`);
  host.close();

  if (opt.wideRows > 0) {
    const wide = path.join(os.tmpdir(), `brindlex-wide-${opt.wideRows}.csv`);
    if (!fs.existsSync(wide)) {
      log(`writing a 200-column table of ${opt.wideRows} rows`);
      writeWide(wide, opt.wideRows);
    }
    const h = new Host(path.join(opt.build, 'brindlex-headless'));
    await h.call('load_csv', { filePath: wide });
    const times = [];
    let last = null;
    for (let i = 0; i < opt.reps; i++) times.push((last = await h.call('get_profile', {}, { sample: true })));
    const stat = [];
    for (let i = 0; i < opt.reps; i++) stat.push((await h.call('get_column_stats', { colIndex: 4 })).ms);
    const m = median(times.map((t) => t.ms));
    const keptWide = last.ok.columns.reduce((s, c) => s + (c.distinct_exact ? c.distinct : 0), 0);
    rows.push(`| get_profile, 200 columns × ${opt.wideRows} rows (${(fs.statSync(wide).size / 1e6).toFixed(0)} MB) | ${m.toFixed(1)} ms (${last.faults} faults) | get_column_stats of one many-valued column | ${median(stat).toFixed(1)} ms | ${(m / median(stat)).toFixed(1)}× | | peak anonymous memory +${last.peakMb.toFixed(0)} MB; ${keptWide} distinct values kept |`);
    h.close();
  }

  console.log(`\n### Column profiles, rows_${opt.rows} (${os.cpus().length} threads, median of ${opt.reps}, ratios paired in the same run)\n`);
  console.log('| command | Brindlex | peer | peer time | ratio [each run] | goal | notes |');
  console.log('|---|---|---|---|---|---|---|');
  for (const r of rows) console.log(r);
  process.exit(0);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
