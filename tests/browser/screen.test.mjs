// What the screen shows and what it costs: nothing blurred or moving while the engine works
// or a dialog is open, progress drawn a few times a second, sorting from the header at once
// (a double-click takes the sort back), the way back to file order, and the texts and marks
// a person reads: header names as written, tips only for cut cells, toasts off the rows,
// tables without rows, failures in words, sizes, arrows, the statistics grid, marks past a
// cut and the row a go-to went to.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import {
  setupSuite, openPage, loadThroughDialog, chooseInDialog, markToasts, waitNewToast, visibleRows, waitViewFilled,
  writeCountingCsv, text,
} from './helpers.mjs';

let suite;
let counting;
let names;
before(async () => {
  suite = await setupSuite();
  counting = writeCountingCsv(join(suite.dir, 'count-5000.csv'), 5000);
  // Sorted by name: row 0, row 1, row 10, row 100, …; file order: row 0, row 1, row 2, …
  names = counting;
});
after(async () => { await suite.close(); });

// The host's answers to the commands named in window.__hold wait until the page sends
// `cancel`, and then fail with "Cancelled", as the host answers a stopped command.
const holdUntilCancel = () => {
  let real;
  window.__hold = new Set();
  window.__asked = [];
  const held = [];
  Object.defineProperty(window, 'brindlex', {
    configurable: true,
    get() { return real; },
    set(v) {
      const invoke = v.invoke;
      v.invoke = (cmd, args) => {
        window.__asked.push(cmd);
        if (cmd === 'cancel') held.splice(0).forEach((reject) => reject('Cancelled'));
        else if (window.__hold.has(cmd)) return new Promise((resolve, reject) => held.push(reject));
        return invoke.call(v, cmd, args);
      };
      real = v;
    },
  });
};

const header = (page, i) => page.locator('.col-header:not(.col-header-idx)').nth(i);
const overlayShown = (page) => page.waitForFunction(() => document.getElementById('loading-overlay').style.display !== 'none');
const overlayGone = (page) => page.waitForFunction(() => document.getElementById('loading-overlay').style.display === 'none');
const firstNames = async (page) => (await visibleRows(page)).slice(0, 4).map((r) => r.cells[1]);
const calls = (page, cmd) => page.evaluate((c) => window.__bridgeTest.calls.filter((x) => x.cmd === c).length, cmd);

// Infinite animations and blurred backdrops anywhere in the page, as the engine computes them.
function quietness() {
  const endless = document.getAnimations().filter((a) => a.effect && a.effect.getComputedTiming().iterations === Infinity);
  const blurred = [...document.querySelectorAll('*')].filter((n) => {
    const cs = getComputedStyle(n);
    return (cs.backdropFilter && cs.backdropFilter !== 'none') || (cs.webkitBackdropFilter && cs.webkitBackdropFilter !== 'none');
  });
  return { endless: endless.length, blurred: blurred.map((n) => n.id || n.className) };
}

