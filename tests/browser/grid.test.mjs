// The grid itself: values and file names shown as text, a field of tens of megabytes,
// row geometry, pages and pruning, column resizing, the header following sideways
// scrolling, and an empty table.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { openSync, writeSync, closeSync, statSync } from 'node:fs';
import {
  setupSuite, openPage, loadThroughDialog, chooseInDialog, markToasts, waitNewToast, visibleRows, waitViewFilled,
  writeCountingCsv, text, screenshot,
} from './helpers.mjs';

let suite;
before(async () => { suite = await setupSuite(); });
after(async () => { await suite.close(); });

test('markup in headers and cells is shown literally and never runs', async () => {
  const file = suite.file('hostile.csv', [
    '"<b>x</b>","<img src=x onerror=""window.__pwned=1"">",plain',
    '"<img src=x onerror=""window.__pwned=2"">","<script>window.__pwned=3</script>",&amp;',
    '"<b>bold</b>","a ""quoted"" \'one\'",<i>',
  ].join('\n') + '\n');
  const p = await openPage(suite);
  try {
    const { page } = p;
    await loadThroughDialog(page, file);
    assert.deepEqual(await page.$$eval('#grid-header .col-label', (ls) => ls.map((l) => l.textContent)),
      ['<b>x</b>', '<img src=x onerror="window.__pwned=1">', 'plain']);
    const rows = await visibleRows(page);
    assert.deepEqual(rows.map((r) => r.cells), [
      ['<img src=x onerror="window.__pwned=2">', '<script>window.__pwned=3</script>', '&amp;'],
      ['<b>bold</b>', 'a "quoted" \'one\'', '<i>'],
    ]);
    // Searching marks matches inside such values without turning them into markup.
    await page.fill('#search-input', 'b');
    await page.waitForFunction(() => document.getElementById('search-count').textContent === '1 / 1');
    await waitViewFilled(page);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#scroll-content img, #scroll-content script, #scroll-content b, #grid-header b, #grid-header img').length), 0);
    assert.deepEqual((await visibleRows(page)).map((r) => r.cells[0]), ['<img src=x onerror="window.__pwned=2">', '<b>bold</b>']);

    // A file name is file content too: it shows literally in the top bar.
    const name = '<img src=x onerror=window.__pwned=4>.csv';
    await loadThroughDialog(page, suite.file(name, 'a\n1\n'));
    assert.equal(await text(page, '#file-name'), name);
    assert.equal(await page.getAttribute('#file-name', 'title'), name);

    // Toasts show what they report as text: a failed load of a missing file whose path
    // holds markup (the host's message stays unchanged), and a dialog failing with markup.
    const missing = join(suite.dir, '<svg onload=window.__pwned=5>.csv');
    const direct = JSON.parse(await p.session.invoke('load_csv', { filePath: missing })).error;
    await markToasts(page);
    await chooseInDialog(page, missing);
    assert.equal(direct, 'Cannot open file: No such file or directory (os error 2)');
    assert.equal((await waitNewToast(page)).text, 'Error loading file: There is no file by this name (it may have been moved or deleted)');
    assert.equal(await text(page, '#file-name'), name, 'the failed load leaves the shown file');
    await chooseInDialog(page, { fail: '<img src=x onerror=window.__pwned=6>' });
    assert.equal((await waitNewToast(page)).text, 'Failed to open file dialog: <img src=x onerror=window.__pwned=6>');

    assert.equal(await page.evaluate(() => document.querySelectorAll(
      '#scroll-content img, #scroll-content script, #scroll-content b, #grid-header b, #grid-header img, '
      + '#file-name *, #toast-container img, #toast-container svg').length), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

// Writes `head`, then `start`, then lines of text up to about `mb` megabytes, in chunks.
function writeLongField(path, head, start, mb) {
  const fd = openSync(path, 'w');
  try {
    writeSync(fd, head + start);
    const line = 'a line of a field whose opening quote is never closed, 0123456789\n';
    const chunk = line.repeat(Math.ceil(1048576 / line.length));
    for (let i = 0; i < mb; i++) writeSync(fd, chunk);
  } finally {
    closeSync(fd);
  }
  return path;
}

// A long value cut short for showing: thousands of its first characters (which begin
// with `start`), then "…", and no half of a surrogate pair at the cut. A value the host
// cut (over 1 MiB) ends with `hostCut`, "[cut from N bytes]", after the ellipsis.
function assertShownPrefix(shown, start, what, hostCut = '') {
  assert.ok(shown.endsWith(hostCut), `${what} ends with ${JSON.stringify(hostCut)}`);
  shown = shown.slice(0, shown.length - hostCut.length);
  assert.ok(shown.length >= 2001 && shown.length <= 10001, `${what}: ${shown.length} characters shown`);
  assert.ok(shown.endsWith('…'), `${what} ends in an ellipsis`);
  const kept = shown.slice(0, -1);
  assert.equal(kept.slice(0, start.length), start.slice(0, kept.length), `${what} is the start of the value`);
  assert.doesNotMatch(kept, /[\ud800-\udbff]$/, `${what} does not end in half a surrogate pair`);
}

test('a quote left open at the start makes one field of 40 MB: its start is shown and the page stays responsive', async () => {
  // The field starts with markup, then an odd number of characters and emoji (two UTF-16
  // units each), so that a cut after an even number of units would split one.
  const start = '<b>x</b>!' + '😀'.repeat(4000);
  const headers = Array.from({ length: 10 }, (_, i) => `c${i}`);
  const file = writeLongField(join(suite.dir, 'open-quote.csv'), headers.join(',') + '\n"', start, 40);
  // The host sends the field's first mebibyte and says how long it is.
  const cut = `[cut from ${statSync(file).size - headers.join(',').length - 2} bytes]`;
  const p = await openPage(suite);
  try {
    const { page } = p;
    page.setDefaultTimeout(60000);
    await loadThroughDialog(page, file);
    const rows = await visibleRows(page);
    assert.equal(rows.length, 1);
    assert.equal(rows[0].idx, '1');
    assertShownPrefix(rows[0].cells[0], start, 'the cell', cut);
    assert.deepEqual(rows[0].cells.slice(1), Array(9).fill(''));
    await page.hover('.grid-row .grid-cell:nth-child(2)');
    await page.waitForFunction(() => document.getElementById('cell-tip') && document.getElementById('cell-tip').style.display !== 'none');
    assertShownPrefix(await text(page, '#cell-tip'), start, 'the tip', cut);
    await page.mouse.move(0, 0);
    assert.equal(await text(page, '#status-rows'), '1 rows');

    // The page still answers: a script round trip, a shortcut, sideways scrolling.
    const t0 = Date.now();
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.ok(Date.now() - t0 < 5000, `two frames took ${Date.now() - t0} ms`);
    await page.keyboard.press('Control+g');
    await page.waitForSelector('#goto-overlay', { state: 'visible' });
    await page.fill('#goto-input', '1');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#goto-overlay', { state: 'hidden' });
    await page.mouse.move(500, 300);
    await page.mouse.wheel(400, 0);
    await page.waitForFunction(() => document.getElementById('scroll-viewport').scrollLeft > 0
      && document.getElementById('grid-header').scrollLeft === document.getElementById('scroll-viewport').scrollLeft);

    // Search marks fall on the shown part and stay text.
    await page.fill('#search-input', 'b');
    await page.waitForFunction(() => document.getElementById('search-count').textContent === '1 / 1');
    await page.waitForSelector('.grid-row.highlighted .cell-match');
    const marked = await page.$eval('.cell-match', (c) => ({
      marks: [...c.querySelectorAll('mark')].map((m) => m.textContent),
      text: c.textContent,
      elements: c.querySelectorAll('*:not(mark)').length,
    }));
    assert.deepEqual(marked.marks, ['b', 'b']);
    assert.equal(marked.elements, 0);
    assertShownPrefix(marked.text, start, 'the marked cell', cut);

    // The statistics of the column show the start of the value too.
    await page.locator('.col-header').nth(1).click({ modifiers: ['Shift'] });
    await page.waitForSelector('#stats-overlay', { state: 'visible' });
    const stats = Object.fromEntries(await page.$$eval('#stats-grid .stat-cell', (cs) => cs.map((c) => [
      c.querySelector('.stat-label').textContent, c.querySelector('.stat-value').textContent])));
    assertShownPrefix(stats.Min, start, 'the minimum', cut);
    assertShownPrefix(stats.Max, start, 'the maximum', cut);
    assertShownPrefix(stats.Sample, start, 'the sample', cut);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('a quote left open in the header line makes a header name of 10 MB: its start is shown', async () => {
  const file = writeLongField(join(suite.dir, 'open-quote-header.csv'), '"', 'name ', 10);
  const p = await openPage(suite);
  try {
    const { page } = p;
    page.setDefaultTimeout(60000);
    await loadThroughDialog(page, file);
    const label = await page.$eval('.col-label', (l) => ({ text: l.textContent }));
    // The host answers a name over 1 MiB cut, as it does a cell.
    const hostCut = /\[cut from \d+ bytes\]$/.exec(label.text);
    assert.ok(hostCut, `the header name is marked as cut by the host: ${label.text.slice(-40)}`);
    assertShownPrefix(label.text, 'name a line', 'the header name', hostCut[0]);
    await page.hover('.col-label');
    await page.waitForFunction(() => document.getElementById('cell-tip') && document.getElementById('cell-tip').style.display !== 'none');
    assert.equal(await text(page, '#cell-tip'), label.text);
    await page.mouse.move(0, 0);
    assert.equal(await text(page, '#status-rows'), '0 rows');
    await page.locator('.col-header').nth(1).click();
    await page.waitForSelector('#sort-indicator', { state: 'visible' });
    assert.ok((await text(page, '#sort-label')).length <= 10003);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('rows sit at 32 px steps, pages join up, and far rows are pruned', async () => {
  const file = writeCountingCsv(join(suite.dir, 'count-1000.csv'), 1000);
  const p = await openPage(suite);
  try {
    const { page } = p;
    await loadThroughDialog(page, file);
    const geometry = await page.evaluate(() => {
      const c = document.getElementById('scroll-content');
      const rows = [...c.querySelectorAll('.grid-row')].slice(0, 5);
      return {
        height: c.offsetHeight,
        tops: rows.map((r) => [r.dataset.row, r.offsetTop, r.offsetHeight, r.className]),
      };
    });
    assert.equal(geometry.height, 32000);
    assert.deepEqual(geometry.tops, [
      ['0', 0, 32, 'grid-row even'], ['1', 32, 32, 'grid-row odd'], ['2', 64, 32, 'grid-row even'],
      ['3', 96, 32, 'grid-row odd'], ['4', 128, 32, 'grid-row even'],
    ]);

    // The drawn range (rows 130 to about 187) spans pages 1 and 2: all of it is drawn, each row once.
    await page.evaluate(() => { document.getElementById('scroll-viewport').scrollTop = 150 * 32; });
    await waitViewFilled(page);
    const rows = await visibleRows(page);
    assert.equal(rows[0].idx, '151');
    rows.forEach((r) => assert.deepEqual(r.cells, [String(Number(r.idx) - 1), `row ${Number(r.idx) - 1}`]));
    const drawn = await page.evaluate(() => [...document.querySelectorAll('.grid-row')].map((r) => Number(r.dataset.row)));
    assert.equal(new Set(drawn).size, drawn.length, 'no row is drawn twice');
    for (let r = 130; r <= 185; r++) assert.ok(drawn.includes(r), `row ${r} is drawn`);
    assert.ok(Math.min(...drawn) >= 130 - 60 && !drawn.includes(0), 'rows far above were pruned');
    assert.equal(await text(page, '#status-scroll'), 'Row 151');

    // The end: the last page is short and nothing is drawn past the last row.
    await page.evaluate(() => { const v = document.getElementById('scroll-viewport'); v.scrollTop = v.scrollHeight; });
    await waitViewFilled(page);
    const last = await page.evaluate(() => Math.max(...[...document.querySelectorAll('.grid-row')].map((r) => Number(r.dataset.row))));
    assert.equal(last, 999);
  } finally {
    await p.close();
  }
});

test('columns resize down to 60 px and the header follows sideways scrolling', async () => {
  const headers = Array.from({ length: 12 }, (_, i) => `col${i}`);
  const body = Array.from({ length: 50 }, (_, r) => headers.map((_, c) => `r${r}c${c}`).join(','));
  const file = suite.file('wide.csv', [headers.join(','), ...body].join('\n') + '\n');
  const p = await openPage(suite, { width: 900, height: 600 });
  try {
    const { page } = p;
    await loadThroughDialog(page, file);
    const handle = page.locator('.col-header:not(.col-header-idx)').nth(1).locator('.resize-handle');
    const box = await handle.boundingBox();
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    assert.match(await handle.getAttribute('class'), /dragging/);
    await page.mouse.move(x + 40, y, { steps: 4 });
    const widths = () => page.evaluate(() => ({
      header: document.querySelectorAll('.col-header:not(.col-header-idx)')[1].offsetWidth,
      cells: [...document.querySelectorAll('.grid-row')].map((r) => r.children[2].offsetWidth),
      content: document.getElementById('scroll-content').offsetWidth,
    }));
    let w = await widths();
    assert.equal(w.header, 200);
    assert.ok(w.cells.length > 0 && w.cells.every((c) => c === 200));
    assert.equal(w.content, 52 + 160 * 11 + 200);
    await page.mouse.move(x - 400, y, { steps: 4 });
    w = await widths();
    assert.equal(w.header, 60);
    assert.ok(w.cells.every((c) => c === 60));
    assert.equal(w.content, 52 + 160 * 11 + 60);
    await page.mouse.up();
    assert.doesNotMatch(await handle.getAttribute('class'), /dragging/);
    // Ending the drag over the header cell does not sort.
    assert.equal(await page.evaluate(() => window.__bridgeTest.calls.some((c) => c.cmd === 'sort_column')), false);
    await page.mouse.move(x + 100, y);
    assert.equal((await widths()).header, 60, 'moves after the release change nothing');

    // Rows drawn later take the new width.
    await page.evaluate(() => { document.getElementById('scroll-viewport').scrollTop = 1e6; });
    await waitViewFilled(page);
    assert.ok((await widths()).cells.every((c) => c === 60));

    // Far right: every header cell stands exactly above its column.
    await page.evaluate(() => { const v = document.getElementById('scroll-viewport'); v.scrollLeft = v.scrollWidth; });
    await page.waitForFunction(() => document.getElementById('grid-header').scrollLeft
      === document.getElementById('scroll-viewport').scrollLeft);
    const offsets = await page.evaluate(() => {
      const heads = [...document.querySelectorAll('.col-header')].map((h) => h.getBoundingClientRect().left);
      const row = document.querySelector('.grid-row');
      const cells = [...row.children].map((c) => c.getBoundingClientRect().left);
      return { heads, cells, scrolled: document.getElementById('scroll-viewport').scrollLeft };
    });
    assert.ok(offsets.scrolled > 0);
    assert.deepEqual(offsets.heads, offsets.cells);
  } finally {
    await p.close();
  }
});

test('a table with no data rows shows its header only', async () => {
  const file = suite.file('header-only.csv', 'a,b,c\n');
  const p = await openPage(suite);
  try {
    const { page } = p;
    await loadThroughDialog(page, file);
    assert.equal(await text(page, '#status-rows'), '0 rows');
    assert.equal(await text(page, '#status-scroll'), 'Row 1');
    assert.equal(await page.locator('.grid-row').count(), 0);
    assert.equal(await page.locator('.col-header').count(), 4);
    assert.equal(await page.evaluate(() => window.__bridgeTest.calls.filter((c) => c.cmd === 'get_page').length), 0);
    // Go to row has nothing to go to.
    await page.keyboard.press('Control+g');
    await page.fill('#goto-input', '1');
    await markToasts(page);
    await page.click('#goto-confirm');
    assert.deepEqual(await waitNewToast(page), { text: 'Enter a row between 1 and 0', cls: 'toast error' });
  } finally {
    await p.close();
  }
});

test('a loaded table looks right', async () => {
  const rows = ['region,product,units,price,shipped'];
  const regions = ['North', 'South', 'East', 'West'];
  for (let i = 0; i < 200; i++) {
    rows.push(`${regions[i % 4]},Widget ${i % 17},${(i * 37) % 500},${((i * 7.31) % 100).toFixed(2)},2024-0${1 + (i % 9)}-1${i % 10}`);
  }
  const file = suite.file('sales.csv', rows.join('\n') + '\n');
  const p = await openPage(suite);
  try {
    await loadThroughDialog(p.page, file);
    await p.page.waitForFunction(() => !document.querySelector('.toast'), null, { timeout: 10000 });
    await screenshot(p.page, 'loaded-table.png');
    const fonts = await p.page.evaluate(async () => {
      await document.fonts.ready;
      const loaded = [...document.fonts].filter((f) => f.status === 'loaded').map((f) => `${f.family.replace(/"/g, '')} ${f.weight}`);
      return [...new Set(loaded)].sort();
    });
    // The faces this view uses came from the page's own font files.
    for (const face of ['JetBrains Mono 400', 'JetBrains Mono 500', 'Syne 700', 'Syne 800']) {
      assert.ok(fonts.includes(face), `${face} loaded (${fonts.join(', ')})`);
    }
  } finally {
    await p.close();
  }
});
