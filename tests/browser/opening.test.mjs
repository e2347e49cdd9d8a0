// Getting a table onto the page: the open dialog, the native menu's path event, a dropped
// file, the indexing progress label, file information, failures, and the page without a host.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import {
  setupSuite, openPage, loadThroughDialog, chooseInDialog, markToasts, waitNewToast, visibleRows, waitLoaded,
  screenshot, text, writeCountingCsv,
} from './helpers.mjs';

let suite;
let small;
let other;
before(async () => {
  suite = await setupSuite();
  small = suite.file('people.csv', 'name,age,city\nAda,36,London\nLinus,28,Helsinki\nGrace,45,Arlington\n');
  other = suite.file('cities.tsv', 'city\tcountry\nOslo\tNorway\nLima\tPeru\n');
});
after(async () => { await suite.close(); });

test('empty state at start, and the open dialog loads the chosen file', async () => {
  const p = await openPage(suite);
  try {
    const { page } = p;
    assert.equal(await page.isVisible('#empty-state'), true);
    assert.equal(await page.isVisible('#grid-wrap'), false);
    assert.equal(await page.isVisible('#statusbar'), false);
    assert.equal(await text(page, '#file-name'), 'No file loaded');
    await page.waitForTimeout(500); // let the card's entrance finish before the picture
    await screenshot(page, 'empty-state.png');

    // Cancelling the dialog does nothing at all.
    await chooseInDialog(page, null);
    await page.waitForFunction(() => window.__bridgeTest.dialogCalls.length === 1);
    assert.deepEqual(await page.evaluate(() => window.__bridgeTest.dialogCalls[0]),
      {
        multiple: false,
        filters: [
          { name: 'Delimited text', extensions: ['csv', 'tsv', 'txt', 'tab', 'psv', 'dat'] },
          { name: 'All files', extensions: ['*'] },
        ],
      });
    assert.equal(await page.locator('.toast').count(), 0);
    assert.equal(await page.isVisible('#loading-overlay'), false);
    assert.deepEqual(await page.evaluate(() => window.__bridgeTest.calls), []);

    assert.deepEqual(await loadThroughDialog(page, small), { text: 'Loaded 3 rows', cls: 'toast success' });
    assert.equal(await text(page, '#file-name'), 'people.csv');
    assert.match(await page.getAttribute('#file-name', 'class'), /loaded/);
    assert.equal(await text(page, '#file-meta'), '3 rows · 3 cols · 65 bytes');
    assert.equal(await text(page, '#status-rows'), '3 rows');
    assert.equal(await text(page, '#status-cols'), '3 cols');
    assert.equal(await text(page, '#status-scroll'), 'Row 1');
    assert.deepEqual(await page.$$eval('#grid-header .col-label', (ls) => ls.map((l) => l.textContent)), ['name', 'age', 'city']);
    const rows = await visibleRows(page);
    assert.deepEqual(rows.map((r) => [r.idx, ...r.cells]), [
      ['1', 'Ada', '36', 'London'], ['2', 'Linus', '28', 'Helsinki'], ['3', 'Grace', '45', 'Arlington'],
    ]);
    // Ctrl+O opens the dialog too; Ctrl+Shift+O does nothing on the page.
    await page.evaluate(() => { window.__bridgeTest.dialogAnswer = null; });
    await page.keyboard.press('Control+Shift+O');
    await page.keyboard.press('Control+o');
    await page.waitForFunction(() => window.__bridgeTest.dialogCalls.length === 3);
    await page.waitForTimeout(100);
    assert.equal(await page.evaluate(() => window.__bridgeTest.dialogCalls.length), 3);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('a path from the native menu loads that file; a second load replaces the first', async () => {
  const p = await openPage(suite);
  try {
    const { page, session } = p;
    await loadThroughDialog(page, small);
    await loadThroughDialog(page, other);
    assert.equal(await text(page, '#file-name'), 'cities.tsv');
    assert.deepEqual((await visibleRows(page)).map((r) => r.cells), [['Oslo', 'Norway'], ['Lima', 'Peru']]);

    // Recent files are newest first: entry 1 is people.csv. The host's menu handler
    // sends the path to the page, which loads it.
    await markToasts(page);
    await session.menu('menu_recent_1');
    await waitLoaded(page);
    assert.equal(await text(page, '#file-name'), 'people.csv');
    assert.equal((await visibleRows(page)).length, 3);
    assert.equal(await text(page, '#status-cols'), '3 cols');
  } finally {
    await p.close();
  }
});

test('a menu path that is empty or not a text loads nothing', async () => {
  const p = await openPage(suite);
  try {
    const { page } = p;
    await page.evaluate(() => {
      window.__bridgeTest.emit('menu://load-path', '');
      window.__bridgeTest.emit('menu://load-path', 42);
      window.__bridgeTest.emit('menu://load-path', { path: '/x.csv' });
    });
    await page.waitForTimeout(200);
    assert.deepEqual(await page.evaluate(() => window.__bridgeTest.calls), []);
    assert.equal(await page.isVisible('#empty-state'), true);
  } finally {
    await p.close();
  }
});

async function dropFile(page, name, content) {
  await page.evaluate(([n, c]) => {
    const dt = new DataTransfer();
    dt.items.add(new File([c], n, { type: 'text/csv' }));
    const body = document.body;
    body.dispatchEvent(new DragEvent('dragenter', { dataTransfer: dt, bubbles: true, cancelable: true }));
    body.dispatchEvent(new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true }));
    window.__dragOverSeen = body.classList.contains('drag-over');
    body.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, [name, content]);
}

test('a dropped file loads from the full path the shell gives for it', async () => {
  const p = await openPage(suite);
  try {
    const { page } = p;
    await page.evaluate((full) => window.__bridgeTest.paths.set('people.csv', full), small);
    await dropFile(page, 'people.csv', 'ignored');
    await waitLoaded(page);
    assert.equal(await page.evaluate(() => window.__dragOverSeen), true);
    assert.doesNotMatch(await page.getAttribute('body', 'class') || '', /drag-over/);
    assert.deepEqual(await page.evaluate(() => window.__bridgeTest.calls[0]), { cmd: 'load_csv', args: { filePath: small } });
    assert.equal(await text(page, '#file-name'), 'people.csv');

    // Without a full path the bare name goes to the host unchanged, and its failure shows.
    await dropFile(page, 'nowhere-to-be-found.csv', 'x');
    const t = await waitNewToast(page);
    assert.equal(t.cls, 'toast error');
    assert.equal(t.text, 'Error loading file: There is no file by this name (it may have been moved or deleted)');
    assert.equal(await page.evaluate(() => window.__bridgeTest.calls.at(-1).args.filePath), 'nowhere-to-be-found.csv');
    // The previous table stays.
    assert.equal(await text(page, '#file-name'), 'people.csv');
    assert.equal((await visibleRows(page)).length, 3);
  } finally {
    await p.close();
  }
});

test('failures: the common ones worded for people, the others as the host says them', async () => {
  const p = await openPage(suite);
  try {
    const { page } = p;
    const missing = join(suite.dir, 'missing.csv');
    const direct = JSON.parse(await p.session.invoke('load_csv', { filePath: missing })).error;
    assert.equal(direct, 'Cannot open file: No such file or directory (os error 2)');
    await chooseInDialog(page, missing);
    assert.deepEqual(await waitNewToast(page), {
      text: 'Error loading file: There is no file by this name (it may have been moved or deleted)', cls: 'toast error',
    });
    assert.equal(await page.isVisible('#loading-overlay'), false);
    assert.equal(await page.isVisible('#empty-state'), true);

    // A failing open dialog.
    await page.evaluate(() => { window.__bridgeTest.dialogAnswer = { fail: 'dialog is broken' }; });
    await page.click('#btn-open-empty');
    assert.deepEqual(await waitNewToast(page), { text: 'Failed to open file dialog: dialog is broken', cls: 'toast error' });

    // Toasts leave after about three seconds.
    await page.waitForFunction(() => document.querySelectorAll('.toast').length === 0, null, { timeout: 6000 });
  } finally {
    await p.close();
  }
});

test('the progress label follows load-progress events', async () => {
  const p = await openPage(suite);
  try {
    const { page } = p;
    const label = () => text(page, '#loading-label');
    const cases = [
      [{ bytes_read: 536870912, bytes_total: 1073741824 }, 'Indexing… 512 / 1024 MB (50%)'],
      [{ bytes_read: 1048576 * 3, bytes_total: 1048576 * 3 }, 'Indexing… 3 / 3 MB (100%)'],
      [{ bytes_read: 100, bytes_total: 0 }, 'Indexing…'],
      [{ bytes_read: 'x' }, 'Indexing…'],
      [null, 'Indexing…'],
    ];
    // The label takes the newest progress at most every 250 ms.
    for (const [payload, want] of cases) {
      await page.evaluate((pl) => window.__bridgeTest.emit('load-progress', pl), payload);
      await page.waitForFunction((w) => document.getElementById('loading-label').textContent === w, want, { timeout: 2000 });
    }

    // A real load of a larger file: the host's events reach the page, the last one
    // complete, and the overlay shows while it runs.
    const file = writeCountingCsv(join(suite.dir, 'progress.csv'), 1500000);
    const shown = page.waitForFunction(() => document.getElementById('loading-overlay').style.display === 'flex');
    await chooseInDialog(page, file);
    await shown;
    await waitLoaded(page);
    const events = await page.evaluate(() => window.__bridgeTest.progress);
    assert.ok(events.length >= 1);
    const last = events.at(-1);
    assert.equal(last.bytes_read, last.bytes_total);
    assert.match(await label(), /^Indexing… \d+ \/ \d+ MB \(100%\)$/);
    assert.equal(await text(page, '#file-meta'), `1,500,000 rows · 2 cols · ${(last.bytes_total / 1048576).toFixed(1)} MB`);
  } finally {
    await p.close();
  }
});

test('without a host the page falls back to development stand-ins', async () => {
  const context = await suite.browser.newContext({ viewport: { width: 1000, height: 600 } });
  const page = await context.newPage();
  try {
    const errors = [];
    page.on('pageerror', (e) => errors.push(e));
    await page.goto(suite.server.bareUrl);
    const asked = [];
    page.on('dialog', async (d) => { asked.push([d.type(), d.message()]); await d.accept('/tmp/whatever.csv'); });
    await page.click('#btn-open');
    const toast = await waitNewToast(page);
    assert.deepEqual(asked, [['prompt', 'Enter CSV file path (dev mode):']]);
    assert.equal(toast.text, 'Error loading file: No data returned from backend');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
