// The end-to-end bench: drives build-bench/brindlex-headless over JSON lines exactly as
// the page would, times every command as a round trip, checks every answer against what
// the generator says it must be, and runs the peers (wc, a memchr line count, ripgrep,
// DuckDB) on the same file in the same run. Figures are quoted as ratios to those peers,
// since the machine is shared and its absolute speed moves from run to run.
//
//   node bench/e2e/bench.mjs [--rows 1m|10m|all] [--reps N] [--build DIR] [--out FILE] [--no-duckdb]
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
  // reps: default runs of each measurement that has a goal (its median is reported)
  '1m': { rows: 1_000_000, file: 'rows_1m', reps: 3 },
  '10m': { rows: 10_000_000, file: 'rows_10m', reps: 3 },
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
    else throw new Error(`unknown argument ${a}`);
  }
  if (opt.rows !== 'all' && !DATASETS[opt.rows]) throw new Error(`--rows must be 1m, 10m or all, not ${opt.rows}`);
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

function procStatus(pid) {
  const out = {};
  try {
    for (const line of fs.readFileSync(`/proc/${pid}/status`, 'utf8').split('\n')) {
      const m = /^(\w+):\s+(\d+) kB/.exec(line);
      if (m) out[m[1]] = Number(m[2]) * 1024;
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
      p.resolve({ ...msg, ms: Number(arrived - p.sent) / 1e6 });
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

  call(cmd, args) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, sent: process.hrtime.bigint() });
      this.proc.stdin.write(JSON.stringify({ id, cmd, args }) + '\n');
    });
  }

  status() {
    return procStatus(this.proc.pid);
  }

  async close() {
    this.sample(false);
    this.proc.stdin.end();
    const { code, signal } = await this.exited;
    fs.rmSync(this.dataHome, { recursive: true, force: true });
    if (code !== 0) throw new Error(`host ended with ${code ?? signal}`);
  }
}

// Runs a process and times it from spawn to exit (milliseconds).
function runTimed(cmd, args) {
  const t0 = process.hrtime.bigint();
  const r = spawnSync(cmd, args, { encoding: 'utf8', maxBuffer: 1 << 20 });
  const ms = Number(process.hrtime.bigint() - t0) / 1e6;
  if (r.error) throw r.error;
  return { ms, stdout: r.stdout, status: r.status };
}

function warmCache(file) {
  spawnSync('cat', [file], { stdio: ['ignore', 'ignore', 'inherit'] });
}

const sqlText = (s) => `'${String(s).replaceAll("'", "''")}'`;

