// The dialect bench: what reading a file with another delimiter or encoding costs, against
// the same table read with the defaults. Drives brindlex-headless over JSON lines like the
// end-to-end bench, from one generated table (bench/data/rows_*.csv, made by bench/run):
//
//  - load_csv of the comma file, and of the same bytes with every ',' made ';' loaded with
//    `delimiter: ";"` (goal: within 10 %);
//  - sort_column (numeric amount, text name), search_csv (rare, frequent) and
//    get_column_stats (amount, name) of the table written in Windows-1252 (characters it
//    lacks become '?') loaded with `encoding: "windows-1252"`, against the same characters
//    written in UTF-8 and loaded with the defaults (goal: within 25 %).
//
// Each figure is the median of --reps runs, the two sides taken in turn; page faults (minor
// and major, of the host process, during the command) and the host's anonymous memory per
// row after the load are shown beside them.
//
//   node bench/e2e/dialects.mjs [--rows 1m|10m] [--reps N] [--build DIR] [--data DIR]
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '..', '..');

const opt = { rows: '1m', reps: 3, build: path.join(repo, 'build-bench'), data: path.join(repo, 'bench', 'data') };
for (let i = 2; i < process.argv.length; i++) {
  const a = process.argv[i];
  const v = () => process.argv[++i];
  if (a === '--rows') opt.rows = v();
  else if (a === '--reps') opt.reps = Math.max(1, parseInt(v(), 10) || 1);
  else if (a === '--build') opt.build = path.resolve(v());
  else if (a === '--data') opt.data = path.resolve(v());
  else throw new Error(`unknown argument ${a}`);
}
const log = (...a) => console.error('[dialects]', ...a);

// ---- the data ----------------------------------------------------------------------------

// Windows-1252 bytes for the code points 80-9F of that encoding (the rest of A0-FF is Latin-1).
const CP1252_HIGH = [0x20ac, 0x81, 0x201a, 0x192, 0x201e, 0x2026, 0x2020, 0x2021, 0x2c6, 0x2030, 0x160, 0x2039, 0x152,
  0x8d, 0x17d, 0x8f, 0x90, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014, 0x2dc, 0x2122, 0x161, 0x203a, 0x153,
  0x9d, 0x17e, 0x178];
const TO_1252 = new Map(CP1252_HIGH.map((cp, i) => [cp, 0x80 + i]));

function cp1252Byte(cp) {
  if (cp < 0x80 || (cp >= 0xa0 && cp <= 0xff)) return cp;
  return TO_1252.get(cp) ?? 0x3f; // '?'
}

// The UTF-8 table re-encoded as Windows-1252, and that text written back in UTF-8.
function makeEncodingPair(src, w1252Path, utf8Path) {
  const u = fs.readFileSync(src);
  const w = Buffer.allocUnsafe(u.length);
  let n = 0;
  for (let i = 0; i < u.length;) {
    const c = u[i];
    if (c < 0x80) { w[n++] = c; i++; continue; }
    const len = c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    let cp = len === 2 ? c & 0x1f : len === 3 ? c & 0x0f : c & 0x07;
    for (let k = 1; k < len; k++) cp = (cp << 6) | (u[i + k] & 0x3f);
    w[n++] = cp1252Byte(cp);
    i += len;
  }
  const wb = w.subarray(0, n);
  // Back to UTF-8 byte by byte (a decoder would need the whole file as one string).
  const back = Buffer.allocUnsafe(n * 3);
  let m = 0;
  for (let i = 0; i < n; i++) {
    const b = wb[i];
    const cp = b >= 0x80 && b < 0xa0 ? CP1252_HIGH[b - 0x80] : b;
    if (cp < 0x80) back[m++] = cp;
    else if (cp < 0x800) { back[m++] = 0xc0 | (cp >> 6); back[m++] = 0x80 | (cp & 0x3f); }
    else { back[m++] = 0xe0 | (cp >> 12); back[m++] = 0x80 | ((cp >> 6) & 0x3f); back[m++] = 0x80 | (cp & 0x3f); }
  }
  fs.writeFileSync(utf8Path, back.subarray(0, m));
  fs.writeFileSync(w1252Path, wb);
}

function makeSemicolon(src, dst) {
  const b = fs.readFileSync(src);
  for (let i = 0; i < b.length; i++) if (b[i] === 0x2c) b[i] = 0x3b;
  fs.writeFileSync(dst, b);
}

function derived(name, make) {
  const p = path.join(opt.data, name);
  if (!fs.existsSync(p)) {
    log(`writing ${p}`);
    make(p);
  }
  return p;
}

// ---- the host ----------------------------------------------------------------------------

function procStat(pid) {
  const s = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const f = s.slice(s.lastIndexOf(')') + 2).split(' ');
  return { minflt: Number(f[7]), majflt: Number(f[9]) };
}

function rssAnon(pid) {
  const m = /RssAnon:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  return m ? Number(m[1]) * 1024 : 0;
}

class Host {
  constructor(bin) {
    this.dataHome = fs.mkdtempSync(path.join(os.tmpdir(), 'brindlex-dialects-'));
    this.proc = spawn(bin, [], { env: { ...process.env, XDG_DATA_HOME: this.dataHome }, stdio: ['pipe', 'pipe', 'inherit'] });
    this.next = 1;
    this.pending = new Map();
    readline.createInterface({ input: this.proc.stdout }).on('line', (line) => {
      const at = process.hrtime.bigint();
      const msg = JSON.parse(line);
      const p = msg.event === undefined && this.pending.get(msg.id);
      if (!p) return;
      this.pending.delete(msg.id);
      p.resolve({ ...msg, ms: Number(at - p.sent) / 1e6 });
    });
  }

