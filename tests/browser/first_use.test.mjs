// What a new user meets first: a double-click at the platform's speed, a load that
// overtakes a header click, counts under a locale without digit grouping, Go to row with
// no table, the title, and small windows.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import {
  setupSuite, openPage, loadThroughDialog, markToasts, waitLoaded, waitNewToast, writeCountingCsv, text, screenshot,
  waitViewFilled, visibleRows,
} from './helpers.mjs';

let suite;
let three;
let two;
let counting;
before(async () => {
  suite = await setupSuite();
  three = suite.file('three.csv', 'name,rank,note\nZebra,3,x\napple,1,y\nMango,2,z\n');
  two = suite.file('two.csv', 'city,country\nOslo,Norway\nLima,Peru\n');
  counting = writeCountingCsv(join(suite.dir, 'count-5000.csv'), 5000);
});
after(async () => { await suite.close(); });

const header = (page, i) => page.locator('.col-header:not(.col-header-idx)').nth(i);
const calls = (page, cmd) => page.evaluate((c) => window.__bridgeTest.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);

// Waits for fn(page) to hold, polling from here: with the page's clock faked, waits that
// poll inside the page (on its frames or timers) would wait for ever.
async function until(page, fn, what, { tick = 0 } = {}) {
  const deadline = Date.now() + 30000;
  while (!(await page.evaluate(fn))) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
    // Work that waits for the page's frames or timers (a redraw after the order is put
    // back) goes on only when the faked clock moves.
    if (tick) await page.clock.runFor(tick);
  }
}