// The runs of one measured command. A run returns { ms, problem? } or { error }; the
// first error ends the series, the first wrong answer is kept.
class Series {
  constructor() {
    this.times = [];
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
    this.problem ??= r.problem ?? null;
  }
  get ms() {
    return this.times.length ? median(this.times) : null;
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

async function series(reps, run) {
  return (await pair(reps, run, null))[0];
}

// ---- checks of the host's answers -------------------------------------------------

function checkPageIds(rows, page) {
  if (!Array.isArray(rows) || rows.length !== PAGE_SIZE) return `page ${page}: ${rows?.length} rows, expected ${PAGE_SIZE}`;
  for (let i = 0; i < rows.length; i++) {
    if (!Array.isArray(rows[i]) || rows[i].length !== 7) return `page ${page} row ${i}: ${rows[i]?.length} cells, expected 7`;
    const want = String(page * PAGE_SIZE + i + 1);
    if (rows[i][0] !== want) return `page ${page} row ${i}: id ${rows[i][0]}, expected ${want}`;
  }
  return null;
}

function checkNumericPrefix(rows, exp) {
  if (!Array.isArray(rows) || rows.length !== exp.first.length) return `first page has ${rows?.length} rows`;
  for (let i = 0; i < rows.length; i++) {
    const v = Number(rows[i][exp.column]);
    if (v !== exp.first[i]) return `sorted position ${i}: amount ${rows[i][exp.column]}, expected ${exp.first[i]}`;
  }
  return null;
}

function checkTextPrefix(rows, exp) {
  if (!Array.isArray(rows) || rows.length !== exp.first.length) return `first page has ${rows?.length} rows`;
  for (let i = 0; i < rows.length; i++) {
    if (rows[i][exp.column] !== exp.first[i]) return `sorted position ${i}: ${rows[i][exp.column]}, expected ${exp.first[i]}`;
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
    for (const k of ['min', 'max']) if (s[k] !== exp[k]) return `${k} ${s[k]}, expected ${exp[k]}`;
    for (const k of ['mean', 'median', 'std_dev']) if (s[k] !== null) return `${k} ${s[k]}, expected null`;
    if (JSON.stringify(s.sample_values) !== JSON.stringify(exp.sample_values)) return `sample_values ${JSON.stringify(s.sample_values)}`;
  }
  return null;
}

// ---- one data file ----------------------------------------------------------------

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

  log(`${key}: ${csv} (${(exp.bytes / MB).toFixed(1)} MB, ${n} rows), ${reps} run(s) each`);
  warmCache(csv);

  // ---- single runs of every command, ours and the peers' ----
  const host = new Host(path.join(opt.build, 'brindlex-headless'));
  const call = async (cmd, args) => {
    const a = await host.call(cmd, args);
    if (a.error !== undefined) return { error: a.error, ms: a.ms };
    return a;
  };

  let anonAfterLoad = 0;
  const ourLoad = async () => {
    const a = await call('load_csv', { filePath: csv });
    if (a.error) return a;
    const meta = a.ok;
    let problem = null;
    if (meta.total_rows !== n) problem = `total_rows ${meta.total_rows}, expected ${n}`;
    else if (meta.file_size_bytes !== exp.bytes) problem = `file_size_bytes ${meta.file_size_bytes}, expected ${exp.bytes}`;
    else if (meta.headers.join() !== exp.columns.join()) problem = `headers ${meta.headers.join()}`;
    anonAfterLoad = host.status().RssAnon || 0;
    return { ms: a.ms, problem };
  };
  const ourSort = (expSort, check) => async () => {
    const a = await call('sort_column', { colIndex: expSort.column, ascending: true });
    if (a.error) return a;
    if (a.ok !== null) return { ms: a.ms, problem: `answer ${JSON.stringify(a.ok)}, expected null` };
    const page = await call('get_page', { page: 0, pageSize: PAGE_SIZE });
    return { ms: a.ms, problem: page.error ?? check(page.ok, expSort) };
  };
  const ourSearch = (which) => async () => {
    const a = await call('search_csv', { query: exp[which].query });
    if (a.error) return a;
    return { ms: a.ms, problem: checkPositions(a.ok, exp[which].matches, n) };
  };
  const ourStats = (which) => async () => {
    const a = await call('get_column_stats', { colIndex: exp[which].column });
    if (a.error) return a;
    return { ms: a.ms, problem: checkStats(a.ok, exp[which]) };
  };

  const wcRun = async () => {
    const r = runTimed('wc', ['-l', csv]);
    const lines = parseInt(r.stdout, 10);
    return { ms: r.ms, problem: lines === exp.lines ? null : `wc counted ${lines} lines, expected ${exp.lines}` };
  };
  // The program's own clock: open, map, count, unmap, without the process start.
  const memchrRun = (threads) => async () => {
    const r = runTimed(path.join(opt.build, 'brindlex_memchr_count'), [csv, String(threads)]);
    const [count, secs] = r.stdout.trim().split(/\s+/);
    return { ms: Number(secs) * 1000, problem: Number(count) === exp.lines ? null : `memchr counted ${count}` };
  };
  const rgRun = (which) => async () => {
    const r = runTimed('rg', ['-c', '-i', '--', exp[which].query, csv]);
    const count = parseInt(r.stdout, 10) || 0;
    return { ms: r.ms, problem: count === exp[which].matches ? null : `rg counted ${count} lines, expected ${exp[which].matches}` };
  };

  const dk = {};
  if (duck) {
    const { con } = duck;
    const typed = `read_csv(${sqlText(csv)}, header=true, delim=',', quote='"', escape='"', columns={'id':'BIGINT','amount':'DOUBLE','category':'VARCHAR','name':'VARCHAR','note':'VARCHAR','date':'VARCHAR','extra':'VARCHAR'})`;
    const texts = `read_csv(${sqlText(csv)}, header=true, delim=',', quote='"', escape='"', all_varchar=true)`;
    const q = async (sql) => {
      const t0 = performance.now();
      const r = await con.runAndReadAll(sql);
      return { ms: performance.now() - t0, rows: r.getRowsJson() };
    };
    const peerCheck = (ok, text) => (ok ? null : `DuckDB: ${text}`);
    dk.count = async () => {
      const r = await q(`SELECT count(*) FROM ${typed}`);
      return { ms: r.ms, problem: peerCheck(Number(r.rows[0][0]) === n, `count ${r.rows[0][0]}`) };
    };
    // The whole order is materialised with each row's id, as the host's sort yields the
    // whole display order; the first keys are checked like ours.
    const sortBy = (col, expSort) => async () => {
      const r = await q(`CREATE OR REPLACE TEMP TABLE sorted AS SELECT id, ${col} FROM ${typed} ORDER BY ${col}`);
      const head = (await q(`SELECT ${col} FROM sorted LIMIT ${PAGE_SIZE}`)).rows.map((x) => x[0]);
      await q('DROP TABLE sorted');
      const same = head.length === expSort.first.length && head.every((v, i) => v === expSort.first[i]);
      return { ms: r.ms, problem: peerCheck(same, `first sorted ${col} ${JSON.stringify(head.slice(0, 3))}`) };
    };
    dk.sortNum = sortBy('amount', exp.numeric_sort);
    dk.sortText = sortBy('name', exp.text_sort);
    const search = (which) => async () => {
      const like = sqlText(`%${exp[which].query}%`);
      const where = exp.columns.map((c) => `${c} ILIKE ${like}`).join(' OR ');
      const r = await q(`SELECT count(*) FROM ${texts} WHERE ${where}`);
      return { ms: r.ms, problem: peerCheck(Number(r.rows[0][0]) === exp[which].matches, `matches ${r.rows[0][0]}`) };
    };
    dk.rare = search('rare');
    dk.frequent = search('frequent');
    dk.numeric_stats = async () => {
      const r = await q(
        `SELECT count(*), count(DISTINCT amount), count(*) - count(amount), min(amount), max(amount), avg(amount), median(amount), stddev_pop(amount) FROM ${typed}`,
      );
      const [c, , nulls, mn, mx] = r.rows[0];
      const ns = exp.numeric_stats;
      return { ms: r.ms, problem: peerCheck(Number(c) === n && Number(nulls) === 0 && mn === ns.min && mx === ns.max, `stats ${JSON.stringify(r.rows[0])}`) };
    };
    dk.text_stats = async () => {
      const r = await q(`SELECT count(*), count(DISTINCT name), count(*) - count(name), min(name), max(name) FROM ${typed}`);
      const [c, distinct, nulls, mn, mx] = r.rows[0];
      const ts = exp.text_stats;
      return {
        ms: r.ms,
        problem: peerCheck(Number(c) === n && Number(distinct) === ts.unique_count && Number(nulls) === 0 && mn === ts.min && mx === ts.max, `stats ${JSON.stringify(r.rows[0])}`),
      };
    };
  }

  // ---- measurements ----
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
    const a = await call('get_page', { page: p, pageSize: PAGE_SIZE });
    if (a.error) {
      pageError = a.error;
      break;
    }
    pageTimes.push(a.ms);
    pageProblem ??= checkPageIds(a.ok, p);
  }
  host.sample(true);