test('nothing blurs or moves while the engine works or a dialog is open; progress is drawn a few times a second', async () => {
  const p = await openPage(suite, { init: holdUntilCancel });
  try {
    const { page } = p;
    await loadThroughDialog(page, counting);
    await page.evaluate(() => { window.__hold = new Set(['sort_column']); });
    await header(page, 0).click();
    await overlayShown(page);
    assert.deepEqual(await page.evaluate(quietness), { endless: 0, blurred: [] }, 'while a sort runs');

    // Fifty progress events within a moment: the label changes a few times, and ends on the last.
    const changes = await page.evaluate(async () => {
      const label = document.getElementById('loading-label');
      let n = 0;
      const seen = new MutationObserver((m) => { n += m.length; });
      seen.observe(label, { childList: true, characterData: true, subtree: true });
      for (let i = 1; i <= 50; i++) {
        window.__bridgeTest.emit('load-progress', { bytes_read: i * 1048576, bytes_total: 50 * 1048576 });
        await new Promise((r) => setTimeout(r, 10));
      }
      await new Promise((r) => setTimeout(r, 400));
      seen.disconnect();
      return { n, last: label.textContent };
    });
    assert.ok(changes.n <= 5, `the label changed ${changes.n} times in about 0.9 s`);
    assert.equal(changes.last, 'Indexing… 50 / 50 MB (100%)');
    await page.keyboard.press('Escape');
    await overlayGone(page);

    await page.keyboard.press('Control+g');
    await page.waitForSelector('#goto-overlay', { state: 'visible' });
    assert.deepEqual(await page.evaluate(quietness), { endless: 0, blurred: [] }, 'with the go-to dialog open');
    await page.keyboard.press('Escape');
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('a header click sorts at once; the second click of a double-click takes the sort back and shows statistics', async () => {
  const p = await openPage(suite, { init: holdUntilCancel });
  try {
    const { page } = p;
    await loadThroughDialog(page, names);
    const fileOrder = await firstNames(page);
    assert.deepEqual(fileOrder, ['row 0', 'row 1', 'row 2', 'row 3']);

    // The sort is asked for and shown as under way within 100 ms of the click.
    await page.evaluate(() => { window.__hold = new Set(['sort_column']); });
    const started = await page.evaluate(() => new Promise((resolve) => {
      const h = document.querySelectorAll('.col-header:not(.col-header-idx)')[1];
      const t0 = performance.now();
      h.dispatchEvent(new MouseEvent('click', { bubbles: true, detail: 1 }));
      const look = () => {
        const sent = window.__asked.includes('sort_column');
        if (sent && h.classList.contains('sorting') || performance.now() - t0 > 1000) resolve({ sent, ms: performance.now() - t0, label: document.getElementById('sort-label').textContent });
        else requestAnimationFrame(look);
      };
      requestAnimationFrame(look);
    }));
    assert.equal(started.sent, true);
    assert.ok(started.ms < 100, `the sort showed after ${started.ms} ms`);
    assert.equal(started.label, 'Sorting name ↑…');
    await markToasts(page);
    await page.keyboard.press('Escape');
    assert.deepEqual(await waitNewToast(page), { text: 'Sort cancelled', cls: 'toast note' });
    await page.waitForFunction(() => !document.querySelector('.col-header.sorting'));

    // A double-click while the sort runs: cancelled without a note, the statistics shown.
    await header(page, 1).dblclick();
    await page.waitForSelector('#stats-overlay', { state: 'visible' });
    assert.equal(await text(page, '#stats-title'), 'name');
    assert.equal(await page.isVisible('#sort-indicator'), false);
    assert.equal(await page.locator('.toast:not([data-seen])').count(), 0, 'no note for a sort taken back');
    await page.keyboard.press('Escape');

    // A double-click whose first click's sort had already finished: the file order comes back.
    await page.evaluate(() => { window.__hold = new Set(); });
    await page.evaluate(() => document.querySelectorAll('.col-header:not(.col-header-idx)')[1]
      .dispatchEvent(new MouseEvent('click', { bubbles: true, detail: 1 })));
    await page.waitForFunction(() => document.getElementById('sort-label').textContent === 'name ↑');
    await waitViewFilled(page);
    assert.deepEqual(await firstNames(page), ['row 0', 'row 1', 'row 10', 'row 100']);
    await page.evaluate(() => document.querySelectorAll('.col-header:not(.col-header-idx)')[1]
      .dispatchEvent(new MouseEvent('dblclick', { bubbles: true, detail: 2 })));
    await page.waitForSelector('#stats-overlay', { state: 'visible' });
    await page.waitForFunction(() => document.getElementById('sort-indicator').style.display === 'none');
    await waitViewFilled(page);
    assert.deepEqual(await firstNames(page), fileOrder);
    assert.equal(await calls(page, 'clear_sort'), 1);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('original order: from the header menu, the sort indicator and Ctrl+0, with and without a filter', async () => {
  const p = await openPage(suite);
  try {
    const { page } = p;
    await loadThroughDialog(page, names);
    const fileOrder = await firstNames(page);
    const sortByName = async (label) => {
      await header(page, 1).click();
      await page.waitForFunction((l) => document.getElementById('sort-label').textContent === l, label);
      await overlayGone(page);
      await waitViewFilled(page);
    };
    const backToFileOrder = async (want) => {
      await page.waitForFunction(() => document.getElementById('sort-indicator').style.display === 'none');
      await waitViewFilled(page);
      assert.deepEqual(await firstNames(page), want);
      assert.equal(await page.locator('.col-header.sorted').count(), 0);
    };

    await sortByName('name ↑');
    await header(page, 1).click({ button: 'right' });
    await page.click('#cell-menu .cell-menu-item:has-text("Original order")');
    await backToFileOrder(fileOrder);

    await sortByName('name ↑');
    await page.click('#btn-unsort');
    await backToFileOrder(fileOrder);

    // Filtered: the filter's rows in file order.
    await page.fill('#search-input', 'row 12');
    await page.waitForFunction(() => document.getElementById('search-count').textContent === '1 / 111');
    await page.click('#btn-filter');
    await page.waitForFunction(() => document.getElementById('status-rows').textContent === '111 of 5,000 rows');
    await sortByName('name ↑');
    await sortByName('name ↓');
    assert.deepEqual(await firstNames(page), ['row 1299', 'row 1298', 'row 1297', 'row 1296']);
    await page.click('#scroll-viewport');
    await page.keyboard.press('Control+0');
    await backToFileOrder(['row 12', 'row 120', 'row 121', 'row 122']);
    assert.equal(await text(page, '#status-rows'), '111 of 5,000 rows');
    assert.equal(await calls(page, 'clear_sort'), 3);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('header names as written, a tip only for a cut cell after a pause and never over a menu', async () => {
  const long = 'x'.repeat(120) + ' the end';
  const file = suite.file('names.csv', `Größe,id,ID\n${long},1,2\nshort,3,4\n`);
  const p = await openPage(suite);
  try {
    const { page } = p;
    await loadThroughDialog(page, file);
    assert.deepEqual(await page.$$eval('.col-label', (ls) => ls.map((l) => l.innerText)), ['Größe', 'id', 'ID']);

    const tipShown = () => page.evaluate(() => {
      const t = document.getElementById('cell-tip');
      return t && t.style.display !== 'none' ? t.textContent : null;
    });
    const cell = (row, col) => page.locator(`.grid-row[data-row="${row}"] .grid-cell[data-col="${col}"]`);
    assert.equal(await page.locator('.grid-cell[title], .col-label[title]').count(), 0, 'no native tooltips');
    await cell(1, 0).hover();
    await page.waitForTimeout(1000);
    assert.equal(await tipShown(), null, 'a short cell shows no tip');
    await cell(0, 0).hover();
    await page.waitForTimeout(150);
    assert.equal(await tipShown(), null, 'not at once');
    await page.waitForFunction(() => document.getElementById('cell-tip') && document.getElementById('cell-tip').style.display !== 'none');
    assert.equal(await tipShown(), long);
    // A menu takes the tip away, and none shows while it is open.
    await cell(0, 0).click({ button: 'right' });
    await page.waitForSelector('#cell-menu', { state: 'visible' });
    assert.equal(await tipShown(), null);
    await page.mouse.move(5, 5);
    await cell(0, 0).hover({ position: { x: 5, y: 5 }, force: true });
    await page.waitForTimeout(1000);
    assert.equal(await page.isVisible('#cell-menu'), true);
    assert.equal(await tipShown(), null, 'no tip while the menu is open');
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('toasts stay off the rows; tables without rows say so; failures, sizes and arrows read right', async () => {
  const p = await openPage(suite, { height: 500 });
  try {
    const { page } = p;
    await markToasts(page);
    await chooseInDialog(page, counting);
    await waitNewToast(page);
    const overlap = await page.evaluate(() => {
      const t = document.querySelector('.toast').getBoundingClientRect();
      const v = document.getElementById('scroll-viewport').getBoundingClientRect();
      return Math.max(0, Math.min(t.bottom, v.bottom) - Math.max(t.top, v.top));
    });
    assert.equal(overlap, 0, 'a one-line toast covers no row');

    // Only a header: the header is shown and the grid says why it is empty.
    await markToasts(page);
    await chooseInDialog(page, suite.file('header-only.csv', 'when,what\n'));
    assert.deepEqual(await waitNewToast(page), { text: 'No data rows: the file holds only its header', cls: 'toast note' });
    assert.deepEqual(await page.$$eval('.col-label', (ls) => ls.map((l) => l.textContent)), ['when', 'what']);
    assert.equal(await text(page, '#grid-note'), 'This file has no data rows, only its header');
    assert.match(await text(page, '#file-meta'), /^0 rows · 2 cols · 10 bytes$/);

    // A small file's size is not "0.0 MB"; the note goes with the rows' coming.
    await loadThroughDialog(page, suite.file('small.csv', 'k,v\n' + 'a,1\n'.repeat(300)));
    assert.equal(await text(page, '#file-meta'), '300 rows · 2 cols · 1.2 KB');
    assert.equal(await page.isVisible('#grid-note'), false);

    // A folder, a device: worded for people (the host's text is unchanged).
    const folder = join(suite.dir, 'a-folder.csv');
    mkdirSync(folder);
    assert.equal(JSON.parse(await p.session.invoke('load_csv', { filePath: folder })).error, 'Cannot open file: Is a directory (os error 21)');
    for (const [path, words] of [[folder, 'This is a folder, not a file'], ['/dev/null', 'This is not a regular file (a device, a pipe or a system file)']]) {
      await markToasts(page);
      await chooseInDialog(page, path);
      assert.deepEqual(await waitNewToast(page), { text: `Error loading file: ${words}`, cls: 'toast error' });
    }

    // Sorted descending: one arrow, pointing down.
    await header(page, 1).click();
    await page.waitForFunction(() => document.getElementById('sort-label').textContent === 'v ↑');
    await overlayGone(page);
    await header(page, 1).click();
    await page.waitForFunction(() => document.getElementById('sort-label').textContent === 'v ↓');
    assert.equal(await page.$eval('#sort-indicator', (n) => n.innerText.replace(/[✕\s]/g, '')), 'v↓');
    assert.equal(await page.locator('#sort-indicator svg').count(), 0);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('the statistics grid has no grey block; marks past a cut are not drawn; the go-to row is marked', async () => {
  const long = 'y'.repeat(150) + 'needle';
  const file = suite.file('marks.csv', `k,v\n${long},1\nneedle,2\n` + 'a,3\n'.repeat(100));
  const p = await openPage(suite);
  try {
    const { page } = p;
    await loadThroughDialog(page, file);
    await header(page, 1).dblclick();
    await page.waitForSelector('#stats-overlay', { state: 'visible' });
    const look = await page.evaluate(() => {
      const grid = document.getElementById('stats-grid');
      const half = [...grid.children].filter((c) => !c.classList.contains('full-width')).length;
      return { half, grid: getComputedStyle(grid).backgroundColor, cell: getComputedStyle(grid.firstChild).backgroundColor };
    });
    assert.equal(look.half % 2, 1, 'an odd number of half-width cells leaves an empty slot');
    assert.equal(look.grid, look.cell, 'the empty slot shows the cells\' background');
    await page.keyboard.press('Escape');

    await page.fill('#search-input', 'needle');
    await page.waitForFunction(() => document.getElementById('search-count').textContent === '1 / 2');
    await waitViewFilled(page);
    const marks = await page.evaluate(() => [...document.querySelectorAll('.cell-match')].map((c) => {
      const box = c.getBoundingClientRect();
      return [...c.querySelectorAll('mark')].map((m) => ({
        beyond: m.getBoundingClientRect().right > box.left + c.clientWidth - 10,
        drawn: getComputedStyle(m).backgroundColor !== 'rgba(0, 0, 0, 0)',
      }));
    }));
    assert.deepEqual(marks, [[{ beyond: true, drawn: false }], [{ beyond: false, drawn: true }]]);

    await page.keyboard.press('Escape');
    await page.keyboard.press('Control+g');
    await page.fill('#goto-input', '60');
    await page.keyboard.press('Enter');
    await waitViewFilled(page);
    assert.deepEqual(await page.$$eval('.grid-row.goto-target', (rs) => rs.map((r) => r.dataset.row)), ['59']);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});
