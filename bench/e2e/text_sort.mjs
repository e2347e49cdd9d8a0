// The text-sort bench: sorting texts that share a long beginning, and the memory a sort and
// the statistics of a decoded (Windows-1252, UTF-16) table take. Drives brindlex-headless over
// JSON lines like the end-to-end bench, on files it writes itself (into --data):
//
//  - shared_prefix_{8,40,140}.csv: 1 M rows (--rows) whose text column shares its first 8,
//    40 or 140 bytes, then a random number; sort_column on it, each against the 8-byte file
//    in the same run (goal: the 40- and 140-byte files within 2x of the 8-byte one);
//  - decoded_{utf8,cp1252,utf16le}.csv: the same table of names and numbers in three
//    encodings; sort_column and get_column_stats of its text column, with the host's
//    anonymous memory sampled every 5 ms during the command (goal: the peak within
//    24 bytes a row + 100 MB).
//
// Times are medians of --reps runs, the sides taken in turn; minor page faults and the
// text bytes per row are shown beside them.
//
//   node bench/e2e/text_sort.mjs [--rows N] [--reps N] [--build DIR] [--data DIR] [--only prefix|memory]
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '..', '..');

const opt = { rows: 1000000, reps: 3, build: path.join(repo, 'build-bench'), data: path.join(repo, 'bench', 'data'), only: null };
for (let i = 2; i < process.argv.length; i++) {
  const a = process.argv[i];
  const v = () => process.argv[++i];
  if (a === '--rows') opt.rows = parseInt(v(), 10);
  else if (a === '--reps') opt.reps = Math.max(1, parseInt(v(), 10) || 1);
  else if (a === '--build') opt.build = path.resolve(v());
  else if (a === '--data') opt.data = path.resolve(v());
  else if (a === '--only') opt.only = v();
  else throw new Error(`unknown argument ${a}`);
}
const log = (...a) => console.error('[text_sort]', ...a);
fs.mkdirSync(opt.data, { recursive: true });

// ---- the data ----------------------------------------------------------------------------

let seed = 12345;
const rand = () => {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  return seed;
};

// Rows written in blocks, so a 1 M-row file never sits in memory as one string.
function writeRows(file, header, rows, row, encode = (s) => Buffer.from(s, 'utf8')) {
  const fd = fs.openSync(file, 'w');
  fs.writeSync(fd, encode(header + '\n'));
  let block = [];
  for (let i = 0; i < rows; i++) {
    block.push(row(i));
    if (block.length === 50000 || i === rows - 1) {
      fs.writeSync(fd, encode(block.join('\n') + '\n'));
      block = [];
    }
  }
  fs.closeSync(fd);
}

function made(name, make) {
  const p = path.join(opt.data, `${name}_${opt.rows}.csv`);
  if (!fs.existsSync(p)) {
    log(`writing ${p}`);
    seed = 12345;
    make(p);
  }
  return p;
}

const prefixFile = (len) => made(`shared_prefix_${len}`, (p) => {
  const prefix = 'customer-record/'.repeat(10).slice(0, len);
  writeRows(p, 'key,n', opt.rows, (i) => `${prefix}${String(rand()).padStart(10, '0')},${i}`);
});

const NAMES = ['Ødegård', 'Müller', 'Straße', 'Zoë', 'Renée', 'Garçon', 'naïve', 'Smith', 'O\'Brien', 'Ångström', 'Núñez', 'Łukasz'];
const decodedRow = () => `${NAMES[rand() % NAMES.length]} ${NAMES[rand() % NAMES.length]} ${rand() % 100000},${rand() % 1000}`;
const decodedFiles = () => ({
  utf8: made('decoded_utf8', (p) => writeRows(p, 'name,n', opt.rows, decodedRow)),
  // Łukasz has no Windows-1252 form: '?' stands for it there, as the encoder would write.
  cp1252: made('decoded_cp1252', (p) => writeRows(p, 'name,n', opt.rows, decodedRow, (s) => Buffer.from(s.replace(/Ł/g, '?'), 'latin1'))),
  utf16le: made('decoded_utf16le', (p) => writeRows(p, 'name,n', opt.rows, decodedRow, (s) => Buffer.from(s, 'utf16le'))),
});

// ---- the host ----------------------------------------------------------------------------

function minflt(pid) {
  const s = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  return Number(s.slice(s.lastIndexOf(')') + 2).split(' ')[7]);
}
function rssAnon(pid) {
  const m = /RssAnon:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  return m ? Number(m[1]) * 1024 : 0;
}

