// The end-to-end bench: drives build-bench/brindlex-headless over JSON lines exactly as
// the page would, times every command as a round trip, checks every answer against what
// the generator says it must be, and runs the peers (wc, a memchr line count, ripgrep,
// DuckDB on the file, and DuckDB and Polars with the table in their memory) on the same
// file in the same run. Figures are quoted as ratios to those peers,
// since the machine is shared and its absolute speed moves from run to run. Beside every
// time it gives what the command cost the process in page faults and system time (the
// host's own getrusage totals, asked before and after each command).
//
//   node bench/e2e/bench.mjs [--rows 1m|10m|long|narrow|all, or a comma list] [--reps N]
//                            [--build DIR] [--out FILE] [--no-duckdb] [--no-polars] [--no-cold]
//
// bench/run builds the targets and generates the data first; use it.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const benchDir = path.resolve(here, '..');
const repo = path.resolve(benchDir, '..');

const DATASETS = {
  // reps: default runs of each measurement that has a goal (its median is reported);
  // cold: also load from a cold cache against a cold `cat`
  '1m': { rows: 1_000_000, file: 'rows_1m', reps: 3 },
  '10m': { rows: 10_000_000, file: 'rows_10m', reps: 3, cold: true },
  long: { rows: 1_000_000, file: 'long_1m', reps: 3 },
  narrow: { rows: 10_000_000, file: 'narrow_10m', reps: 3 },
};
// Goals (ratios are Brindlex ÷ peer).
const GOALS = {
  load: 1.25, // × the 2-thread memchr count
  loadFaults: 3000,
  cold: 1.2, // × a cold cat
  sortNumeric: 0.2, // × DuckDB ORDER BY
  sortText: 0.35,
  searchRare: 1, // × rg -c -i
  searchFrequent: 1.25,
  stats: 0.33, // × DuckDB's aggregates
  // With the peers' data in memory (DuckDB's table, Polars' DataFrame):
  sortNumericMem: 0.15, // × DuckDB's in-memory ORDER BY
  sortTextMem: 0.25,
  statsTextFirst: 2.5, // × the 2-thread memchr count: the column's bytes read once
  statsTextAgain: 1, // × Polars' aggregates in memory
  statsNumericMem: 0.8,
  lazyFree: 256, // MB of anonymous memory lazily free (kept for reuse) after any command
  laterFaults: 20000, // minor faults of any command after the first
  anonAfterLoad: [5, 50], // bytes a row + MB
  anonAfterSort: [9, 50],
  anonPeak: [20, 100],
  pageDuringWork: 16, // ms, p99 of get_page while a long command runs
  exportView: 1.5, // × cp of the same file (the view in file order)
};
const PAGE_SIZE = 80;
const PAGE_SAMPLES = 200;
const MB = 1_000_000;

function parseArgs(argv) {
  const opt = {
    rows: 'all',
    reps: null,
    build: path.join(repo, 'build-bench'),
    out: path.join(benchDir, 'results', 'latest.md'),
    duckdb: true,
    polars: true,
    cold: true,
  };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`missing value after ${a}`);
      return argv[++i];
    };
    if (a === '--rows') opt.rows = value().toLowerCase();
    else if (a === '--reps') opt.reps = Math.max(1, parseInt(value(), 10) || 1);
    else if (a === '--build') opt.build = path.resolve(value());
    else if (a === '--out') opt.out = path.resolve(value());
    else if (a === '--no-duckdb') opt.duckdb = false;
    else if (a === '--no-polars') opt.polars = false;
    else if (a === '--no-cold') opt.cold = false;
    else throw new Error(`unknown argument ${a}`);
  }
  opt.keys = opt.rows === 'all' ? Object.keys(DATASETS) : opt.rows.split(',');
  for (const k of opt.keys) if (!DATASETS[k]) throw new Error(`--rows takes 1m, 10m, long, narrow or all (or a comma list), not ${k}`);
  return opt;
}

const log = (...a) => console.error('[bench]', ...a);

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const k = Math.floor(s.length / 2);
  return s.length % 2 ? s[k] : (s[k - 1] + s[k]) / 2;
}

function percentile(xs, p) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.max(0, Math.ceil(p * s.length) - 1))];
}

// A small seeded generator, so the page positions are the same in every run.
function mulberry32(seed) {
  return () => {
    seed |= 0;
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// The process's memory counters; with `lazy`, also its anonymous pages freed lazily (kept
// for reuse, reclaimable by the kernel at will), which takes a walk of its whole address
// space: not for the sampler, which would stall the driver and the host while it runs.
function procStatus(pid, lazy = false) {
  const out = {};
  try {
    for (const line of fs.readFileSync(`/proc/${pid}/status`, 'utf8').split('\n')) {
      const m = /^(\w+):\s+(\d+) kB/.exec(line);
      if (m) out[m[1]] = Number(m[2]) * 1024;
    }
    if (lazy) {
      const roll = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const free = /^LazyFree:\s+(\d+) kB/m.exec(roll);
      out.LazyFree = free ? Number(free[1]) * 1024 : 0;
    }
  } catch {
    // the process has gone; nothing to report
  }
  return out;
}

// The headless host with a store of its own, spoken to one request at a time.
class Host {
  constructor(bin) {
    this.dataHome = fs.mkdtempSync(path.join(os.tmpdir(), 'brindlex-bench-'));
    this.proc = spawn(bin, [], {
      env: { ...process.env, XDG_DATA_HOME: this.dataHome },
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    this.nextId = 1;
    this.commands = 0;
    this.pending = new Map();
    this.peakAnon = 0;
    this.exited = new Promise((resolve) => this.proc.on('exit', (code, signal) => resolve({ code, signal })));
    this.exited.then(({ code, signal }) => {
      for (const p of this.pending.values()) p.reject(new Error(`host exited (${code ?? signal})`));
      this.pending.clear();
    });
    const rl = readline.createInterface({ input: this.proc.stdout, crlfDelay: Infinity });
    rl.on('line', (line) => {
      const arrived = process.hrtime.bigint();
      // Every line of a chunk is stamped before any is parsed: parsing a big answer (a
      // search's millions of positions) must not delay the stamp of a page behind it.
      queueMicrotask(() => {
        let msg;
        try {
          msg = JSON.parse(line);
        } catch {
          log('host wrote a line that is not JSON:', line.slice(0, 200));
          return;
        }
        if (msg.event !== undefined) return;
        const p = this.pending.get(msg.id);
        if (!p) return;
        this.pending.delete(msg.id);
        p.resolve({ ...msg, ms: Number(arrived - p.sent) / 1e6, arrived });
      });
    });
    // Anonymous memory is sampled while commands run, to see the peak of sorts and stats.
    this.sampler = null;
    this.sample(true);
  }

  // Sampling is paused while pages are timed, so that it adds nothing to their round trips.
  sample(on) {
    clearInterval(this.sampler);
    this.sampler = on
      ? setInterval(() => {
          const anon = procStatus(this.proc.pid).RssAnon || 0;
          if (anon > this.peakAnon) this.peakAnon = anon;
        }, 20)
      : null;
  }

  send(msg) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, sent: process.hrtime.bigint() });
      this.proc.stdin.write(JSON.stringify({ id, ...msg }) + '\n');
    });
  }

  call(cmd, args) {
    return this.send({ cmd, args });
  }

  // The host's resource totals (see docs/protocol.md, the headless host's resource request).
  async usage() {
    const a = await this.send({ host: 'usage' });
    if (a.error !== undefined) throw new Error(`usage: ${a.error}`);
    return a.ok;
  }

  // A command with what it cost the process: minor faults and system time (ms).
  async measured(cmd, args) {
    const before = await this.usage();
    const a = await this.call(cmd, args);
    const after = await this.usage();
    this.commands += 1;
    return {
      ...a,
      faults: after.minor_faults - before.minor_faults,
      sysMs: (after.system_us - before.system_us) / 1000,
      cpuMs: (after.user_us - before.user_us + after.system_us - before.system_us) / 1000,
      first: this.commands === 1,
    };
  }

  status(lazy = false) {
    return procStatus(this.proc.pid, lazy);
  }

  async close() {
    this.sample(false);
    this.proc.stdin.end();
    const { code, signal } = await this.exited;
    fs.rmSync(this.dataHome, { recursive: true, force: true });
    if (code !== 0) throw new Error(`host ended with ${code ?? signal}`);
  }
}