test('a double-click at 400 ms shows the statistics and leaves the order as it was; a single click sorts', async () => {
  const p = await openPage(suite);
  try {
    const { page } = p;
    await loadThroughDialog(page, three);
    // The page's timers run on a clock the test moves, so the gap is exactly 400 ms
    // however busy the machine is.
    await page.clock.install();
    const box = await header(page, 1).boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.up();
    await page.clock.runFor(400);
    await page.mouse.down({ clickCount: 2 });
    await page.mouse.up({ clickCount: 2 });
    await until(page, () => document.getElementById('stats-overlay').style.display === 'flex', 'the statistics', { tick: 16 });
    assert.equal(await text(page, '#stats-title'), 'rank');
    await page.clock.runFor(2000);
    // The first click's sort started at once; the second click took it back.
    await until(page, () => document.getElementById('sort-indicator').style.display === 'none', 'the sort taken back');
    assert.deepEqual((await visibleRows(page)).map((r) => r.cells[1]), ['3', '1', '2']);
    assert.equal(await page.locator('.toast:not([data-seen])').count(), 0, 'no note');
    await markToasts(page);

    await page.evaluate(() => document.getElementById('stats-close').click());
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await page.clock.runFor(1000);
    await until(page, () => document.getElementById('sort-label').textContent === 'rank ↑', 'the sort');
    assert.deepEqual((await calls(page, 'sort_column')).at(-1), { colIndex: 1, ascending: true });
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('a load from the recent list, the menu or a drop right after a header click shows the new table unsorted', async () => {
  const starts = {
    recent: (p) => p.session.menu('menu_recent_1'),
    menu: (p) => p.page.evaluate((f) => window.__bridgeTest.emit('menu://load-path', f), two),
    drop: (p) => p.page.evaluate((f) => {
      window.__bridgeTest.paths.set('two.csv', f);
      const dt = new DataTransfer();
      dt.items.add(new File(['x'], 'two.csv', { type: 'text/csv' }));
      document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
    }, two),
  };
  for (const [how, start] of Object.entries(starts)) {
    const p = await openPage(suite);
    try {
      const { page } = p;
      await loadThroughDialog(page, two);
      await loadThroughDialog(page, three);
      // A click on the third column ("note"), then at once a load of a table of two.
      await header(page, 2).click();
      await markToasts(page);
      await start(p);
      const toast = await waitLoaded(page);
      assert.equal(toast.text, 'Loaded 2 rows', how);
      await page.waitForTimeout(1000);
      assert.equal(await page.locator('.toast.error').count(), 0, how);
      assert.deepEqual((await visibleRows(page)).map((r) => r.idx), ['1', '2'], how);
      assert.equal(await page.isVisible('#sort-indicator'), false, how);
      assert.equal(await text(page, '#file-name'), 'two.csv', how);
    } finally {
      await p.close();
    }
  }
});

// Chromium maps the C and POSIX locales to en-US; WebKitGTK's engine under C.UTF-8 writes
// numbers in its default locale with no grouping. This makes Chromium's default locale
// do the same (a locale named explicitly keeps its own rules).
function defaultLocaleGroupsNothing() {
  const NF = Intl.NumberFormat;
  const plain = (locales, options) => (locales === undefined ? { ...options, useGrouping: false } : options);
  Intl.NumberFormat = function NumberFormat(locales, options) { return new NF(locales, plain(locales, options)); };
  Intl.NumberFormat.prototype = NF.prototype;
  Intl.NumberFormat.supportedLocalesOf = NF.supportedLocalesOf;
  Number.prototype.toLocaleString = function toLocaleString(locales, options) {
    return new NF(locales, plain(locales, options)).format(Number(this));
  };
}

test('counts are grouped in the user locale, and by thousands when it groups nothing', async () => {
  for (const [locale, init, rows] of [
    ['en-US', defaultLocaleGroupsNothing, '5,000 rows'],
    ['de-DE', null, '5.000 rows'],
    ['en-US', null, '5,000 rows'],
  ]) {
    const what = `${locale}${init ? ' without grouping' : ''}`;
    const p = await openPage(suite, { locale, init });
    try {
      const { page } = p;
      if (init) assert.equal(await page.evaluate(() => (5000).toLocaleString()), '5000', 'the stand-in works');
      const toast = await loadThroughDialog(page, counting);
      assert.equal(toast.text, `Loaded ${rows}`, what);
      assert.equal(await text(page, '#status-rows'), rows, what);
      assert.ok((await text(page, '#file-meta')).startsWith(`${rows} · 2 cols`), what);
      await page.keyboard.press('Control+g');
      assert.equal(await text(page, '#goto-hint'), `1 – ${rows.split(' ')[0]}`, what);
    } finally {
      await p.close();
    }
  }
});

test('Go to row is disabled until a table is loaded; the title names the file shown', async () => {
  const p = await openPage(suite);
  try {
    const { page } = p;
    assert.equal(await page.isDisabled('#btn-goto'), true);
    assert.equal(await page.title(), 'Brindlex');
    // A failed first load leaves both as they were.
    await markToasts(page);
    await page.evaluate(() => { window.__bridgeTest.dialogAnswer = '/no/such/file.csv'; });
    await page.click('#btn-open');
    assert.match((await waitNewToast(page)).text, /^Error loading file: /);
    assert.equal(await page.isDisabled('#btn-goto'), true);
    assert.equal(await page.title(), 'Brindlex');

    await loadThroughDialog(page, three);
    assert.equal(await page.isDisabled('#btn-goto'), false);
    assert.equal(await page.title(), 'three.csv — Brindlex');
    await page.click('#btn-goto');
    assert.equal(await page.isVisible('#goto-overlay'), true);
    await page.keyboard.press('Escape');

    await loadThroughDialog(page, two);
    assert.equal(await page.title(), 'two.csv — Brindlex');
    await markToasts(page);
    await page.evaluate(() => { window.__bridgeTest.dialogAnswer = '/no/such/file.csv'; });
    await page.click('#btn-open');
    await waitNewToast(page);
    assert.equal(await page.title(), 'two.csv — Brindlex', 'a failed load keeps the title of the table shown');
  } finally {
    await p.close();
  }
});

// The layout of a small window: every part is on screen and whole, nothing runs together.
// Returns a list of faults (empty when it is right).
function layoutFaults() {
  const faults = [];
  const rect = (id) => document.getElementById(id).getBoundingClientRect();
  const shown = (id) => {
    const e = document.getElementById(id);
    return e && e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';
  };
  const inside = (r, box) => r.left >= box.left - 0.5 && r.right <= box.right + 0.5 && r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5;
  const win = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
  for (const id of ['btn-open', 'search-input', 'btn-goto', 'file-name']) {
    if (!shown(id)) { faults.push(`${id} is not shown`); continue; }
    const r = rect(id);
    if (!inside(r, win)) faults.push(`${id} is not inside the window`);
  }
  if (rect('file-name').width < 50) faults.push(`the file name is ${rect('file-name').width} px wide`);
  if (rect('search-input').width < 60) faults.push(`the search field is ${rect('search-input').width} px wide`);
  if (rect('btn-goto').left < rect('search-wrap').right) faults.push('Go to row overlaps the search field');
  if (rect('file-name').right > rect('btn-open').left) faults.push('the file name runs under Open');
  if (shown('empty-state')) {
    const main = rect('main');
    if (!inside(rect('empty-inner'), main)) faults.push('the empty-state card is cut off');
    if (!inside(rect('btn-open-empty'), main)) faults.push('the Open file button is cut off');
  }
  if (shown('statusbar')) {
    // The hint's text starts well after the row indicator's.
    const range = document.createRange();
    range.selectNodeContents(document.getElementById('status-hint'));
    const hint = range.getBoundingClientRect();
    const scroll = rect('status-scroll');
    if (hint.width > 0 && hint.left < scroll.right + 8) faults.push(`the status texts run together (${scroll.right} / ${hint.left})`);
    if (!inside(scroll, win)) faults.push('the row indicator is cut off');
  }
  return faults;
}

test('small windows down to 480 × 360 keep every part on screen and apart', async () => {
  const file = suite.file('quarterly-sales-report.csv', 'region,product,units,price\n'
    + Array.from({ length: 300 }, (_, i) => `north-${i},widget ${i},${i * 3},${i % 17}.99`).join('\n') + '\n');
  for (const [width, height] of [[800, 600], [600, 400], [480, 360]]) {
    const p = await openPage(suite, { width, height });
    try {
      const { page } = p;
      const size = `${width}x${height}`;
      await page.waitForTimeout(500); // the empty-state card's entrance
      await screenshot(page, `small-${size}-empty.png`);
      assert.deepEqual(await page.evaluate(layoutFaults), [], `${size}, empty`);

      await loadThroughDialog(page, file);
      await page.fill('#search-input', 'widget 1');
      await page.waitForFunction(() => /^1 \/ /.test(document.getElementById('search-count').textContent));
      await page.keyboard.press('Control+g');
      await page.fill('#goto-input', '250');
      await page.keyboard.press('Enter');
      await waitViewFilled(page);
      await page.waitForFunction(() => !document.querySelector('.toast')); // the load's toast leaves
      await screenshot(page, `small-${size}-loaded.png`);
      assert.deepEqual(await page.evaluate(layoutFaults), [], `${size}, loaded`);
      assert.equal(await text(page, '#status-scroll'), 'Row 250');
    } finally {
      await p.close();
    }
  }
});
