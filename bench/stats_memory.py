#!/usr/bin/env python3
"""Peak memory of get_column_stats, measured on the headless host.

Writes two tables into a scratch folder (N rows of the text `1`, and M distinct cells of
1 KiB), loads each into build/brindlex-headless, resets the peak (clear_refs), runs the
statistics of its column and reports: the peak resident set above the loaded table (bytes
per row), what stays resident after the command, and after loading a tiny file.

    bench/stats_memory.py [--ones 10000000] [--distinct 200000] [--host build/brindlex-headless]
"""
import argparse, json, os, random, subprocess, tempfile, time

ap = argparse.ArgumentParser()
ap.add_argument('--ones', type=int, default=10_000_000)
ap.add_argument('--distinct', type=int, default=200_000)
ap.add_argument('--host', default=os.path.join(os.path.dirname(__file__), '..', 'build', 'brindlex-headless'))
args = ap.parse_args()

work = tempfile.mkdtemp(prefix='brindlex-stats-mem-')
ones = os.path.join(work, 'ones.csv')
with open(ones, 'w') as f:
    f.write('v\n')
    for _ in range(args.ones // 1_000_000):
        f.write('1\n' * 1_000_000)
    f.write('1\n' * (args.ones % 1_000_000))
distinct = os.path.join(work, 'distinct.csv')
rng = random.Random(3)
with open(distinct, 'w') as f:
    f.write('v\n')
    for i in range(args.distinct):
        f.write('%08d' % i + rng.randbytes(508).hex() + '\n')
tiny = os.path.join(work, 'tiny.csv')
with open(tiny, 'w') as f:
    f.write('a\n1\n')


def measure(path, rows):
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, 'xdg'))
    p = subprocess.Popen([args.host], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         env=env, text=True)

    def call(i, cmd, a):
        p.stdin.write(json.dumps({'id': i, 'cmd': cmd, 'args': a}) + '\n')
        p.stdin.flush()
        t = time.time()
        while True:
            line = json.loads(p.stdout.readline())
            if line.get('id') == i:
                return time.time() - t, line

    def status():
        d = {}
        with open(f'/proc/{p.pid}/status') as s:
            for line in s:
                k, v = line.split(':', 1)
                if k in ('VmRSS', 'VmHWM'):
                    d[k] = int(v.split()[0]) * 1024
        return d

    call(1, 'load_csv', {'filePath': path})
    time.sleep(0.5)
    with open(f'/proc/{p.pid}/clear_refs', 'w') as c:
        c.write('5')  # the peak starts again from here
    base = status()['VmRSS']
    seconds, answer = call(2, 'get_column_stats', {'colIndex': 0})
    time.sleep(0.3)
    st = status()
    call(3, 'load_csv', {'filePath': tiny})
    time.sleep(0.3)
    after_tiny = status()['VmRSS']
    p.stdin.close()
    p.wait()
    mb = lambda b: b / 1048576
    print(f'{os.path.basename(path)}: {rows} rows, stats {seconds:.2f} s, unique {answer["ok"]["unique_count"]}; '
          f'peak above the loaded table {mb(st["VmHWM"] - base):.0f} MB ({(st["VmHWM"] - base) / rows:.1f} B/row), '
          f'kept after {mb(st["VmRSS"] - base):.0f} MB, resident after a tiny load {mb(after_tiny):.0f} MB')


measure(ones, args.ones)
measure(distinct, args.distinct)
for name in os.listdir(work):
    if name != 'xdg':
        os.remove(os.path.join(work, name))
subprocess.run(['rm', '-rf', work])