// The Polars peer (bench/peers/polars_peer.mjs), a process of its own spoken to one JSON
// line at a time; its answers carry the time it took inside that process.
class PolarsPeer {
  constructor() {
    this.proc = spawn(process.execPath, [path.join(benchDir, 'peers', 'polars_peer.mjs')], { stdio: ['pipe', 'pipe', 'inherit'] });
    this.waiting = [];
    this.exited = new Promise((resolve) => this.proc.on('exit', (code, signal) => resolve({ code, signal })));
    this.exited.then(({ code, signal }) => {
      for (const w of this.waiting) w.reject(new Error(`Polars peer exited (${code ?? signal})`));
      this.waiting = [];
    });
    readline.createInterface({ input: this.proc.stdout, crlfDelay: Infinity }).on('line', (line) => {
      const w = this.waiting.shift();
      if (!w) return;
      try {
        w.resolve(JSON.parse(line));
      } catch {
        w.reject(new Error(`Polars peer wrote ${line.slice(0, 200)}`));
      }
    });
  }
  call(msg) {
    return new Promise((resolve, reject) => {
      this.waiting.push({ resolve, reject });
      this.proc.stdin.write(JSON.stringify(msg) + '\n');
    });
  }
  // Its peak resident memory (the DataFrame and what the commands took).
  status() {
    return procStatus(this.proc.pid);
  }
  async close() {
    this.proc.stdin.end();
    await this.exited;
  }
}
const POLARS_TYPES = { DOUBLE: 'Float64', BIGINT: 'Int64', VARCHAR: 'Utf8' };

// Runs a process and times it from spawn to exit (milliseconds); with /usr/bin/time at
// hand, also its minor faults and system time.
const TIME = fs.existsSync('/usr/bin/time') ? '/usr/bin/time' : null;
function runTimed(cmd, args) {
  const usageFile = TIME ? path.join(os.tmpdir(), `brindlex-bench-usage-${process.pid}`) : null;
  const [bin, argv] = TIME ? [TIME, ['-f', '%R %S', '-o', usageFile, cmd, ...args]] : [cmd, args];
  const t0 = process.hrtime.bigint();
  const r = spawnSync(bin, argv, { encoding: 'utf8', maxBuffer: 1 << 20 });
  const ms = Number(process.hrtime.bigint() - t0) / 1e6;
  if (r.error) throw r.error;
  let faults = null;
  let sysMs = null;
  if (usageFile) {
    try {
      const [f, s] = fs.readFileSync(usageFile, 'utf8').trim().split('\n').pop().split(/\s+/);
      faults = Number(f);
      sysMs = Number(s) * 1000;
      fs.rmSync(usageFile, { force: true });
    } catch {
      // no accounting; the time stands
    }
  }
  return { ms, stdout: r.stdout, status: r.status, faults, sysMs };
}

// Drops the file's pages from the page cache (no privileges needed: the file's clean
// pages only, and only those no process has mapped).
function evictFile(file) {
  spawnSync('dd', [`if=${file}`, 'iflag=nocache', 'count=0', 'status=none'], { stdio: 'ignore' });
}

// Bytes of the file in the page cache (fincore, from util-linux), or null where it cannot
// tell. The system keeps the pages of a file that some process maps, whatever it is
// advised: a "cold" read is only cold when this is about zero.
function cachedBytes(file) {
  const r = spawnSync('fincore', ['--bytes', '--noheadings', '--output', 'RES', file], { encoding: 'utf8' });
  if (r.error || r.status !== 0) return null;
  const v = parseInt(r.stdout.trim(), 10);
  return Number.isFinite(v) ? v : null;
}
const stillCached = (file, bytes) => {
  const c = cachedBytes(file);
  return c !== null && c > bytes / 100 ? `the file stayed in the page cache (${(c / MB).toFixed(0)} MB): not a cold read` : null;
};

// Reads the file into the page cache the way a first read from disk does (readahead, so
// in large folios where the file system has them): a freshly written file's pages may be
// small ones, which the user's files would not be once read.
function warmCache(file) {
  evictFile(file);
  spawnSync('cat', [file], { stdio: ['ignore', 'ignore', 'inherit'] });
}

const sqlText = (s) => `'${String(s).replaceAll("'", "''")}'`;

// The runs of one measured command. A run returns { ms, faults?, sysMs?, problem? } or
// { error }; the first error ends the series, the first wrong answer is kept.
class Series {
  constructor() {
    this.times = [];
    this.faultList = [];
    this.sysList = [];
    this.problem = null;
    this.error = null;
  }
  async once(run) {
    if (this.error) return;
    let r;
    try {
      r = await run();
    } catch (e) {
      this.error = e.message || String(e);
      return;
    }
    if (r.error) {
      this.error = r.error;
      return;
    }
    this.times.push(r.ms);
    if (r.faults !== undefined && r.faults !== null) this.faultList.push(r.faults);
    if (r.sysMs !== undefined && r.sysMs !== null) this.sysList.push(r.sysMs);
    this.problem ??= r.problem ?? null;
  }
  get ms() {
    return this.times.length ? median(this.times) : null;
  }
  get faults() {
    return this.faultList.length ? median(this.faultList) : null;
  }
  get sysMs() {
    return this.sysList.length ? median(this.sysList) : null;
  }
}

// Ours and its peer, run in turns (and in alternating order), so that a burst of load
// from elsewhere on the machine falls on both sides of the ratio.
async function pair(reps, ours, peer) {
  const a = new Series();
  const b = new Series();
  for (let i = 0; i < reps; i++) {
    if (i % 2 === 0) {
      await a.once(ours);
      if (peer) await b.once(peer);
    } else {
      if (peer) await b.once(peer);
      await a.once(ours);
    }
  }
  return [a, peer ? b : null];
}