class Host {
  constructor(bin) {
    this.dataHome = fs.mkdtempSync(path.join(os.tmpdir(), 'brindlex-textsort-'));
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

  // One command, its page faults and (with `sample`) the peak anonymous memory during it.
  async call(cmd, args, sample = false) {
    const id = this.next++;
    const pid = this.proc.pid;
    const before = minflt(pid);
    let peak = rssAnon(pid);
    const timer = sample ? setInterval(() => { peak = Math.max(peak, rssAnon(pid)); }, 5) : null;
    const answer = await new Promise((resolve) => {
      this.pending.set(id, { resolve, sent: process.hrtime.bigint() });
      this.proc.stdin.write(JSON.stringify({ id, cmd, args }) + '\n');
    });
    if (timer) clearInterval(timer);
    peak = Math.max(peak, rssAnon(pid));
    if (answer.error !== undefined) throw new Error(`${cmd}: ${answer.error}`);
    return { ...answer, minflt: minflt(pid) - before, peak };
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
const bin = path.join(opt.build, 'brindlex-headless');
const fmtMs = (ms) => (ms >= 1000 ? `${(ms / 1000).toFixed(2)} s` : `${ms.toFixed(0)} ms`);
const fmtMB = (b) => `${(b / 1e6).toFixed(1)} MB`;

// ---- shared beginnings -------------------------------------------------------------------

async function prefixBench() {
  const files = [8, 40, 140].map((len) => ({ len, file: prefixFile(len), ms: [], minflt: [] }));
  for (const f of files) fs.readFileSync(f.file); // into the page cache
  for (let rep = 0; rep < opt.reps; rep++) {
    for (const f of files) {
      const host = new Host(bin);
      try {
        await host.call('load_csv', { filePath: f.file });
        const m = await host.call('sort_column', { colIndex: 0, ascending: true });
        // The first rows must be in order.
        const page = (await host.call('get_page', { page: 0, pageSize: 200 })).ok.map((r) => r[0]);
        for (let i = 1; i < page.length; i++) if (page[i - 1] > page[i]) throw new Error(`shared ${f.len}: rows out of order`);
        f.ms.push(m.ms);
        f.minflt.push(m.minflt);
      } finally {
        host.close();
      }
    }
  }
  const peer = median(files[0].ms);
  const lines = [
    `#### text sort of values sharing their beginning: ${opt.rows.toLocaleString('en')} rows, median of ${opt.reps}`,
    '',
    '| file | text bytes a row | sort_column | faults | peer | ratio | goal | result |',
    '|---|---:|---:|---:|---|---:|---|---|',
  ];
  for (const f of files) {
    const ms = median(f.ms);
    const ratio = ms / peer;
    const isPeer = f.len === 8;
    lines.push(`| shared ${f.len} bytes | ${f.len + 10} | ${fmtMs(ms)} | ${median(f.minflt).toLocaleString('en')} | ${isPeer ? '—' : 'shared 8 bytes'} | ${isPeer ? '—' : `${ratio.toFixed(2)}×`} | ${isPeer ? '—' : '≤ 2× peer'} | ${isPeer ? '—' : ratio <= 2 ? 'pass' : 'MISS'} |`);
  }
  return lines.join('\n');
}

// ---- decoded memory ----------------------------------------------------------------------

async function memoryBench() {
  const files = decodedFiles();
  const lines = [
    `#### memory of text sort and statistics of decoded tables: ${opt.rows.toLocaleString('en')} rows, median of ${opt.reps}`,
    '',
    `| table | command | time | peak anonymous memory during it | per row | goal (24 B/row + 100 MB = ${fmtMB(24 * opt.rows + 100e6)}) |`,
    '|---|---|---:|---:|---:|---|',
  ];
  const sides = [['UTF-8', files.utf8, undefined], ['Windows-1252', files.cp1252, 'windows-1252'], ['UTF-16LE', files.utf16le, 'utf-16le']];
  for (const [cmd, args] of [['sort_column', { colIndex: 0, ascending: true }], ['get_column_stats', { colIndex: 0 }]]) {
    for (const [label, file, encoding] of sides) {
      const ms = [];
      const peaks = [];
      for (let rep = 0; rep < opt.reps; rep++) {
        const host = new Host(bin);
        try {
          await host.call('load_csv', encoding ? { filePath: file, encoding } : { filePath: file });
          const m = await host.call(cmd, args, true);
          ms.push(m.ms);
          peaks.push(m.peak);
        } finally {
          host.close();
        }
      }
      const peak = median(peaks);
      const goal = 24 * opt.rows + 100e6;
      lines.push(`| ${label} | ${cmd} | ${fmtMs(median(ms))} | ${fmtMB(peak)} | ${(peak / opt.rows).toFixed(1)} B | ${peak <= goal ? 'pass' : 'MISS'} |`);
    }
  }
  return lines.join('\n');
}

const out = [];
if (opt.only !== 'memory') out.push(await prefixBench());
if (opt.only !== 'prefix') out.push(await memoryBench());
console.log(out.join('\n\n'));
