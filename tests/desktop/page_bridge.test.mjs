// The page bridge script (src/desktop/page_bridge.js) in Chromium, with the host's
// message channel replaced by a recorder: calls and their answers, events, the open
// dialog's request, paths of dropped files, and the opener's link-click rule.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const root = fileURLToPath(new URL('../..', import.meta.url));
const bridgeScript = readFileSync(`${root}/src/desktop/page_bridge.js`, 'utf8');

let browser, page;

before(async () => {
  browser = await chromium.launch({
    executablePath: process.env.BRINDLEX_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  page = await browser.newPage();
  // What WebKitGTK provides for a registered message handler, recording each message.
  await page.addInitScript(() => {
    window.__sent = [];
    window.webkit = { messageHandlers: { brindlex_ipc: { postMessage: (m) => window.__sent.push(JSON.parse(m)) } } };
  });
  // The platform settings, as the shell places them before the bridge script.
  await page.addInitScript(() => {
    Object.defineProperty(window, '__brindlex_settings', { value: Object.freeze({ doubleClickMs: 400 }) });
  });
  await page.addInitScript(bridgeScript);
  // A real navigation, so the init scripts run as they do at each page load in the shell.
  await page.route('https://brindlex.test/', (route) => route.fulfill({ contentType: 'text/html', body: testPage }));
  await page.goto('https://brindlex.test/');
  await page.evaluate(() => {
    document.getElementById('taken').addEventListener('click', (e) => e.preventDefault());
    // Keeps the test page in place whatever the bridge leaves alone.
    window.addEventListener('click', (e) => e.preventDefault());
  });
});

const testPage = `<!doctype html><body>
    <a id="blank" href="https://example.com/a" target="_blank">a</a>
    <a id="plain" href="https://example.com/b">b</a>
    <a id="mail" href="mailto:x@example.com" target="_blank">m</a>
    <a id="tel" href="tel:+123" target="_blank">t</a>
    <a id="js" href="javascript:void 0" target="_blank">j</a>
    <a id="file" href="file:///etc/passwd" target="_blank">f</a>
    <a id="taken" href="https://example.com/taken" target="_blank"><span id="inner">x</span></a>
  </body>`;

after(async () => { await browser?.close(); });

const takeSent = () => page.evaluate(() => window.__sent.splice(0));

test('invoke resolves with the answer value and rejects with the failure text', async () => {
  await takeSent();
  const results = await page.evaluate(async () => {
    const ok = window.brindlex.invoke('get_page', { page: 0, pageSize: 80 });
    const bad = window.brindlex.invoke('load_csv', { filePath: '/nope' });
    const [a, b] = window.__sent;
    window.__brindlex_host.settle(b.id, false, 'Cannot open file: "); alert(1); ("\u2028</script>');
    window.__brindlex_host.settle(a.id, true, [['</script>', '\\', '"']]);
    window.__brindlex_host.settle(a.id, true, 'settled twice');  // ignored
    return { sent: [a, b], ok: await ok, bad: await bad.catch((e) => ({ rejected: e })) };
  });
  assert.deepEqual(results.sent[0], { kind: 'invoke', id: results.sent[0].id, cmd: 'get_page', args: { page: 0, pageSize: 80 } });
  assert.equal(results.sent[1].cmd, 'load_csv');
  assert.notEqual(results.sent[0].id, results.sent[1].id);
  assert.deepEqual(results.ok, [['</script>', '\\', '"']]);
  assert.deepEqual(results.bad, { rejected: 'Cannot open file: "); alert(1); ("\u2028</script>' });
  await takeSent();
});

test('listen delivers {event, payload} to every listener until unlistened', async () => {
  const seen = await page.evaluate(async () => {
    const got = [];
    const un1 = await window.brindlex.listen('load-progress', (e) => got.push(['one', e]));
    await window.brindlex.listen('load-progress', (e) => got.push(['two', e.payload.bytes_read]));
    await window.brindlex.listen('menu://load-path', (e) => got.push(['path', e.payload]));
    window.__brindlex_host.emit('load-progress', { bytes_read: 1, bytes_total: 2 });
    un1();
    window.__brindlex_host.emit('load-progress', { bytes_read: 2, bytes_total: 2 });
    window.__brindlex_host.emit('menu://load-path', '/d/x.csv');
    window.__brindlex_host.emit('unheard', null);
    return got;
  });
  assert.deepEqual(seen, [
    ['one', { event: 'load-progress', payload: { bytes_read: 1, bytes_total: 2 } }],
    ['two', 1],
    ['two', 2],
    ['path', '/d/x.csv'],
  ]);
});

test('dialog.open sends the filters and resolves with the chosen path or null', async () => {
  await takeSent();
  const r = await page.evaluate(async () => {
    const opts = { multiple: false, filters: [{ name: 'CSV Files', extensions: ['csv', 'tsv'] }] };
    const first = window.brindlex.dialog.open(opts);
    const second = window.brindlex.dialog.open(opts);
    const [a, b] = window.__sent;
    window.__brindlex_host.settle(a.id, true, '/home/u/sales.csv');
    window.__brindlex_host.settle(b.id, true, null);
    return { a, chosen: await first, cancelled: await second };
  });
  assert.equal(r.a.kind, 'dialog_open');
  assert.deepEqual(r.a.filters, [{ name: 'CSV Files', extensions: ['csv', 'tsv'] }]);
  assert.equal(r.chosen, '/home/u/sales.csv');
  assert.equal(r.cancelled, null);
  await takeSent();
});

test('a dropped file gets the full path the host supplied', async () => {
  const r = await page.evaluate(() => {
    window.__brindlex_host.dropPaths(['/home/u/data/sales.csv', '/tmp/other.tsv']);
    const dt = new DataTransfer();
    dt.items.add(new File(['a,b\n'], 'sales.csv'));
    dt.items.add(new File(['x'], 'unknown.csv'));
    const seen = {};
    document.body.addEventListener('drop', (e) => {
      const [f, g] = e.dataTransfer.files;
      seen.path = f.path;
      seen.viaFn = window.brindlex.pathForFile(f);
      seen.unknown = window.brindlex.pathForFile(g);
    }, { once: true });
    document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
    seen.none = window.brindlex.pathForFile(null);
    return seen;
  });
  assert.deepEqual(r, { path: '/home/u/data/sales.csv', viaFn: '/home/u/data/sales.csv', unknown: '', none: '' });
});

test('a drop without a File object loads the path the host read from the drag', async () => {
  const r = await page.evaluate(async () => {
    const heard = [];
    const un = await window.brindlex.listen('menu://load-path', (e) => heard.push(e.payload));
    const drop = () => {
      const ev = new DragEvent('drop', { dataTransfer: new DataTransfer(), bubbles: true, cancelable: true });
      document.body.dispatchEvent(ev);
      return ev.defaultPrevented;
    };
    window.__brindlex_host.dropPaths(['/home/u/my data.csv']);
    const first = drop();
    const second = drop();  // the paths were used up by the first drop
    await new Promise((r) => setTimeout(r, 20));
    un();
    return { heard, first, second };
  });
  assert.deepEqual(r, { heard: ['/home/u/my data.csv'], first: true, second: false });
});

test('file names that are not UTF-8 travel in the escaped form', async () => {
  const r = await page.evaluate(async () => {
    const heard = [];
    const un = await window.brindlex.listen('menu://load-path', (e) => heard.push(e.payload));
    // A URI list naming a Latin-1 file name: the page loads it escaped.
    const dt = new DataTransfer();
    dt.setData('text/uri-list', 'file:///home/u/caf%E9%20100%25.csv\r\nfile:///home/u/ok%20%C3%A9.csv\r\n');
    document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
    await new Promise((r) => setTimeout(r, 20));
    un();
    // A dropped File is named with U+FFFD; the host's escaped path is found for it.
    window.__brindlex_host.dropPaths(['\u0000bytes:/home/u/caf%E9.csv']);
    const files = new DataTransfer();
    files.items.add(new File(['x'], 'caf\ufffd.csv'));
    let path = null;
    document.body.addEventListener('drop', (e) => { path = window.brindlex.pathForFile(e.dataTransfer.files[0]); }, { once: true });
    document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: files, bubbles: true, cancelable: true }));
    return { heard, path };
  });
  assert.deepEqual(r, { heard: ['\u0000bytes:/home/u/caf%E9 100%25.csv'], path: '\u0000bytes:/home/u/caf%E9.csv' });
});