// Several sides of one comparison (null: left out) run in turns, the order rotated every
// round, so that load from elsewhere falls on every side alike.
async function turns(reps, runs) {
  const out = runs.map((r) => (r ? new Series() : null));
  const live = runs.map((_, i) => i).filter((i) => runs[i]);
  for (let i = 0; i < reps; i++) {
    for (let k = 0; k < live.length; k++) {
      const j = live[(k + i) % live.length];
      await out[j].once(runs[j]);
    }
  }
  return out;
}

// "Open, then the first answer": the read and the command's median added up (times,
// faults and system time alike); null when either side is missing.
function openThen(read, command) {
  if (!read || !command) return null;
  const err = read.error ?? command.error;
  if (err) return { error: err };
  const add = (a, b) => (a === null || b === null || a === undefined || b === undefined ? null : a + b);
  return { ms: add(read.ms, command.ms), faults: add(read.faults, command.faults), sysMs: add(read.sysMs, command.sysMs), problem: read.problem ?? command.problem ?? null };
}

async function series(reps, run) {
  return (await pair(reps, run, null))[0];
}

// ---- checks of the host's answers -------------------------------------------------

// Every row of a page is the one the file holds at that position: by its id column, or
// (one-column shapes) by the row number written inside the text.
function checkPageRows(rows, page, exp) {
  const cols = exp.columns.length;
  const check = exp.page_check ?? { column: 0 };
  if (!Array.isArray(rows) || rows.length !== PAGE_SIZE) return `page ${page}: ${rows?.length} rows, expected ${PAGE_SIZE}`;
  for (let i = 0; i < rows.length; i++) {
    if (!Array.isArray(rows[i]) || rows[i].length !== cols) return `page ${page} row ${i}: ${rows[i]?.length} cells, expected ${cols}`;
    const cell = rows[i][check.column];
    const got = check.row_at === undefined ? cell : String(Number(cell.slice(check.row_at, check.row_at + check.row_len)));
    const want = String(page * PAGE_SIZE + i + 1);
    if (got !== want) return `page ${page} row ${i}: row ${got}, expected ${want}`;
  }
  return null;
}

function checkNumericPrefix(rows, exp) {
  if (!Array.isArray(rows) || rows.length !== exp.first.length) return `first page has ${rows?.length} rows`;
  for (let i = 0; i < rows.length; i++) {
    const v = Number(rows[i][exp.column]);
    if (v !== exp.first[i]) return `sorted position ${i}: ${rows[i][exp.column]}, expected ${exp.first[i]}`;
  }
  return null;
}

function checkTextPrefix(rows, exp) {
  if (!Array.isArray(rows) || rows.length !== exp.first.length) return `first page has ${rows?.length} rows`;
  for (let i = 0; i < rows.length; i++) {
    if (rows[i][exp.column] !== exp.first[i]) return `sorted position ${i}: ${rows[i][exp.column].slice(0, 60)}, expected ${exp.first[i].slice(0, 60)}`;
  }
  return null;
}

function checkPositions(positions, want, n) {
  if (!Array.isArray(positions)) return 'answer is not an array';
  if (positions.length !== want) return `${positions.length} matches, expected ${want}`;
  for (let i = 0; i < positions.length; i++) {
    if (!(positions[i] >= 0 && positions[i] < n) || (i && positions[i] <= positions[i - 1]))
      return `positions not strictly ascending within the table at ${i}`;
  }
  return null;
}

function checkStats(s, exp) {
  if (!s || typeof s !== 'object') return 'answer is not a record';
  const keys = ['col_type', 'count', 'unique_count', 'null_count', 'min', 'max', 'mean', 'median', 'std_dev', 'sample_values'];
  if (Object.keys(s).join() !== keys.join()) return `keys ${Object.keys(s).join(',')}`;
  for (const k of ['col_type', 'count', 'unique_count', 'null_count']) {
    if (s[k] !== exp[k]) return `${k} ${s[k]}, expected ${exp[k]}`;
  }
  if (exp.col_type === 'Numeric') {
    for (const k of ['min', 'max']) if (Number(s[k]) !== exp[k]) return `${k} ${s[k]}, expected ${exp[k]}`;
    for (const k of ['mean', 'median', 'std_dev']) {
      if (typeof s[k] !== 'number' || Math.abs(s[k] - exp[k]) > 1e-4) return `${k} ${s[k]}, expected ${exp[k]}`;
    }
  } else {
    for (const k of ['min', 'max']) if (s[k] !== exp[k]) return `${k} ${String(s[k]).slice(0, 60)}, expected ${exp[k].slice(0, 60)}`;
    for (const k of ['mean', 'median', 'std_dev']) if (s[k] !== null) return `${k} ${s[k]}, expected null`;
    if (JSON.stringify(s.sample_values) !== JSON.stringify(exp.sample_values)) return `sample_values ${JSON.stringify(s.sample_values).slice(0, 80)}`;
  }
  return null;
}

// ---- one data file ----------------------------------------------------------------

const MAIN_DUCK_COLUMNS = { id: 'BIGINT', amount: 'DOUBLE', category: 'VARCHAR', name: 'VARCHAR', note: 'VARCHAR', date: 'VARCHAR', extra: 'VARCHAR' };

