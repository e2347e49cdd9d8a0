// Sorting a filtered view: its cost should follow the rows shown, not the table. Drives
// brindlex-headless over JSON lines on the generated table (bench/data/rows_*.csv): filters
// to a query matching a few percent of the rows, sorts the view (numeric and text column),
// and pairs each with the same sort of the whole table in the same run (the peer), in
// turn, --reps times; then times clear_filter right after a filtered sort (which makes the
// whole order itself when the background follow-up has not finished) and after the
// follow-up had time to finish. Minor page faults of the host beside each time.
//
//   node bench/e2e/filtered_sort.mjs [--rows 1m|10m] [--reps N] [--query Q] [--build DIR] [--data DIR]
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '..', '..');
const opt = { rows: '1m', reps: 5, query: 'varga', build: path.join(repo, 'build'), data: path.join(repo, 'bench', 'data') };
for (let i = 2; i < process.argv.length; i++) {
  const a = process.argv[i];
  const v = () => process.argv[++i];
  if (a === '--rows') opt.rows = v();
  else if (a === '--reps') opt.reps = Math.max(1, parseInt(v(), 10) || 1);
  else if (a === '--query') opt.query = v();
  else if (a === '--build') opt.build = path.resolve(v());
  else if (a === '--data') opt.data = path.resolve(v());
  else throw new Error(`unknown argument ${a}`);
}

// Minor faults and CPU time (user + system, ms) of the host so far.
function usage(pid) {
  const s = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const f = s.slice(s.lastIndexOf(')') + 2).split(' ');
  const tick = 1000 / 100; // USER_HZ
  return { faults: Number(f[7]), cpu: (Number(f[11]) + Number(f[12])) * tick };
}

const dataHome = fs.mkdtempSync(path.join(os.tmpdir(), 'brindlex-fsort-'));
const proc = spawn(path.join(opt.build, 'brindlex-headless'), [], {
  env: { ...process.env, XDG_DATA_HOME: dataHome }, stdio: ['pipe', 'pipe', 'inherit'],
});
let next = 1;
const pending = new Map();
readline.createInterface({ input: proc.stdout }).on('line', (line) => {
  const msg = JSON.parse(line);
  if (msg.event !== undefined) return;
  const p = pending.get(msg.id);
  if (!p) return;
  pending.delete(msg.id);
  p(msg);
});
async function call(cmd, args) {
  const id = next++;
  const u0 = usage(proc.pid);
  const t0 = process.hrtime.bigint();
  const msg = await new Promise((resolve) => {
    pending.set(id, resolve);
    proc.stdin.write(JSON.stringify({ id, cmd, args }) + '\n');
  });
  const ms = Number(process.hrtime.bigint() - t0) / 1e6;
  if (msg.error !== undefined) throw new Error(`${cmd}: ${msg.error}`);
  const u1 = usage(proc.pid);
  return { ok: msg.ok, ms, faults: u1.faults - u0.faults, cpu: u1.cpu - u0.cpu };
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const file = path.join(opt.data, `rows_${opt.rows}.csv`);
const meta = (await call('load_csv', { filePath: file })).ok;
const amount = meta.headers.indexOf('amount');
const name = meta.headers.indexOf('name');
const out = [];
for (const [col, label] of [[amount, 'amount (numeric)'], [name, 'name (text)']]) {
  const view = [], whole = [], viewF = [], wholeF = [], viewC = [], wholeC = [];
  let shown = 0;
  for (let r = 0; r < opt.reps; r++) {
    await call('clear_filter', {});
    const w = await call('sort_column', { colIndex: col, ascending: r % 2 === 0 });
    whole.push(w.ms); wholeF.push(w.faults); wholeC.push(w.cpu);
    shown = (await call('filter_rows', { query: opt.query })).ok.visible_rows;
    const v = await call('sort_column', { colIndex: col, ascending: r % 2 === 1 });
    view.push(v.ms); viewF.push(v.faults); viewC.push(v.cpu);
    await sleep(Math.max(500, 3 * w.ms)); // the follow-up finishes
  }
  // clear_filter right after a filtered sort (it makes the whole order when the follow-up
  // has not) and after the follow-up had time.
  await call('filter_rows', { query: opt.query });
  await call('sort_column', { colIndex: col, ascending: true });
  const clearNow = await call('clear_filter', {});
  await call('filter_rows', { query: opt.query });
  const s = await call('sort_column', { colIndex: col, ascending: false });
  await sleep(Math.max(500, 3 * median(whole)) + s.ms);
  const clearLater = await call('clear_filter', {});
  out.push({ label, shown, total: meta.total_rows, view: median(view), viewF: median(viewF), viewC: median(viewC),
    whole: median(whole), wholeF: median(wholeF), wholeC: median(wholeC), clearNow: clearNow.ms,
    clearLater: clearLater.ms });
}
proc.stdin.end();
console.log(`rows_${opt.rows}.csv, query "${opt.query}", median of ${opt.reps} paired runs\n`);
console.log('| column | rows shown | sort of the view: wall, CPU, faults | sort of the table: wall, CPU, faults | ratio (wall, CPU) | clear_filter at once | clear_filter later |');
console.log('|---|---:|---:|---:|---:|---:|---:|');
for (const o of out) {
  console.log(`| ${o.label} | ${o.shown.toLocaleString('en')} of ${o.total.toLocaleString('en')} | ` +
    `${o.view.toFixed(0)} ms, ${o.viewC} ms, ${o.viewF} | ${o.whole.toFixed(0)} ms, ${o.wholeC} ms, ${o.wholeF} | ` +
    `${(o.view / o.whole).toFixed(3)}×, ${(o.viewC / Math.max(1, o.wholeC)).toFixed(3)}× | ` +
    `${o.clearNow.toFixed(0)} ms | ${o.clearLater.toFixed(1)} ms |`);
}