test('the opener takes link clicks by its rule and schemes only', async () => {
  const cases = [
    ['blank', {}, 'https://example.com/a'],
    ['plain', { modifiers: ['Control'] }, 'https://example.com/b'],
    ['plain', { modifiers: ['Shift'] }, 'https://example.com/b'],
    ['mail', {}, 'mailto:x@example.com'],
    ['tel', {}, 'tel:+123'],
    ['plain', {}, null],                                  // same window, no modifier
    ['blank', { modifiers: ['Alt'] }, null],
    ['blank', { modifiers: ['Meta'] }, null],
    ['blank', { button: 'middle' }, null],
    ['js', {}, null],
    ['file', {}, null],
    ['inner', {}, null],                                  // the page took the click first
  ];
  for (const [id, opts, expected] of cases) {
    await takeSent();
    await page.click(`#${id}`, opts);
    const sent = await takeSent();
    if (expected === null) {
      assert.deepEqual(sent, [], `${id} ${JSON.stringify(opts)}`);
    } else {
      assert.equal(sent.length, 1, `${id} ${JSON.stringify(opts)}`);
      assert.equal(sent[0].kind, 'open_url');
      assert.equal(sent[0].url, expected);
    }
  }
});

test('the interface cannot be replaced by the page', async () => {
  const r = await page.evaluate(() => {
    const before = window.brindlex;
    try { window.brindlex = {}; } catch (e) { /* strict pages throw */ }
    try { window.__brindlex_host.settle = () => {}; } catch (e) { /* frozen */ }
    return { same: window.brindlex === before, frozen: Object.isFrozen(window.__brindlex_host) };
  });
  assert.deepEqual(r, { same: true, frozen: true });
});

test("the platform's double-click time reaches the page, and only a usable one", async () => {
  assert.equal(await page.evaluate(() => window.brindlex.doubleClickMs), 400);
  for (const settings of [null, { doubleClickMs: -1 }, { doubleClickMs: 'x' }]) {
    const other = await browser.newPage();
    try {
      if (settings) await other.addInitScript((v) => { window.__brindlex_settings = v; }, settings);
      await other.addInitScript(bridgeScript);
      await other.route('https://brindlex.test/', (route) => route.fulfill({ contentType: 'text/html', body: testPage }));
      await other.goto('https://brindlex.test/');
      assert.equal(await other.evaluate(() => window.brindlex.doubleClickMs), undefined, JSON.stringify(settings));
    } finally {
      await other.close();
    }
  }
});