async function benchFile(opt, key, duck) {
  const ds = DATASETS[key];
  const csv = path.join(benchDir, 'data', `${ds.file}.csv`);
  const exp = JSON.parse(fs.readFileSync(path.join(benchDir, 'data', `${ds.file}.expect.json`), 'utf8'));
  const n = exp.rows;
  const reps = opt.reps ?? ds.reps;
  const once = 1; // peers without a goal are shown for scale and measured once
  const cheap = Math.max(reps, 3); // sub-second measurements always get three runs
  const rows = []; // the table's lines
  const wrong = [];
  const colName = (c) => exp.columns[c];

  log(`${key}: ${csv} (${(exp.bytes / MB).toFixed(1)} MB, ${n} rows), ${reps} run(s) each`);
  warmCache(csv);

  // ---- single runs of every command, ours and the peers' ----
  const host = new Host(path.join(opt.build, 'brindlex-headless'));
  const hostRuns = []; // every measured command: { what, faults, first }
  // After every command: what it left held (RssAnon less lazily free) and lazily free, the
  // worst of each kept (read after the command's own measurement, so not in its time).
  const worstAfter = { held: null, lazy: null };
  const call = async (cmd, args, what = cmd) => {
    const a = await host.measured(cmd, args);
    hostRuns.push({ what, faults: a.faults, first: a.first });
    const st = host.status(true);
    const held = (st.RssAnon || 0) - (st.LazyFree || 0);
    if (!worstAfter.held || held > worstAfter.held.bytes) worstAfter.held = { bytes: held, what };
    if (!worstAfter.lazy || (st.LazyFree || 0) > worstAfter.lazy.bytes) worstAfter.lazy = { bytes: st.LazyFree || 0, what };
    if (a.error !== undefined) return { error: a.error, ms: a.ms };
    return a;
  };
  const mem = {};
  const memNow = () => {
    const st = host.status(true);
    return { anon: st.RssAnon || 0, lazy: st.LazyFree || 0 };
  };

  const ourLoad = async () => {
    const a = await call('load_csv', { filePath: csv });
    if (a.error) return a;
    const meta = a.ok;
    let problem = null;
    if (meta.total_rows !== n) problem = `total_rows ${meta.total_rows}, expected ${n}`;
    else if (meta.file_size_bytes !== exp.bytes) problem = `file_size_bytes ${meta.file_size_bytes}, expected ${exp.bytes}`;
    else if (meta.headers.join() !== exp.columns.join()) problem = `headers ${meta.headers.join()}`;
    mem.afterLoad = memNow();
    mem.afterFirstLoad ??= mem.afterLoad;
    return { ms: a.ms, faults: a.faults, sysMs: a.sysMs, problem };
  };
  const ourSort = (expSort, check) => async () => {
    const a = await call('sort_column', { colIndex: expSort.column, ascending: true }, `sort_column ${colName(expSort.column)}`);
    if (a.error) return a;
    mem.afterSort = memNow();
    if (a.ok !== null) return { ms: a.ms, problem: `answer ${JSON.stringify(a.ok)}, expected null` };
    const page = await host.call('get_page', { page: 0, pageSize: PAGE_SIZE });
    return { ms: a.ms, faults: a.faults, sysMs: a.sysMs, problem: page.error ?? check(page.ok, expSort) };
  };
  const ourSearch = (which) => async () => {
    const a = await call('search_csv', { query: exp[which].query }, `search_csv ${exp[which].query}`);
    if (a.error) return a;
    return { ms: a.ms, faults: a.faults, sysMs: a.sysMs, problem: checkPositions(a.ok, exp[which].matches, n) };
  };
  const ourStats = (which) => async () => {
    const a = await call('get_column_stats', { colIndex: exp[which].column }, `get_column_stats ${colName(exp[which].column)}`);
    if (a.error) return a;
    return { ms: a.ms, faults: a.faults, sysMs: a.sysMs, problem: checkStats(a.ok, exp[which]) };
  };

  const wcRun = async () => {
    const r = runTimed('wc', ['-l', csv]);
    const lines = parseInt(r.stdout, 10);
    return { ms: r.ms, faults: r.faults, sysMs: r.sysMs, problem: lines === exp.lines ? null : `wc counted ${lines} lines, expected ${exp.lines}` };
  };
  // The program's own clock: open, map, count, unmap, without the process start.
  const memchrRun = (threads) => async () => {
    const r = runTimed(path.join(opt.build, 'brindlex_memchr_count'), [csv, String(threads)]);
    const [count, secs] = r.stdout.trim().split(/\s+/);
    return { ms: Number(secs) * 1000, faults: r.faults, sysMs: r.sysMs, problem: Number(count) === exp.lines ? null : `memchr counted ${count}` };
  };
  const rgRun = (which) => async () => {
    const r = runTimed('rg', ['-c', '-i', '--', exp[which].query, csv]);
    const count = parseInt(r.stdout, 10) || 0;
    return { ms: r.ms, faults: r.faults, sysMs: r.sysMs, problem: count === exp[which].matches ? null : `rg counted ${count} lines, expected ${exp[which].matches}` };
  };
  // From a cold cache: a host of its own (another host's map would keep the pages), the
  // file's pages dropped just before; against `cat FILE > /dev/null` the same way.
  const coldLoad = async () => {
    const h = new Host(path.join(opt.build, 'brindlex-headless'));
    try {
      evictFile(csv);
      const warm = stillCached(csv, exp.bytes);
      const a = await h.measured('load_csv', { filePath: csv });
      if (a.error !== undefined) return { error: a.error };
      return { ms: a.ms, faults: a.faults, sysMs: a.sysMs, problem: warm ?? (a.ok.total_rows === n ? null : `total_rows ${a.ok.total_rows}`) };
    } finally {
      await h.close();
    }
  };
  const coldCat = async () => {
    evictFile(csv);
    const warm = stillCached(csv, exp.bytes);
    const r = runTimed('sh', ['-c', 'cat "$1" > /dev/null', 'sh', csv]);
    return { ms: r.ms, faults: r.faults, sysMs: r.sysMs, problem: warm ?? (r.status === 0 ? null : `cat ended with ${r.status}`) };
  };

  const dk = {};
  if (duck) {
    const { con } = duck;
    const proc = () => {
      const u = process.resourceUsage();
      return { faults: u.minorPageFault, sys: u.systemCPUTime / 1000 };
    };
    const types = exp.duck_columns ?? MAIN_DUCK_COLUMNS;
    const typeList = Object.entries(types).map(([c, t]) => `'${c}':'${t}'`).join(',');
    const typed = `read_csv(${sqlText(csv)}, header=true, delim=',', quote='"', escape='"', columns={${typeList}})`;
    const texts = `read_csv(${sqlText(csv)}, header=true, delim=',', quote='"', escape='"', all_varchar=true)`;
    const q = async (sql) => {
      const u0 = proc();
      const t0 = performance.now();
      const r = await con.runAndReadAll(sql);
      const ms = performance.now() - t0;
      const u1 = proc();
      return { ms, rows: r.getRowsJson(), faults: u1.faults - u0.faults, sysMs: u1.sys - u0.sys };
    };
    const peerCheck = (ok, text) => (ok ? null : `DuckDB: ${text}`);
    const timing = (r) => ({ ms: r.ms, faults: r.faults, sysMs: r.sysMs });
    dk.count = async () => {
      const r = await q(`SELECT count(*) FROM ${typed}`);
      return { ...timing(r), problem: peerCheck(Number(r.rows[0][0]) === n, `count ${r.rows[0][0]}`) };
    };
    // The whole order is materialised with each row's first column, as the host's sort
    // yields the whole display order; the first keys are checked like ours.
    const sortBy = (expSort, from = typed) => async () => {
      const col = colName(expSort.column);
      const keep = colName(0) === col ? col : `${colName(0)}, ${col}`;
      const r = await q(`CREATE OR REPLACE TEMP TABLE sorted AS SELECT ${keep} FROM ${from} ORDER BY ${col}`);
      const head = (await q(`SELECT ${col} FROM sorted LIMIT ${PAGE_SIZE}`)).rows.map((x) => x[0]);
      await q('DROP TABLE sorted');
      const same = head.length === expSort.first.length && head.every((v, i) => v === expSort.first[i] || Number(v) === expSort.first[i]);
      return { ...timing(r), problem: peerCheck(same, `first sorted ${col} ${JSON.stringify(head.slice(0, 3)).slice(0, 80)}`) };
    };
    if (exp.numeric_sort) dk.sortNum = sortBy(exp.numeric_sort);
    dk.sortText = sortBy(exp.text_sort);
    // The table in DuckDB's memory, as a user who imported it would have it.
    dk.memRead = async () => {
      const r = await q(`CREATE OR REPLACE TABLE in_memory AS SELECT * FROM ${typed}`);
      const c = await q('SELECT count(*) FROM in_memory');
      return { ...timing(r), problem: peerCheck(Number(c.rows[0][0]) === n, `count ${c.rows[0][0]}`) };
    };
    dk.memDrop = () => q('DROP TABLE IF EXISTS in_memory');
    if (exp.numeric_sort) dk.memSortNum = sortBy(exp.numeric_sort, 'in_memory');
    dk.memSortText = sortBy(exp.text_sort, 'in_memory');
    const search = (which) => async () => {
      const like = sqlText(`%${exp[which].query}%`);
      const where = exp.columns.map((c) => `${c} ILIKE ${like}`).join(' OR ');
      const r = await q(`SELECT count(*) FROM ${texts} WHERE ${where}`);
      return { ...timing(r), problem: peerCheck(Number(r.rows[0][0]) === exp[which].matches, `matches ${r.rows[0][0]}`) };
    };
    dk.rare = search('rare');
    dk.frequent = search('frequent');
    if (exp.numeric_stats) {
      const ns = exp.numeric_stats;
      const c = colName(ns.column);
      dk.numeric_stats = async (from = typed) => {
        const r = await q(
          `SELECT count(*), count(DISTINCT ${c}), count(*) - count(${c}), min(${c}), max(${c}), avg(${c}), median(${c}), stddev_pop(${c}) FROM ${from}`,
        );
        const [cnt, , nulls, mn, mx] = r.rows[0];
        return { ...timing(r), problem: peerCheck(Number(cnt) === n && Number(nulls) === 0 && Number(mn) === ns.min && Number(mx) === ns.max, `stats ${JSON.stringify(r.rows[0])}`) };
      };
    }
    {
      const ts = exp.text_stats;
      const c = colName(ts.column);
      dk.text_stats = async (from = typed) => {
        const r = await q(`SELECT count(*), count(DISTINCT ${c}), count(*) - count(${c}), min(${c}), max(${c}) FROM ${from}`);
        const [cnt, distinct, nulls, mn, mx] = r.rows[0];
        return {
          ...timing(r),
          problem: peerCheck(Number(cnt) === n && Number(distinct) === ts.unique_count && Number(nulls) === 0 && mn === ts.min && mx === ts.max, `stats ${JSON.stringify(r.rows[0]).slice(0, 80)}`),
        };
      };
    }
  }

  // ---- measurements ----
  // From a cold cache first, while no process maps the file (the bench's own host would
  // keep every page of it in the cache).
  let cold = null;
  let coldCatSeries = null;
  if (ds.cold && opt.cold) {
    log('loading from a cold cache');
    [cold, coldCatSeries] = await pair(cheap, coldLoad, coldCat);
    warmCache(csv);
  }
  log('loading');
  const [load, memchr2] = await pair(cheap, ourLoad, memchrRun(2));
  const memchr1 = await series(once, memchrRun(1));
  const wc = await series(once, wcRun);
  const duckCount = duck ? await series(once, dk.count) : null;

  log('pages');
  const rand = mulberry32(0xb71d1e);
  const pages = Array.from({ length: PAGE_SAMPLES }, () => Math.floor(rand() * Math.floor(n / PAGE_SIZE)));
  const pageTimes = [];
  let pageProblem = null;
  let pageError = load.error ? 'no table loaded' : null;
  host.sample(false);
  for (const p of pageError ? [] : pages) {
    const a = await host.call('get_page', { page: p, pageSize: PAGE_SIZE });
    if (a.error) {
      pageError = a.error;
      break;
    }
    pageTimes.push(a.ms);
    pageProblem ??= checkPageRows(a.ok, p, exp);
  }
  host.sample(true);

  // ---- the view written to a file, beside the file's own copy ----
  log('export');
  const exportOut = path.join(path.dirname(csv), `.export-bench-${process.pid}.csv`);
  const ourExport = (what, exactSize) => async () => {
    const a = await call('export_view', { filePath: exportOut, delimiter: ',' }, what);
    let problem = null;
    if (a.error === undefined) {
      const size = fs.existsSync(exportOut) ? fs.statSync(exportOut).size : -1;
      if (a.ok.rows !== n) problem = `rows ${a.ok.rows}, expected ${n}`;
      else if (size !== a.ok.bytes) problem = `${size} bytes on disk, ${a.ok.bytes} answered`;
      else if (exactSize && size !== exp.bytes) problem = `${size} bytes written, expected the file's ${exp.bytes}`;
    }
    fs.rmSync(exportOut, { force: true });
    if (a.error !== undefined) return a;
    return { ms: a.ms, faults: a.faults, sysMs: a.sysMs, problem };
  };
  const cpRun = async () => {
    const r = runTimed('cp', [csv, exportOut]);
    fs.rmSync(exportOut, { force: true });
    return { ms: r.ms, faults: r.faults, sysMs: r.sysMs, problem: r.status === 0 ? null : `cp ended with ${r.status}` };
  };
  const [exportFileOrder, cpFile] = await pair(reps, ourExport('export_view', true), cpRun);

  log('sorts');
  let sortNum = null;
  let duckSortNum = null;
  if (exp.numeric_sort) [sortNum, duckSortNum] = await pair(reps, ourSort(exp.numeric_sort, checkNumericPrefix), dk.sortNum);
  const [sortText, duckSortText] = await pair(reps, ourSort(exp.text_sort, checkTextPrefix), dk.sortText);
  // The display order is now the text sort's: every row is written from elsewhere in the map.
  const exportSorted = await series(reps, ourExport(`export_view sorted by ${colName(exp.text_sort.column)}`, false));
  log('searches');
  const search = {};
  const rg = {};
  const duckSearch = {};
  for (const which of ['rare', 'frequent']) {
    [search[which], rg[which]] = await pair(cheap, ourSearch(which), rgRun(which));
    if (duck) duckSearch[which] = await series(once, dk[which]);
  }
  log('statistics');
  // Each run the first request on its column: the table is loaded afresh before it (the
  // load is timed apart, for "open, then the first answer"). Asked again with the table
  // loaded, statistics are measured against the peers with their data in memory below.
  const stats = {};
  const duckStats = {};
  const openStats = {};
  for (const which of ['numeric_stats', 'text_stats']) {
    if (!exp[which]) continue;
    const loads = new Series();
    const first = async () => {
      await loads.once(ourLoad);
      if (loads.error) return { error: loads.error };
      return ourStats(which)();
    };
    [stats[which], duckStats[which]] = await pair(reps, first, dk[which] && (() => dk[which]()));
    openStats[which] = openThen(loads, stats[which]);
  }

  // ---- the peers with their data in memory: DuckDB's table, Polars' DataFrame ----
  // What a user who already has the data there gets, against our commands on the loaded
  // table (statistics asked again on a column already asked), in turns; and "open, then
  // the first answer": their read and our load, each with the command's median.
  const mem3 = {}; // what → [ours, DuckDB in memory, Polars]
  let duckMemRead = null;
  let polarsRead = null;
  let polarsPeak = 0;
  if (!load.error && (duck || opt.polars)) {
    log('peers with the data in memory');
    let polars = null;
    if (opt.polars) {
      polars = new PolarsPeer();
      const dtypes = Object.fromEntries(Object.entries(exp.duck_columns ?? MAIN_DUCK_COLUMNS).map(([c, t]) => [c, POLARS_TYPES[t] ?? 'Utf8']));
      polarsRead = await series(1, async () => {
        const r = await polars.call({ op: 'read', file: csv, dtypes });
        if (r.error) return { error: `Polars: ${r.error}` };
        return { ms: r.ms, faults: r.faults, sysMs: r.sysMs, problem: r.rows === n ? null : `Polars read ${r.rows} rows` };
      });
      if (polarsRead.error) {
        log(`Polars could not read the file (${polarsRead.error}); its peers are left out`);
        await polars.close();
        polars = null;
      }
    }
    if (duck) duckMemRead = await series(1, dk.memRead);
    const duckMem = duck && !duckMemRead.error;
    await ourLoad(); // the file order again, after the sorts above
    const plSort = (expSort, check) => polars && (async () => {
      const r = await polars.call({ op: 'sort', column: colName(expSort.column), keep: colName(0), first: PAGE_SIZE });
      if (r.error) return { error: `Polars: ${r.error}` };
      const rows = r.first.map((v) => { const row = []; row[expSort.column] = v; return row; });
      const problem = r.rows === n ? check(rows, expSort) : `sorted ${r.rows} rows`;
      return { ms: r.ms, faults: r.faults, sysMs: r.sysMs, problem: problem && `Polars: ${problem}` };
    });
    const plStats = (which, numeric) => polars && (async () => {
      const e = exp[which];
      const r = await polars.call({ op: 'stats', column: colName(e.column), numeric });
      if (r.error) return { error: `Polars: ${r.error}` };
      const st = r.stats;
      // Polars counts distinct numbers, we distinct texts ("1e3" and "1000" are two): the
      // distinct count is compared for text columns only.
      const pop = numeric ? st.std * Math.sqrt((st.count - 1) / st.count) : null;
      const ok = st.count === n && st.nulls === 0 && (numeric
        ? Number(st.min) === e.min && Number(st.max) === e.max && Math.abs(st.median - e.median) < 1e-3 && Math.abs(pop - e.std_dev) < 1e-3
        : st.unique === e.unique_count && st.min === e.min && st.max === e.max);
      return { ms: r.ms, faults: r.faults, sysMs: r.sysMs, problem: ok ? null : `Polars: stats ${JSON.stringify(st).slice(0, 120)}` };
    });
    if (exp.numeric_sort) {
      mem3.sortNum = await turns(reps, [ourSort(exp.numeric_sort, checkNumericPrefix), duckMem && dk.memSortNum, plSort(exp.numeric_sort, checkNumericPrefix)]);
    }
    mem3.sortText = await turns(reps, [ourSort(exp.text_sort, checkTextPrefix), duckMem && dk.memSortText, plSort(exp.text_sort, checkTextPrefix)]);
    for (const which of ['numeric_stats', 'text_stats']) {
      if (!exp[which]) continue;
      await ourStats(which)(); // the column asked once, as after the first request
      const numeric = which === 'numeric_stats';
      mem3[which] = await turns(reps, [ourStats(which), duckMem && (() => dk[which]('in_memory')), plStats(which, numeric)]);
    }
    if (polars) {
      polarsPeak = polars.status().VmHWM || 0;
      await polars.close();
    }
    if (duckMem) await dk.memDrop();
  }

  // ---- pages while a long command runs: one every 10 ms, until the command answers ----
  log('pages during long commands');
  const during = [];
  const pageWhile = async (what, cmd, args) => {
    const times = [];
    let problem = null;
    let done = false;
    const work = host.call(cmd, args).then((a) => {
      done = true;
      return a;
    });
    let k = 0;
    while (!done) {
      const p = pages[k++ % pages.length];
      const a = await host.call('get_page', { page: p, pageSize: PAGE_SIZE });
      if (a.error) problem ??= a.error;
      // A page that answered after the command did is not a page during it.
      else if (!done) times.push(a.ms);
      if (!done) await new Promise((r) => setTimeout(r, 10));
    }
    const a = await work;
    if (a.error !== undefined) problem ??= `${cmd}: ${a.error}`;
    during.push({ what, times, problem, workMs: a.ms });
  };
  if (!load.error) {
    if (exp.numeric_sort) await pageWhile(`sort_column ${colName(exp.numeric_sort.column)}`, 'sort_column', { colIndex: exp.numeric_sort.column, ascending: false });
    await pageWhile(`sort_column ${colName(exp.text_sort.column)}`, 'sort_column', { colIndex: exp.text_sort.column, ascending: false });
    await pageWhile(`search_csv ${exp.frequent.query}`, 'search_csv', { query: exp.frequent.query });
    // Loaded afresh: statistics asked before would answer at once from the kept answers.
    await host.call('load_csv', { filePath: csv });
    if (exp.numeric_stats) await pageWhile(`get_column_stats ${colName(exp.numeric_stats.column)}`, 'get_column_stats', { colIndex: exp.numeric_stats.column });
    await pageWhile(`get_column_stats ${colName(exp.text_stats.column)}`, 'get_column_stats', { colIndex: exp.text_stats.column });
  }

  const hwm = host.status().VmHWM || 0;
  const peakAnon = host.peakAnon;
  const big = await host.usage().catch(() => ({}));
  await host.close();

  // ---- the table ----
  const line = (command, ours, peerName, peer, goal) => {
    // goal: { ratio } against the peer, or { ms } absolute, or { faults }, or null
    const r = { command, ours, peerName, peer, goal, problem: null };
    const problems = [ours?.problem, ours?.error && `error: ${ours.error}`].filter(Boolean);
    if (problems.length) {
      r.problem = problems.join('; ');
      if (!rows.some((x) => x.command === command && x.problem)) wrong.push(`${command}: ${r.problem}`);
    }
    rows.push(r);
    // Peer answers that disagree are noted but are not our failure.
    if (peer?.problem) wrong.push(`(peer) ${peerName}: ${peer.problem}`);
    if (peer?.error) wrong.push(`(peer) ${peerName}: error: ${peer.error}`);
  };
  line('load_csv', load, "memchr '\\n' count, 2 threads", memchr2, { ratio: GOALS.load, faults: GOALS.loadFaults });
  line('load_csv', load, "memchr '\\n' count, 1 thread", memchr1, null);
  line('load_csv', load, 'wc -l', wc, null);
  if (duck) line('load_csv', load, 'DuckDB count(*)', duckCount, null);
  if (cold) line('load_csv, cold cache (own process)', cold, 'cat FILE > /dev/null, cold cache', coldCatSeries, { ratio: GOALS.cold });
  const pageMedian = { ms: pageTimes.length ? median(pageTimes) : null, problem: pageProblem, error: pageError };
  const pageP99 = { ms: pageTimes.length ? percentile(pageTimes, 0.99) : null, problem: pageProblem, error: pageError };
  line('export_view, the view in file order', exportFileOrder, 'cp FILE', cpFile, { ratio: GOALS.exportView });
  line(`export_view, the view sorted by ${colName(exp.text_sort.column)}`, exportSorted, 'cp FILE', cpFile, null);
  line(`get_page ×${PAGE_SAMPLES}, median`, pageMedian, null, null, { ms: 1 });
  line(`get_page ×${PAGE_SAMPLES}, p99`, pageP99, null, null, { ms: 5 });
  if (sortNum) line(`sort_column ${colName(exp.numeric_sort.column)} (numeric)`, sortNum, `DuckDB ORDER BY ${colName(exp.numeric_sort.column)}`, duckSortNum, duck ? { ratio: GOALS.sortNumeric } : null);
  line(`sort_column ${colName(exp.text_sort.column)} (text)`, sortText, `DuckDB ORDER BY ${colName(exp.text_sort.column)}`, duckSortText, duck ? { ratio: GOALS.sortText } : null);
  line(`search_csv "${exp.rare.query}" (${exp.rare.matches} rows)`, search.rare, 'rg -c -i', rg.rare, { ratio: GOALS.searchRare });
  if (duck) line(`search_csv "${exp.rare.query}" (${exp.rare.matches} rows)`, search.rare, 'DuckDB ILIKE, all columns', duckSearch.rare, null);
  line(`search_csv "${exp.frequent.query}" (${exp.frequent.matches} rows)`, search.frequent, 'rg -c -i', rg.frequent, { ratio: GOALS.searchFrequent });
  if (duck) line(`search_csv "${exp.frequent.query}" (${exp.frequent.matches} rows)`, search.frequent, 'DuckDB ILIKE, all columns', duckSearch.frequent, null);
  const statsName = (which) => `get_column_stats ${colName(exp[which].column)} (${which === 'numeric_stats' ? 'numeric' : 'text'})`;
  if (stats.numeric_stats) line(`${statsName('numeric_stats')}, first request on the column`, stats.numeric_stats, 'DuckDB aggregates', duckStats.numeric_stats, duck ? { ratio: GOALS.stats } : null);
  line(`${statsName('text_stats')}, first request on the column`, stats.text_stats, 'DuckDB aggregates', duckStats.text_stats, duck ? { ratio: GOALS.stats } : null);
  line(`${statsName('text_stats')}, first request on the column`, stats.text_stats, "memchr '\\n' count, 2 threads", memchr2, { ratio: GOALS.statsTextFirst });
  // With the data loaded, against the peers holding theirs in memory; then from the file.
  const inMemory = [
    ['sortNum', exp.numeric_sort && `sort_column ${colName(exp.numeric_sort.column)} (numeric)`, { duck: GOALS.sortNumericMem }, openThen(load, mem3.sortNum?.[0])],
    ['sortText', `sort_column ${colName(exp.text_sort.column)} (text)`, { duck: GOALS.sortTextMem }, openThen(load, mem3.sortText?.[0])],
    ['numeric_stats', exp.numeric_stats && `${statsName('numeric_stats')}, asked again`, { polars: GOALS.statsNumericMem }, openStats.numeric_stats],
    ['text_stats', `${statsName('text_stats')}, asked again`, { polars: GOALS.statsTextAgain }, openStats.text_stats],
  ];
  for (const [key, what, goal, open] of inMemory) {
    const trio = mem3[key];
    if (!what || !trio) continue;
    const [ours, duckMem, polarsMem] = trio;
    if (duckMem) line(`${what}, data loaded`, ours, 'DuckDB, table in memory', duckMem, goal.duck ? { ratio: goal.duck } : null);
    if (polarsMem) line(`${what}, data loaded`, ours, 'Polars, DataFrame in memory', polarsMem, goal.polars ? { ratio: goal.polars } : null);
    const command = what.replace(/, asked again$/, '');
    if (duckMem) line(`load_csv + ${command} (open, then the first answer)`, open, 'DuckDB: table read into memory + command', openThen(duckMemRead, duckMem), null);
    if (polarsMem) line(`load_csv + ${command} (open, then the first answer)`, open, 'Polars: read_csv + command', openThen(polarsRead, polarsMem), null);
  }
  if (duckMemRead) line('load_csv', load, 'DuckDB: table read into memory', duckMemRead, null);
  if (polarsRead) line('load_csv', load, 'Polars: read_csv', polarsRead, null);
  for (const d of during) {
    line(`get_page ×${d.times.length} during ${d.what} (${fmtMs(d.workMs)}), p99`, { ms: d.times.length ? percentile(d.times, 0.99) : null, problem: d.problem }, null, null, { ms: GOALS.pageDuringWork });
  }

  const later = hostRuns.filter((r) => !r.first);
  const worst = later.reduce((w, r) => (w && w.faults >= r.faults ? w : r), null);
  const bytesGoal = ([perRow, mb]) => perRow * n + mb * MB;
  const memory = [
    { what: 'minor faults, worst command after the first', value: worst ? `${worst.faults.toLocaleString('en-US')} (${worst.what})` : '—', pass: worst ? worst.faults <= GOALS.laterFaults : null, goal: `≤ ${GOALS.laterFaults.toLocaleString('en-US')}` },
    memLine('anonymous RSS after the first load', mem.afterFirstLoad, n, bytesGoal(GOALS.anonAfterLoad), GOALS.anonAfterLoad),
    memLine(`anonymous RSS after the last load`, mem.afterLoad, n, bytesGoal(GOALS.anonAfterLoad), GOALS.anonAfterLoad),
    memLine('anonymous RSS after the last sort', mem.afterSort, n, bytesGoal(GOALS.anonAfterSort), GOALS.anonAfterSort),
    { what: 'anonymous RSS, sampled peak over all commands', value: bytesText(peakAnon, n), pass: peakAnon <= bytesGoal(GOALS.anonPeak), goal: `≤ ${GOALS.anonPeak[0]} B/row + ${GOALS.anonPeak[1]} MB = ${(bytesGoal(GOALS.anonPeak) / MB).toFixed(0)} MB` },
    worstAfter.held
      ? { what: 'anonymous RSS less lazily free, worst after any command', value: `${bytesText(worstAfter.held.bytes, n)} (${worstAfter.held.what})`, pass: worstAfter.held.bytes <= bytesGoal(GOALS.anonAfterSort), goal: `≤ ${GOALS.anonAfterSort[0]} B/row + ${GOALS.anonAfterSort[1]} MB = ${(bytesGoal(GOALS.anonAfterSort) / MB).toFixed(0)} MB` }
      : { what: 'anonymous RSS less lazily free, worst after any command', value: '—', pass: null, goal: '—' },
    worstAfter.lazy
      ? { what: 'lazily free anonymous memory, worst after any command', value: `${bytesText(worstAfter.lazy.bytes, n)} (${worstAfter.lazy.what})`, pass: worstAfter.lazy.bytes <= GOALS.lazyFree * MB, goal: `≤ ${GOALS.lazyFree} MB` }
      : { what: 'lazily free anonymous memory, worst after any command', value: '—', pass: null, goal: '—' },
    { what: 'engine memory kept for reuse at the end (reclaimable)', value: bytesText(big.big_cached_bytes ?? 0, n), pass: null, goal: '—' },
    { what: 'peak RSS (VmHWM, mapped file pages included)', value: bytesText(hwm, n), pass: null, goal: '—' },
  ];
  if (polarsPeak) memory.push({ what: 'Polars peer: peak RSS of its process (the DataFrame and its commands)', value: bytesText(polarsPeak, n), pass: null, goal: '—' });
  return { key, csv, exp, reps, rows, memory, wrong };
}

