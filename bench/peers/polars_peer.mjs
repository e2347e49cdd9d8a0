// The Polars peer of the end-to-end bench: a process of its own that reads the CSV into a
// DataFrame once and then answers the bench's commands on it, one JSON line in, one out,
// so the driver can take turns between it and the host as it does with every peer. Its
// own process keeps Polars' gigabytes out of the driver (whose memory sampling and DuckDB
// share the machine) and gives them back when it ends.
//
//   in:  {"op":"read","file":F,"dtypes":{"col":"Float64",…}}   the CSV into memory
//        {"op":"sort","column":"amount","keep":"id","first":80} the whole order, materialised
//        {"op":"stats","column":"amount","numeric":true}         the aggregates of the column
//   out: {"ms":…,"faults":…,"sysMs":…,"rows":…} with the answer ("first": keys, "stats": {…})
//        or {"error":"…"}
//
// Times are taken inside the process (as the memchr counter does): no pipe, no start-up.
import readline from 'node:readline';
import pl from 'nodejs-polars';

let df = null;

function usage() {
  const u = process.resourceUsage();
  return { faults: u.minorPageFault, sys: u.systemCPUTime / 1000 };
}

function timed(fn) {
  const u0 = usage();
  const t0 = performance.now();
  const out = fn();
  const ms = performance.now() - t0;
  const u1 = usage();
  return { ms, faults: u1.faults - u0.faults, sysMs: u1.sys - u0.sys, ...out };
}

const asPlain = (v) => (typeof v === 'bigint' ? Number(v) : v);

const ops = {
  read({ file, dtypes }) {
    df = null;
    const types = {};
    for (const [c, t] of Object.entries(dtypes ?? {})) types[c] = pl[t];
    return timed(() => {
      df = pl.readCSV(file, { hasHeader: true, sep: ',', quoteChar: '"', inferSchemaLength: 10000, dtypes: types });
      return { rows: df.height };
    });
  },
  sort({ column, keep, first }) {
    const cols = keep && keep !== column ? [keep, column] : [column];
    let sorted = null;
    const r = timed(() => {
      sorted = df.select(...cols).sort(column);
      return { rows: sorted.height };
    });
    r.first = sorted.getColumn(column).head(first).toArray().map(asPlain);
    sorted = null;
    return r;
  },
  stats({ column, numeric }) {
    const c = pl.col(column);
    const aggs = [
      c.count().alias('count'),
      c.nUnique().alias('unique'),
      c.nullCount().alias('nulls'),
      c.min().alias('min'),
      c.max().alias('max'),
    ];
    if (numeric) aggs.push(c.mean().alias('mean'), c.median().alias('median'), c.std().alias('std'));
    return timed(() => {
      const row = df.select(...aggs).toRecords()[0];
      const stats = Object.fromEntries(Object.entries(row).map(([k, v]) => [k, asPlain(v)]));
      return { stats };
    });
  },
};

const rl = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
rl.on('line', (line) => {
  let answer;
  try {
    const msg = JSON.parse(line);
    const op = ops[msg.op];
    if (!op) throw new Error(`unknown op ${msg.op}`);
    if (msg.op !== 'read' && !df) throw new Error('no data read');
    answer = op(msg);
  } catch (e) {
    answer = { error: e.message || String(e) };
  }
  process.stdout.write(JSON.stringify(answer) + '\n');
});
