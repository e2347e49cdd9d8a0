// The find bench: filtering to the matching rows, pages of a filtered view, and how soon a
// cancel takes effect. Drives brindlex-headless over JSON lines like the end-to-end bench,
// on the generated table (bench/data/rows_*.csv, made by bench/run), whose "frequent"
// query matches about 30 % of the rows:
//
//  - filter_rows of that query against search_csv of it (goal: within 1.25×), the two
//    taken in turn, each the median of --reps runs;
//  - get_page (with rowNumbers, as the page asks while filtered) of random pages of the
//    filtered view: median and p99 (goals: those of get_page, 1 ms and 5 ms);
//  - cancel during a sort (numeric and text), a search and statistics: from the moment
//    `cancel` is sent to the moment the command answers "Cancelled", the request sent at a
//    random point of the command's run (goal: median within 50 ms).
//
// Page faults (minor and major, of the host process, during the command) are given beside
// each figure.
//
//   node bench/e2e/find.mjs [--rows 1m|10m] [--reps N] [--build DIR] [--data DIR]
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '..', '..');

const opt = { rows: '1m', reps: 5, build: path.join(repo, 'build-bench'), data: path.join(repo, 'bench', 'data') };
for (let i = 2; i < process.argv.length; i++) {
  const a = process.argv[i];
  const v = () => process.argv[++i];
  if (a === '--rows') opt.rows = v();
  else if (a === '--reps') opt.reps = Math.max(1, parseInt(v(), 10) || 1);
  else if (a === '--build') opt.build = path.resolve(v());
  else if (a === '--data') opt.data = path.resolve(v());
  else throw new Error(`unknown argument ${a}`);
}
const log = (...a) => console.error('[find]', ...a);
const GOALS = { filter: 1.25, pageMedian: 1, pageP99: 5, cancelMedian: 50 };
const PAGE_SIZE = 80;

function procStat(pid) {
  const s = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const f = s.slice(s.lastIndexOf(')') + 2).split(' ');
  return { minflt: Number(f[7]), majflt: Number(f[9]) };
}

class Host {
  constructor(bin) {
    this.dataHome = fs.mkdtempSync(path.join(os.tmpdir(), 'brindlex-find-'));
    this.proc = spawn(bin, [], { env: { ...process.env, XDG_DATA_HOME: this.dataHome }, stdio: ['pipe', 'pipe', 'inherit'] });
    this.next = 1;
    this.pending = new Map();
    readline.createInterface({ input: this.proc.stdout }).on('line', (line) => {
      const at = process.hrtime.bigint();
      const msg = JSON.parse(line);
      const p = msg.event === undefined && this.pending.get(msg.id);
      if (!p) return;
      this.pending.delete(msg.id);
      p.resolve({ ...msg, at, ms: Number(at - p.sent) / 1e6 });
    });
  }

  // Sends a command; the promise resolves with the answer and the time it arrived.
  send(cmd, args) {
    const id = this.next++;
    return new Promise((resolve) => {
      this.pending.set(id, { resolve, sent: process.hrtime.bigint() });
      this.proc.stdin.write(JSON.stringify({ id, cmd, args }) + '\n');
    });
  }

  // One command, with the page faults it caused; fails on an error answer.
  async call(cmd, args) {
    const before = procStat(this.proc.pid);
    const answer = await this.send(cmd, args);
    const after = procStat(this.proc.pid);
    if (answer.error !== undefined) throw new Error(`${cmd}: ${answer.error}`);
    return { ...answer, minflt: after.minflt - before.minflt, majflt: after.majflt - before.majflt };
  }

  close() {
    this.proc.stdin.end();
    fs.rmSync(this.dataHome, { recursive: true, force: true });
  }
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) >> 1] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const p99 = (xs) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * 0.99))];
const ms = (v) => (v < 10 ? v.toFixed(2) : v.toFixed(0)) + ' ms';
const faults = (runs) => `${median(runs.map((r) => r.minflt)).toLocaleString('en-US')} minor / ${median(runs.map((r) => r.majflt))} major`;