function bytesText(bytes, n) {
  return `${(bytes / MB).toFixed(1)} MB (${(bytes / n).toFixed(1)} B/row)`;
}

// RssAnon, and what of it the kernel may reclaim at will (freed blocks kept for reuse,
// marked lazily free); the goal is held against the rest.
function memLine(what, m, n, goal, [perRow, mb]) {
  if (!m) return { what, value: '—', pass: null, goal: '—' };
  const held = m.anon - m.lazy;
  return {
    what,
    value: `${bytesText(held, n)}; RssAnon ${(m.anon / MB).toFixed(1)} MB of which ${(m.lazy / MB).toFixed(1)} MB lazily free`,
    pass: held <= goal,
    goal: `≤ ${perRow} B/row + ${mb} MB = ${(goal / MB).toFixed(0)} MB`,
  };
}

// ---- output -----------------------------------------------------------------------

function fmtMs(ms) {
  if (ms === null || ms === undefined) return '—';
  if (ms < 10) return `${ms.toFixed(2)} ms`;
  if (ms < 1000) return `${ms.toFixed(0)} ms`;
  return `${(ms / 1000).toFixed(2)} s`;
}

function fmtCount(v) {
  return v === null || v === undefined ? '—' : Math.round(v).toLocaleString('en-US');
}

