// Test-only web server for the Brindlex page. It serves the files of ui/ under the same
// paths as the desktop shell ("/index.html", "/geometry.js", "/main.js", "/styles.css",
// "/fonts/<name>") and gives each page a `window.brindlex` backed by its own headless
// host process: commands go out as JSON lines over the host's standard input (the page
// posts them to /__bridge/<session>/invoke), and the host's events come back to the page
// as server-sent events on /__bridge/<session>/events.
//
// Used by the browser tests and the browser benchmark; never shipped.
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, existsSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, '..', '..');
const uiDir = join(repoRoot, 'ui');

const PAGE_FILES = {
  '/index.html': 'text/html; charset=utf-8',
  '/geometry.js': 'text/javascript; charset=utf-8',
  '/main.js': 'text/javascript; charset=utf-8',
  '/cells.js': 'text/javascript; charset=utf-8',
  '/find.js': 'text/javascript; charset=utf-8',
  '/profile-logic.js': 'text/javascript; charset=utf-8',
  '/profile.js': 'text/javascript; charset=utf-8',
  '/profile.css': 'text/css; charset=utf-8',
  '/styles.css': 'text/css; charset=utf-8',
};
const FONT_TYPES = { woff2: 'font/woff2', woff: 'font/woff', ttf: 'font/ttf' };

export function headlessPath(explicit) {
  return resolve(explicit || process.env.BRINDLEX_HEADLESS || join(repoRoot, 'build', 'brindlex-headless'));
}

// The page-side half of the bridge, placed before the page's own script.
function bridgeScript(session) {
  return `<script>
(function () {
  'use strict';
  if (window.brindlex) return; // a test supplied its own host
  var base = '/__bridge/' + ${JSON.stringify(session)};
  var listeners = new Map();
  var source = new EventSource(base + '/events');
  var opened = new Promise(function (res) { source.addEventListener('open', function () { res(); }, { once: true }); });
  source.onmessage = function (m) {
    var msg = JSON.parse(m.data);
    var set = listeners.get(msg.event);
    if (set) set.forEach(function (h) { h({ event: msg.event, payload: msg.payload }); });
    if (msg.event === 'load-progress') test.progress.push(msg.payload);
  };
  // Hooks for the tests: what the open dialog answers, which full path a dropped file
  // stands for, and a record of the calls made.
  var test = window.__bridgeTest = {
    session: ${JSON.stringify(session)},
    dialogAnswer: null,
    dialogCalls: [],
    // The save dialog's answer and calls, and the texts put on the clipboard.
    saveAnswer: null,
    saveCalls: [],
    clipboard: [],
    editCopies: 0,
    paths: new Map(),
    openedUrls: [],
    calls: [],
    progress: [],
    connected: false,
    onAnswer: null,
    // Delivers an event to the page's listeners as if the host had sent it.
    emit: function (event, payload) {
      var set = listeners.get(event);
      if (set) set.forEach(function (h) { h({ event: event, payload: payload }); });
    },
  };
  opened.then(function () { test.connected = true; });
  window.brindlex = {
    invoke: function (cmd, args) {
      var sent = performance.now();
      test.calls.push({ cmd: cmd, args: args });
      return fetch(base + '/invoke', {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ cmd: cmd, args: args === undefined ? {} : args }),
      }).then(function (r) { return r.json(); }).then(function (a) {
        if (test.onAnswer) test.onAnswer(cmd, args, sent, performance.now());
        if (Object.prototype.hasOwnProperty.call(a, 'error')) throw a.error;
        return a.ok;
      });
    },
    listen: function (event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return opened.then(function () {
        return function unlisten() { listeners.get(event).delete(handler); };
      });
    },
    dialog: {
      open: function (options) {
        test.dialogCalls.push(options);
        var a = test.dialogAnswer;
        if (a && typeof a === 'object' && a.fail) return Promise.reject(a.fail);
        return Promise.resolve(a);
      },
      save: function (options) {
        test.saveCalls.push(options);
        return Promise.resolve(test.saveAnswer);
      },
    },
    clipboard: {
      writeText: function (text) { test.clipboard.push(String(text)); return Promise.resolve(null); },
    },
    editCopy: function () { test.editCopies++; return Promise.resolve(null); },
    opener: {
      openUrl: function (url) { test.openedUrls.push(url); return Promise.resolve(); },
    },
    pathForFile: function (file) { return test.paths.get(file.name) || ''; },
  };
})();
</script>
`;
}