async function main() {
  const file = { '1m': 'rows_1m', '10m': 'rows_10m' }[opt.rows];
  if (!file) throw new Error('--rows takes 1m or 10m');
  const csv = path.join(opt.data, `${file}.csv`);
  const exp = JSON.parse(fs.readFileSync(path.join(opt.data, `${file}.expect.json`), 'utf8'));
  const host = new Host(path.join(opt.build, 'brindlex-headless'));
  const lines = [];
  try {
    log(`loading ${csv}`);
    await host.call('load_csv', { filePath: csv });
    const query = exp.frequent.query;

    // Filter against search, in turn.
    log(`filter_rows and search_csv "${query}"`);
    const search = [];
    const filter = [];
    for (let i = 0; i < opt.reps; i++) {
      const s = await host.call('search_csv', { query });
      if (s.ok.length !== exp.frequent.matches) throw new Error(`search found ${s.ok.length}, expected ${exp.frequent.matches}`);
      search.push(s);
      await host.call('clear_filter', {});
      const f = await host.call('filter_rows', { query });
      if (f.ok.visible_rows !== exp.frequent.matches) throw new Error(`filter kept ${f.ok.visible_rows} rows`);
      filter.push(f);
    }
    const ratio = median(filter.map((r) => r.ms)) / median(search.map((r) => r.ms));
    lines.push(`| filter_rows "${query}" (${exp.frequent.matches.toLocaleString('en-US')} rows) | ${ms(median(filter.map((r) => r.ms)))} (${faults(filter)}) | search_csv, same query | ${ms(median(search.map((r) => r.ms)))} (${faults(search)}) | ${ratio.toFixed(2)}× | ≤ ${GOALS.filter}× | ${ratio <= GOALS.filter ? 'pass' : 'FAIL'} |`);

    // Pages of the filtered view.
    log('pages of the filtered view');
    const visible = exp.frequent.matches;
    let seed = 0x5eed;
    const rand = () => ((seed = (seed * 1103515245 + 12345) >>> 0) / 2 ** 32);
    const pageRuns = [];
    for (let i = 0; i < 200; i++) {
      const page = Math.floor(rand() * Math.floor(visible / PAGE_SIZE));
      const a = await host.call('get_page', { page, pageSize: PAGE_SIZE, rowNumbers: true });
      if (a.ok.rows.length !== PAGE_SIZE) throw new Error(`page ${page} has ${a.ok.rows.length} rows`);
      pageRuns.push(a);
    }
    const pm = median(pageRuns.map((r) => r.ms));
    const pp = p99(pageRuns.map((r) => r.ms));
    lines.push(`| get_page ×200 of the filtered view (rowNumbers), median | ${ms(pm)} (${faults(pageRuns)}) | — | — | — | ≤ ${GOALS.pageMedian} ms | ${pm <= GOALS.pageMedian ? 'pass' : 'FAIL'} |`);
    lines.push(`| get_page ×200 of the filtered view (rowNumbers), p99 | ${ms(pp)} | — | — | — | ≤ ${GOALS.pageP99} ms | ${pp <= GOALS.pageP99 ? 'pass' : 'FAIL'} |`);
    await host.call('clear_filter', {});

    // Cancel latency.
    const long = [];
    if (exp.numeric_sort) long.push([`sort_column ${exp.columns[exp.numeric_sort.column]} (numeric)`, 'sort_column', { colIndex: exp.numeric_sort.column, ascending: true }]);
    long.push([`sort_column ${exp.columns[exp.text_sort.column]} (text)`, 'sort_column', { colIndex: exp.text_sort.column, ascending: true }]);
    long.push([`search_csv "${query}"`, 'search_csv', { query }]);
    if (exp.numeric_stats) long.push([`get_column_stats ${exp.columns[exp.numeric_stats.column]}`, 'get_column_stats', { colIndex: exp.numeric_stats.column }]);
    for (const [what, cmd, args] of long) {
      log(`cancel during ${what}`);
      const full = (await host.call(cmd, args)).ms;
      const lat = [];
      let finished = 0;
      for (let i = 0; i < opt.reps; i++) {
        const work = host.send(cmd, args);
        await new Promise((r) => setTimeout(r, full * (0.1 + 0.8 * rand())));
        const sent = process.hrtime.bigint();
        const c = await host.send('cancel', {});
        const a = await work;
        if (a.error === 'Cancelled') lat.push(Number(a.at - sent) / 1e6);
        else if (a.error !== undefined) throw new Error(`${cmd}: ${a.error}`);
        else finished++;
        if (c.error !== undefined) throw new Error(`cancel: ${c.error}`);
      }
      const m = lat.length ? median(lat) : null;
      lines.push(`| cancel during ${what} (${ms(full)} in full) | ${m === null ? '—' : ms(m)} median of ${lat.length} (max ${lat.length ? ms(Math.max(...lat)) : '—'}${finished ? `, ${finished} finished first` : ''}) | — | — | — | ≤ ${GOALS.cancelMedian} ms | ${m !== null && m <= GOALS.cancelMedian ? 'pass' : 'FAIL'} |`);
    }
  } finally {
    host.close();
  }
  console.log(`\n### Find: filter, filtered pages, cancel (${opt.rows} rows, ${opt.reps} runs each, ${os.cpus().length} CPUs)\n`);
  console.log('| measurement | Brindlex | peer | peer time | ratio | goal | |');
  console.log('|---|---|---|---|---|---|---|');
  for (const l of lines) console.log(l);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