function thp() {
  try {
    const m = /\[(\w+)\]/.exec(fs.readFileSync('/sys/kernel/mm/transparent_hugepage/enabled', 'utf8'));
    return m ? m[1] : 'unknown';
  } catch {
    return 'absent';
  }
}

function render(results, opt, duckVersion) {
  const cpu = (os.cpus()[0]?.model || 'unknown CPU').replace(/\s+/g, ' ').trim();
  const out = [];
  out.push(`Measured ${new Date().toISOString().slice(0, 16).replace('T', ' ')} UTC on ${cpu}, ${os.cpus().length} cores, ` +
    `${(os.totalmem() / 2 ** 30).toFixed(0)} GiB, transparent huge pages \`${thp()}\`` +
    `${process.env.BRINDLEX_CPU_LIMIT ? `, Brindlex limited to the ${process.env.BRINDLEX_CPU_LIMIT} kernels (BRINDLEX_CPU_LIMIT)` : ''}; file in the page cache unless said; ` +
    `ratio = Brindlex ÷ peer (lower is better); faults = minor page faults of the process during the command, sys = its system time` +
    `${duckVersion ? `; DuckDB ${duckVersion} with ${os.cpus().length} threads` : ''}.`);
  let allPass = true;
  for (const r of results) {
    out.push('');
    out.push(`### ${r.exp.shape ?? 'main'}: ${r.exp.rows.toLocaleString('en-US')} rows, ${(r.exp.bytes / MB).toFixed(0)} MB (\`${path.relative(repo, r.csv)}\`), ` +
      (r.reps >= 3 ? `median of ${r.reps} runs` : `median of 3 runs for loading and searching, ${r.reps} run(s) for sorts and statistics`));
    out.push('');
    out.push('| command | Brindlex | faults | sys | peer | peer time | peer faults | ratio | goal | result |');
    out.push('|---|---:|---:|---:|---|---:|---:|---:|---|---|');
    for (const l of r.rows) {
      const ours = l.ours?.ms ?? null;
      const peer = l.peer?.ms ?? null;
      const ratio = ours !== null && peer ? ours / peer : null;
      const goals = [];
      let result = '';
      const verdict = (ok) => {
        if (ok === null) return;
        result = result === 'FAIL' || !ok ? 'FAIL' : 'pass';
      };
      if (l.goal?.ratio !== undefined) {
        goals.push(`≤ ${l.goal.ratio}× peer`);
        if (ratio !== null) verdict(ratio <= l.goal.ratio);
      }
      if (l.goal?.ms !== undefined) {
        goals.push(`< ${l.goal.ms} ms`);
        if (ours !== null) verdict(ours < l.goal.ms);
      }
      if (l.goal?.faults !== undefined) {
        goals.push(`≤ ${l.goal.faults.toLocaleString('en-US')} faults`);
        if (l.ours?.faults !== null && l.ours?.faults !== undefined) verdict(l.ours.faults <= l.goal.faults);
      }
      if (l.ours?.error) result = 'error';
      else if (l.problem) result = 'WRONG ANSWER';
      if (result && result !== 'pass') allPass = false;
      const ourText = l.ours?.error ? 'error' : fmtMs(ours);
      out.push(`| ${l.command} | ${ourText} | ${fmtCount(l.ours?.faults)} | ${fmtMs(l.ours?.sysMs)} | ${l.peerName ?? '—'} | ${l.peerName ? fmtMs(peer) : '—'} | ${l.peerName ? fmtCount(l.peer?.faults) : '—'} | ${ratio === null ? '—' : `${ratio.toFixed(2)}×`} | ${goals.join(', ') || '—'} | ${result || '—'} |`);
    }
    out.push('');
    out.push('| memory and faults | value | goal | result |');
    out.push('|---|---|---|---|');
    for (const m of r.memory) {
      const result = m.pass === null ? '—' : m.pass ? 'pass' : 'FAIL';
      if (m.pass === false) allPass = false;
      out.push(`| ${m.what} | ${m.value} | ${m.goal} | ${result} |`);
    }
    out.push('');
    if (r.wrong.length) {
      for (const w of r.wrong) out.push(`- ${w}`);
    } else {
      out.push('Every answer was checked and right: row count and headers, the rows of every page, the first ' +
        `${PAGE_SIZE} keys after each sort, the match counts, all statistics; and the peers' counts.`);
    }
  }
  return { text: out.join('\n') + '\n', allPass };
}