class HostSession {
  constructor(id, hostBin) {
    this.id = id;
    this.dataHome = mkdtempSync(join(tmpdir(), 'brindlex-data-'));
    this.nextId = 1;
    this.pending = new Map();
    this.clients = new Set();
    this.backlog = [];
    this.stderr = '';
    this.exited = false;
    this.proc = spawn(hostBin, [], {
      env: { ...process.env, XDG_DATA_HOME: this.dataHome },
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    this.proc.stderr.on('data', (d) => { this.stderr += d; });
    this.proc.on('exit', () => {
      this.exited = true;
      for (const done of this.pending.values()) done(JSON.stringify({ error: 'headless host exited' }));
      this.pending.clear();
    });
    this.proc.stdin.on('error', () => {});
    createInterface({ input: this.proc.stdout }).on('line', (line) => this.onLine(line));
  }

  onLine(line) {
    let msg;
    try { msg = JSON.parse(line); } catch { return; }
    if (msg && typeof msg.event === 'string') {
      if (msg.event === 'menu') { this.menuModel = msg.payload; return; }
      const frame = `data: ${JSON.stringify({ event: msg.event, payload: msg.payload })}\n\n`;
      if (this.clients.size === 0) this.backlog.push(frame);
      for (const res of this.clients) res.write(frame);
      return;
    }
    const done = this.pending.get(msg.id);
    if (done) {
      this.pending.delete(msg.id);
      // Pass the answer on as the host wrote it: {"id":..,"ok":..} or {"id":..,"error":..}.
      done(line);
    }
  }

  send(request) {
    return new Promise((res) => {
      if (this.exited) { res(JSON.stringify({ error: 'headless host exited' })); return; }
      const id = this.nextId++;
      this.pending.set(id, res);
      this.proc.stdin.write(JSON.stringify({ id, ...request }) + '\n');
    });
  }

  invoke(cmd, args) { return this.send({ cmd, args }); }
  // Runs the host's native-menu handler for a menu item id, as a click would.
  menu(itemId) { return this.send({ menu: itemId }); }

  attach(res) {
    this.clients.add(res);
    for (const frame of this.backlog) res.write(frame);
    this.backlog = [];
    res.on('close', () => this.clients.delete(res));
  }

  async close() {
    for (const res of this.clients) res.end();
    this.clients.clear();
    if (!this.exited) {
      const gone = new Promise((r) => this.proc.once('exit', r));
      this.proc.stdin.end();
      const timer = setTimeout(() => this.proc.kill('SIGKILL'), 3000);
      await gone;
      clearTimeout(timer);
    }
    rmSync(this.dataHome, { recursive: true, force: true });
  }
}

function readBody(req) {
  return new Promise((res, rej) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => res(Buffer.concat(chunks).toString('utf8')));
    req.on('error', rej);
  });
}

// Starts the server. Returns { origin, session(), close() }; session() spawns a host and
// returns its page address and handle.
export async function startServer({ headless } = {}) {
  const hostBin = headlessPath(headless);
  if (!existsSync(hostBin)) throw new Error(`headless host not found at ${hostBin}`);
  const sessions = new Map();
  let serial = 0;

  const server = createServer(async (req, res) => {
    try {
      const url = new URL(req.url, 'http://127.0.0.1');
      const path = url.pathname;

      if (path.startsWith('/__bridge/')) {
        const [, , sid, what] = path.split('/');
        const s = sessions.get(sid);
        if (!s) { res.writeHead(404).end(); return; }
        if (what === 'events' && req.method === 'GET') {
          res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-store', connection: 'keep-alive' });
          res.write(': connected\n\n');
          s.attach(res);
          return;
        }
        if (what === 'invoke' && req.method === 'POST') {
          const { cmd, args } = JSON.parse(await readBody(req));
          const line = await s.invoke(cmd, args);
          res.writeHead(200, { 'content-type': 'application/json', 'cache-control': 'no-store' });
          res.end(line);
          return;
        }
        res.writeHead(404).end();
        return;
      }

      if (PAGE_FILES[path]) {
        let body = readFileSync(join(uiDir, path.slice(1)));
        if (path === '/index.html') {
          const sid = url.searchParams.get('session');
          if (sid && sessions.has(sid)) {
            const html = body.toString('utf8');
            const at = html.indexOf('<script src="main.js">');
            if (at < 0) throw new Error('index.html has no main.js script element');
            body = Buffer.from(html.slice(0, at) + bridgeScript(sid) + html.slice(at), 'utf8');
          }
        }
        res.writeHead(200, { 'content-type': PAGE_FILES[path], 'cache-control': 'no-store' });
        res.end(body);
        return;
      }

      const font = /^\/fonts\/([A-Za-z0-9._-]+)\.(woff2|woff|ttf)$/.exec(path);
      if (font && !font[1].startsWith('.')) {
        const file = join(uiDir, 'fonts', `${font[1]}.${font[2]}`);
        if (existsSync(file)) {
          res.writeHead(200, { 'content-type': FONT_TYPES[font[2]], 'cache-control': 'no-store' });
          res.end(readFileSync(file));
          return;
        }
      }
      res.writeHead(404, { 'content-type': 'text/plain' }).end('not found');
    } catch (err) {
      res.writeHead(500, { 'content-type': 'text/plain' }).end(String(err && err.stack || err));
    }
  });

  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const origin = `http://127.0.0.1:${server.address().port}`;

  return {
    origin,
    // A page address without a bridge: the page's development fallback.
    bareUrl: `${origin}/index.html`,
    session() {
      const id = `s${++serial}`;
      const s = new HostSession(id, hostBin);
      sessions.set(id, s);
      return {
        id,
        url: `${origin}/index.html?session=${id}`,
        host: s,
        menu: (item) => s.menu(item),
        invoke: (cmd, args) => s.invoke(cmd, args),
        close: async () => { sessions.delete(id); await s.close(); },
      };
    },
    async close() {
      await Promise.all([...sessions.values()].map((s) => s.close()));
      sessions.clear();
      server.closeAllConnections?.();
      await new Promise((r) => server.close(r));
    },
  };
}

// Run directly: serve the page for a person to try it in a browser.
if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const srv = await startServer({ headless: process.argv[2] });
  const s = srv.session();
  console.log(`Brindlex page with a headless host: ${s.url}`);
}