  log('sorts');
  const [sortNum, duckSortNum] = await pair(reps, ourSort(exp.numeric_sort, checkNumericPrefix), dk.sortNum);
  const [sortText, duckSortText] = await pair(reps, ourSort(exp.text_sort, checkTextPrefix), dk.sortText);
  log('searches');
  const search = {};
  const rg = {};
  const duckSearch = {};
  for (const which of ['rare', 'frequent']) {
    [search[which], rg[which]] = await pair(cheap, ourSearch(which), rgRun(which));
    if (duck) duckSearch[which] = await series(once, dk[which]);
  }
  log('statistics');
  const stats = {};
  const duckStats = {};
  for (const which of ['numeric_stats', 'text_stats']) {
    [stats[which], duckStats[which]] = await pair(reps, ourStats(which), dk[which]);
  }
  const hwm = host.status().VmHWM || 0;
  const peakAnon = host.peakAnon;
  await host.close();

  // ---- the table ----
  const line = (command, ours, peerName, peer, goal) => {
    // goal: { ratio } against the peer, or { ms } absolute, or null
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
  line('load_csv', load, "memchr '\\n' count, 2 threads", memchr2, { ratio: 2 });
  line('load_csv', load, "memchr '\\n' count, 1 thread", memchr1, null);
  line('load_csv', load, 'wc -l', wc, null);
  if (duck) line('load_csv', load, 'DuckDB count(*)', duckCount, null);
  const pageMedian = { ms: pageTimes.length ? median(pageTimes) : null, problem: pageProblem, error: pageError };
  const pageP99 = { ms: pageTimes.length ? percentile(pageTimes, 0.99) : null, problem: pageProblem, error: pageError };
  line(`get_page ×${PAGE_SAMPLES}, median`, pageMedian, null, null, { ms: 1 });
  line(`get_page ×${PAGE_SAMPLES}, p99`, pageP99, null, null, { ms: 5 });
  line('sort_column amount (numeric)', sortNum, 'DuckDB ORDER BY amount', duckSortNum, duck ? { ratio: 0.25 } : null);
  line('sort_column name (text)', sortText, 'DuckDB ORDER BY name', duckSortText, duck ? { ratio: 0.5 } : null);
  line(`search_csv "${exp.rare.query}" (${exp.rare.matches} rows)`, search.rare, 'rg -c -i', rg.rare, { ratio: 1.5 });
  if (duck) line(`search_csv "${exp.rare.query}" (${exp.rare.matches} rows)`, search.rare, 'DuckDB ILIKE, all columns', duckSearch.rare, null);
  line(`search_csv "${exp.frequent.query}" (${exp.frequent.matches} rows)`, search.frequent, 'rg -c -i', rg.frequent, { ratio: 2 });
  if (duck) line(`search_csv "${exp.frequent.query}" (${exp.frequent.matches} rows)`, search.frequent, 'DuckDB ILIKE, all columns', duckSearch.frequent, null);
  line('get_column_stats amount (numeric)', stats.numeric_stats, 'DuckDB aggregates', duckStats.numeric_stats, duck ? { ratio: 0.5 } : null);
  line('get_column_stats name (text)', stats.text_stats, 'DuckDB aggregates', duckStats.text_stats, duck ? { ratio: 0.5 } : null);

  const memGoal = 12 * n + 50 * MB;
  const memory = [
    { what: 'anonymous RSS after load', bytes: anonAfterLoad, goal: memGoal },
    { what: 'anonymous RSS, sampled peak over all commands', bytes: peakAnon, goal: null },
    { what: 'peak RSS (VmHWM, mapped file pages included)', bytes: hwm, goal: null },
  ];
  return { key, csv, exp, reps, rows, memory, wrong };
}

// ---- output -----------------------------------------------------------------------

function fmtMs(ms) {
  if (ms === null || ms === undefined) return '—';
  if (ms < 10) return `${ms.toFixed(2)} ms`;
  if (ms < 1000) return `${ms.toFixed(0)} ms`;
  return `${(ms / 1000).toFixed(2)} s`;
}

function render(results, opt, duckVersion) {
  const cpu = (os.cpus()[0]?.model || 'unknown CPU').replace(/\s+/g, ' ').trim();
  const out = [];
  out.push(`Measured ${new Date().toISOString().slice(0, 16).replace('T', ' ')} UTC on ${cpu}, ${os.cpus().length} cores, ` +
    `${(os.totalmem() / 2 ** 30).toFixed(0)} GiB; file in the page cache; ` +
    `ratio = Brindlex ÷ peer (lower is better)${duckVersion ? `; DuckDB ${duckVersion} with ${os.cpus().length} threads` : ''}.`);
  let allPass = true;
  for (const r of results) {
    out.push('');
    out.push(`### ${r.exp.rows.toLocaleString('en-US')} rows, ${(r.exp.bytes / MB).toFixed(0)} MB (\`${path.relative(repo, r.csv)}\`), ` +
      (r.reps >= 3 ? `median of ${r.reps} runs` : `median of 3 runs for loading and searching, ${r.reps} run(s) for sorts and statistics`));
    out.push('');
    out.push('| command | Brindlex | peer | peer time | ratio | goal | result |');
    out.push('|---|---:|---|---:|---:|---|---|');
    for (const l of r.rows) {
      const ours = l.ours?.ms ?? null;
      const peer = l.peer?.ms ?? null;
      const ratio = ours !== null && peer ? ours / peer : null;
      let goal = '';
      let result = '';
      if (l.goal?.ratio !== undefined) {
        goal = `≤ ${l.goal.ratio}× peer`;
        if (ratio !== null) result = ratio <= l.goal.ratio ? 'pass' : 'FAIL';
      } else if (l.goal?.ms !== undefined) {
        goal = `< ${l.goal.ms} ms`;
        if (ours !== null) result = ours < l.goal.ms ? 'pass' : 'FAIL';
      }
      if (l.ours?.error) result = 'error';
      else if (l.problem) result = 'WRONG ANSWER';
      if (result && result !== 'pass') allPass = false;
      const ourText = l.ours?.error ? 'error' : fmtMs(ours);
      out.push(`| ${l.command} | ${ourText} | ${l.peerName ?? '—'} | ${l.peerName ? fmtMs(peer) : '—'} | ${ratio === null ? '—' : `${ratio.toFixed(2)}×`} | ${goal || '—'} | ${result || '—'} |`);
    }
    for (const m of r.memory) {
      let result = '—';
      if (m.goal) {
        result = m.bytes && m.bytes <= m.goal ? 'pass' : 'FAIL';
        if (result !== 'pass') allPass = false;
      }
      const goal = m.goal ? `≤ 12 B/row + 50 MB = ${(m.goal / MB).toFixed(0)} MB` : '—';
      out.push(`| ${m.what} | ${(m.bytes / MB).toFixed(1)} MB (${(m.bytes / r.exp.rows).toFixed(1)} B/row) | — | — | — | ${goal} | ${result} |`);
    }
    out.push('');
    if (r.wrong.length) {
      for (const w of r.wrong) out.push(`- ${w}`);
    } else {
      out.push('Every answer was checked and right: row count and headers, the ids of every page, the first ' +
        `${PAGE_SIZE} keys after each sort, the match counts, all statistics; and the peers' counts.`);
    }
  }
  return { text: out.join('\n') + '\n', allPass };
}

async function main() {
  const opt = parseArgs(process.argv.slice(2));
  const keys = opt.rows === 'all' ? Object.keys(DATASETS) : [opt.rows];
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