async function main() {
  const opt = parseArgs(process.argv.slice(2));
  const keys = opt.keys;
  for (const k of keys) {
    const f = path.join(benchDir, 'data', `${DATASETS[k].file}.expect.json`);
    if (!fs.existsSync(f)) throw new Error(`${f} is missing: run bench/run, which generates the data`);
  }
  let duck = null;
  let duckVersion = null;
  if (opt.duckdb) {
    try {
      const { DuckDBInstance } = await import('@duckdb/node-api');
      const instance = await DuckDBInstance.create(':memory:', { threads: String(os.cpus().length) });
      const con = await instance.connect();
      duckVersion = (await con.runAndReadAll('SELECT version()')).getRowsJson()[0][0];
      duck = { instance, con };
    } catch (e) {
      log(`DuckDB is not available (${e.message}); its peers are left out. bench/run installs it.`);
    }
  }
  const results = [];
  for (const k of keys) results.push(await benchFile(opt, k, duck));
  const { text, allPass } = render(results, opt, duckVersion);
  fs.mkdirSync(path.dirname(opt.out), { recursive: true });
  fs.writeFileSync(opt.out, text);
  process.stdout.write(text);
  log(`table written to ${path.relative(process.cwd(), opt.out) || opt.out}`);
  const wrongAnswers = results.some((r) => r.rows.some((l) => l.problem));
  if (wrongAnswers) {
    log('some answers were wrong or failed: see the notes under the table');
    process.exitCode = 1;
  } else if (!allPass) {
    log('every answer was right; some goals were missed');
  }
}

main().catch((e) => {
  console.error('[bench] failed:', e.stack || e.message);
  process.exit(2);
});