  // One command, with the page faults it caused.
  async call(cmd, args) {
    const id = this.next++;
    const before = procStat(this.proc.pid);
    const answer = await new Promise((resolve) => {
      this.pending.set(id, { resolve, sent: process.hrtime.bigint() });
      this.proc.stdin.write(JSON.stringify({ id, cmd, args }) + '\n');
    });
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
  const k = Math.floor(s.length / 2);
  return s.length % 2 ? s[k] : (s[k - 1] + s[k]) / 2;
};

// ---- the measurements --------------------------------------------------------------------

const src = path.join(opt.data, `rows_${opt.rows}.csv`);
if (!fs.existsSync(src)) throw new Error(`${src} is missing (bench/run --rows ${opt.rows} generates it)`);
const semicolon = derived(`rows_${opt.rows}.semicolon.csv`, (p) => makeSemicolon(src, p));
const w1252 = derived(`rows_${opt.rows}.cp1252.csv`, (p) => makeEncodingPair(src, p, p.replace('cp1252', 'cp1252-utf8')));
const twin = w1252.replace('cp1252', 'cp1252-utf8');
for (const f of [src, semicolon, w1252, twin]) fs.readFileSync(f); // into the page cache

const bin = path.join(opt.build, 'brindlex-headless');
const results = [];

// Two sides of one comparison, each run in a fresh host that first loads its file; the
// figure is `run(host)`'s call, or the load itself without one.
async function compare(name, goal, left, right) {
  const sides = [left, right].map((s) => ({ ...s, ms: [], minflt: [], majflt: [], anon: 0, rows: 0 }));
  for (let rep = 0; rep < opt.reps; rep++) {
    for (const s of sides) {
      const host = new Host(bin);
      try {
        const loaded = await host.call('load_csv', s.load);
        s.rows = loaded.ok.total_rows;
        s.anon = rssAnon(host.proc.pid);
        const m = s.run ? await s.run(host) : loaded;
        if (s.check) s.check(m.ok);
        s.ms.push(m.ms);
        s.minflt.push(m.minflt);
        s.majflt.push(m.majflt);
      } finally {
        host.close();
      }
    }
  }
  const [l, r] = sides.map((s) => ({ label: s.label, ms: median(s.ms), minflt: median(s.minflt), majflt: median(s.majflt), anonPerRow: s.anon / s.rows }));
  results.push({ name, goal, l, r, ratio: r.ms / l.ms });
  log(`${name}: ${l.ms.toFixed(0)} ms vs ${r.ms.toFixed(0)} ms`);
}

const run = async () => {
  await compare('load_csv', 1.10,
    { label: 'comma file', load: { filePath: src } },
    { label: 'semicolon file, delimiter ";"', load: { filePath: semicolon, delimiter: ';' } });
  await compare('load_csv (UTF-8 vs Windows-1252)', null,
    { label: 'UTF-8 twin', load: { filePath: twin } },
    { label: 'Windows-1252, encoding', load: { filePath: w1252, encoding: 'windows-1252' } });
  const commands = [
    ['sort_column amount (numeric)', 'sort_column', { colIndex: 1, ascending: true }],
    ['sort_column name (text)', 'sort_column', { colIndex: 3, ascending: true }],
    ['search_csv "kwyjibo" (rare)', 'search_csv', { query: 'kwyjibo' }],
    ['search_csv "quokka" (frequent)', 'search_csv', { query: 'quokka' }],
    ['search_csv "straße" (non-ASCII)', 'search_csv', { query: 'straße' }],
    ['get_column_stats amount', 'get_column_stats', { colIndex: 1 }],
    ['get_column_stats name', 'get_column_stats', { colIndex: 3 }],
  ];
  for (const [name, cmd, args] of commands) {
    let first = null;
    const same = (ok) => {
      const t = JSON.stringify(ok);
      if (first === null) first = t;
      else if (t !== first) throw new Error(`${name}: the two files answered differently`);
    };
    await compare(name, 1.25,
      { label: 'UTF-8 twin', load: { filePath: twin }, run: (h) => h.call(cmd, args), check: cmd === 'sort_column' ? null : same },
      { label: 'Windows-1252', load: { filePath: w1252, encoding: 'windows-1252' }, run: (h) => h.call(cmd, args), check: cmd === 'sort_column' ? null : same });
  }
};

await run();
const size = (f) => fs.statSync(f).size;
console.log(`\n### Dialects, ${opt.rows} rows (median of ${opt.reps})\n`);
console.log(`Files: comma ${(size(src) / 1e6).toFixed(0)} MB, semicolon ${(size(semicolon) / 1e6).toFixed(0)} MB, ` +
  `Windows-1252 ${(size(w1252) / 1e6).toFixed(0)} MB, its UTF-8 twin ${(size(twin) / 1e6).toFixed(0)} MB.\n`);
console.log('| command | default side | ms | faults (minor/major) | other side | ms | faults | ratio | goal | anon bytes/row (default / other) |');
console.log('|---|---|---|---|---|---|---|---|---|---|');
for (const x of results) {
  const goal = x.goal ? `≤ ${x.goal.toFixed(2)}× ${x.ratio <= x.goal ? 'pass' : 'MISS'}` : '—';
  console.log(`| ${x.name} | ${x.l.label} | ${x.l.ms.toFixed(0)} | ${x.l.minflt}/${x.l.majflt} | ${x.r.label} | ${x.r.ms.toFixed(0)} | ` +
    `${x.r.minflt}/${x.r.majflt} | ${x.ratio.toFixed(2)}× | ${goal} | ${x.l.anonPerRow.toFixed(1)} / ${x.r.anonPerRow.toFixed(1)} |`);
}
