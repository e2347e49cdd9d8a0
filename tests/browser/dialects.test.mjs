// Files that are not comma-separated UTF-8: the suggestion bar above the grid, its one-click
// reopen with the suggested delimiter or encoding, dismissing it (Escape, close button),
// the info line naming the dialect in use, and reopening from the recent list starting
// from the defaults again.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  setupSuite, openPage, loadThroughDialog, chooseInDialog, markToasts, waitNewToast, waitLoaded, visibleRows, text,
  screenshot,
} from './helpers.mjs';

let suite;
let semicolon;
let windows1252;
let latinHeader;
before(async () => {
  suite = await setupSuite();
  semicolon = suite.file('export.csv', 'name;city;note\nAda;London;"x; y"\nLinus;Helsinki;a, b\n');
  // Windows-1252 bytes: é ü, smart quotes 93/94 and the euro sign 80.
  windows1252 = suite.file('prices.csv', Buffer.from('name,city,price\nJos\xe9,M\xfcnchen,5 \x80\n\x93Caf\xe9\x94,Lyon,7\n', 'latin1'));
  latinHeader = suite.file('personnes.txt', Buffer.from('Pr\xe9nom;Ville\nJos\xe9;Paris\n', 'latin1'));
});
after(async () => { await suite.close(); });

const headers = (page) => page.$$eval('#grid-header .col-label', (ls) => ls.map((l) => l.textContent));
const cells = async (page) => (await visibleRows(page)).map((r) => r.cells);
const barShown = (page) => page.isVisible('#suggest-bar');
const lastCall = (page) => page.evaluate(() => window.__bridgeTest.calls.filter((c) => c.cmd === 'load_csv').pop());

async function reopenFromBar(page) {
  await markToasts(page);
  await page.click('#suggest-bar .suggest-reopen');
  return waitLoaded(page);
}

test('a semicolon file: the bar offers ";", one click reloads it into columns, and a reopen from the recent list offers it again', async () => {
  const p = await openPage(suite);
  try {
    const { page } = p;
    await loadThroughDialog(page, semicolon);
    assert.deepEqual(await lastCall(page), { cmd: 'load_csv', args: { filePath: semicolon } });
    assert.deepEqual(await headers(page), ['name;city;note']);
    assert.equal(await barShown(page), true);
    assert.equal(await text(page, '#suggest-bar .suggest-text'), 'This file looks semicolon-separated');
    assert.equal(await text(page, '#suggest-bar .suggest-reopen'), 'Reopen with ;');
    assert.equal(await text(page, '#file-meta'), '2 rows · 1 cols · 53 bytes · comma-separated · UTF-8');
    // The grid starts below the bar, and every row is still in view.
    const barBottom = await page.$eval('#suggest-bar', (b) => b.getBoundingClientRect().bottom);
    const gridTop = await page.$eval('#grid-wrap', (g) => g.getBoundingClientRect().top);
    assert.ok(gridTop >= barBottom - 0.5, `grid at ${gridTop}, bar ends at ${barBottom}`);
    assert.equal((await visibleRows(page)).length, 2);
    await screenshot(page, 'suggestion-semicolon.png');

    await reopenFromBar(page);
    assert.deepEqual(await lastCall(page), { cmd: 'load_csv', args: { filePath: semicolon, delimiter: ';', encoding: 'utf-8' } });
    assert.deepEqual(await headers(page), ['name', 'city', 'note']);
    assert.deepEqual(await cells(page), [['Ada', 'London', 'x; y'], ['Linus', 'Helsinki', 'a, b']]);
    assert.equal(await barShown(page), false);
    assert.equal(await text(page, '#file-meta'), '2 rows · 3 cols · 53 bytes · semicolon-separated · UTF-8');

    // The recent list remembers the path only: its reopen loads with the defaults.
    await markToasts(page);
    await page.evaluate((path) => window.__bridgeTest.emit('menu://load-path', path), semicolon);
    await waitLoaded(page);
    assert.deepEqual(await lastCall(page), { cmd: 'load_csv', args: { filePath: semicolon } });
    assert.deepEqual(await headers(page), ['name;city;note']);
    assert.equal(await barShown(page), true);
    const recent = JSON.parse(await p.session.invoke('get_recent_files', {})).ok;
    assert.deepEqual(recent, [{ name: 'export.csv', path: semicolon }]);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('a Windows-1252 file: blank rows until the reopen as Windows-1252 shows é, ü, € and smart quotes; Escape and the close button dismiss the bar', async () => {
  const p = await openPage(suite);
  try {
    const { page } = p;
    await loadThroughDialog(page, windows1252);
    assert.deepEqual(await cells(page), [['', '', ''], ['', '', '']]);
    assert.equal(await text(page, '#suggest-bar .suggest-text'), 'Some rows are not UTF-8');
    assert.equal(await text(page, '#suggest-bar .suggest-reopen'), 'Reopen as Windows-1252');
    await screenshot(page, 'suggestion-windows-1252.png');

    // Escape dismisses the bar and gives the grid its room back.
    await page.keyboard.press('Escape');
    assert.equal(await barShown(page), false);
    assert.equal(await page.$eval('#grid-wrap', (g) => g.getBoundingClientRect().top),
      await page.$eval('#main', (m) => m.getBoundingClientRect().top));

    // Loaded again with the defaults, the bar is back; its close button dismisses it too.
    await loadThroughDialog(page, windows1252);
    assert.equal(await barShown(page), true);
    await page.click('#suggest-bar .suggest-close');
    assert.equal(await barShown(page), false);

    await loadThroughDialog(page, windows1252);
    await reopenFromBar(page);
    assert.deepEqual(await lastCall(page), {
      cmd: 'load_csv', args: { filePath: windows1252, delimiter: ',', encoding: 'windows-1252' },
    });
    assert.deepEqual(await cells(page), [['José', 'München', '5 €'], ['“Café”', 'Lyon', '7']]);
    assert.equal(await barShown(page), false);
    assert.equal(await text(page, '#file-meta'), '2 rows · 3 cols · 47 bytes · comma-separated · Windows-1252');

    // Search and statistics read the decoded text.
    await page.fill('#search-input', 'café');
    await page.waitForFunction(() => document.getElementById('search-count').textContent === '1 / 1');
    await page.click('#btn-clear-search');
    await page.click('#grid-header .col-header[data-col-idx="1"]', { modifiers: ['Shift'] });
    await page.waitForFunction(() => document.getElementById('stats-overlay').style.display !== 'none');
    const stats = await page.$$eval('#stats-grid .stat-cell', (cs) => cs.map((c) => [c.children[0].textContent, c.children[1].textContent]));
    assert.deepEqual(stats.find(([k]) => k === 'Max'), ['Max', 'München']);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('a header that is not UTF-8 fails naming Windows-1252; one click of the bar reopens it with the semicolon that reading suggests', async () => {
  const p = await openPage(suite);
  try {
    const { page } = p;
    await markToasts(page);
    await chooseInDialog(page, latinHeader);
    const failure = await waitNewToast(page);
    assert.deepEqual(failure, {
      text: 'Error loading file: Failed to read CSV headers: the file is not UTF-8; try opening it as Windows-1252',
      cls: 'toast error',
    });
    await page.waitForFunction(() => document.getElementById('loading-overlay').style.display === 'none');
    assert.equal(await page.isVisible('#empty-state'), true);
    assert.equal(await text(page, '#suggest-bar .suggest-reopen'), 'Reopen as Windows-1252');

    // One click: the reading as Windows-1252 suggests the semicolon, taken in the same step.
    await reopenFromBar(page);
    const loads = await page.evaluate(() => window.__bridgeTest.calls.filter((c) => c.cmd === 'load_csv').slice(-2));
    assert.deepEqual(loads, [
      { cmd: 'load_csv', args: { filePath: latinHeader, encoding: 'windows-1252' } },
      { cmd: 'load_csv', args: { filePath: latinHeader, delimiter: ';', encoding: 'windows-1252' } },
    ]);
    assert.deepEqual(await headers(page), ['Prénom', 'Ville']);
    assert.deepEqual(await cells(page), [['José', 'Paris']]);
    assert.equal(await barShown(page), false);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('decimal commas: the bar offers ";" and the decimal comma together; after one click prices sort as numbers, align right and have a mean', async () => {
  const prices = suite.file('preise.csv', 'Artikel;Preis\nTee;3,50\nKaffee;12,00\nKeks;0,99\nTorte;1.234,50\nWein;7,25\n');
  const p = await openPage(suite);
  try {
    const { page } = p;
    await loadThroughDialog(page, prices);
    assert.equal(await text(page, '#suggest-bar .suggest-text'),
      'This file looks semicolon-separated, and its numbers have decimal commas');
    assert.equal(await text(page, '#suggest-bar .suggest-reopen'), 'Reopen with ; and decimal comma');

    await reopenFromBar(page);
    assert.deepEqual(await lastCall(page),
      { cmd: 'load_csv', args: { filePath: prices, delimiter: ';', encoding: 'utf-8', decimal: ',' } });
    assert.deepEqual(await headers(page), ['Artikel', 'Preis']);
    assert.equal(await barShown(page), false);
    assert.equal(await text(page, '#file-meta'), '5 rows · 2 cols · 71 bytes · semicolon-separated · UTF-8 · decimal comma');
    await page.waitForFunction(() => document.querySelectorAll('.grid-row [data-col="1"].num').length === 5);
    assert.equal(await page.locator('.grid-row [data-col="0"].num').count(), 0);

    const header = page.locator('.col-header:not(.col-header-idx)').nth(1);
    await header.click();
    await page.waitForFunction(() => document.getElementById('sort-label').textContent === 'Preis ↑');
    await page.waitForFunction(() => document.getElementById('loading-overlay').style.display === 'none');
    await page.waitForFunction(() => {
      const rows = [...document.querySelectorAll('.grid-row')].sort((a, b) => a.offsetTop - b.offsetTop);
      return rows.map((r) => r.querySelector('[data-col="1"]').textContent).join(' ') === '0,99 3,50 7,25 12,00 1.234,50';
    });

    await header.click({ modifiers: ['Shift'] });
    await page.waitForSelector('#stats-overlay', { state: 'visible' });
    const stat = (label) => page.$$eval('#stats-grid .stat-cell', (cs, l) => {
      const c = cs.find((x) => x.querySelector('.stat-label').textContent === l);
      return c ? c.querySelector('.stat-value').textContent : null;
    }, label);
    assert.equal(await stat('Type'), 'Numeric');
    assert.equal(await stat('Min'), '0,99');
    assert.equal(await stat('Max'), '1234,5');
    assert.equal(await stat('Median'), '7.25');
    assert.equal(await page.isVisible('#stats-scope'), false, 'no filter: no "of N rows"');
    await page.click('#stats-close');

    // Filtered to the rows matching "ee", the statistics cover those rows and say so.
    await page.fill('#search-input', 'ee');
    await page.waitForFunction(() => /2/.test(document.getElementById('search-count').textContent));
    await page.click('#btn-filter');
    await page.waitForFunction(() => document.getElementById('status-rows').textContent === '2 of 5 rows');
    await header.click({ modifiers: ['Shift'] });
    await page.waitForSelector('#stats-overlay', { state: 'visible' });
    await page.waitForFunction(() => document.getElementById('stats-scope')?.textContent === 'of 2 rows (the filtered view of 5)');
    assert.equal(await stat('Count'), '2');
    assert.equal(await stat('Mean'), '7.75');
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('a spreadsheet\'s "Unicode Text" export: one click reopens it as UTF-16LE with tabs', async () => {
  const unicodeText = Buffer.concat([Buffer.from([0xFF, 0xFE]),
    Buffer.from('Name\tStadt\r\nJosé\tMünchen\r\nAda\tLondon\r\n', 'utf16le')]);
  const exported = suite.file('export.txt', unicodeText);
  const p = await openPage(suite);
  try {
    const { page } = p;
    // Its mark is not UTF-8: the load fails naming UTF-16LE, and the bar's one click
    // reads it with the tabs the decoded text shows.
    await chooseInDialog(page, exported);
    await page.waitForFunction(() => document.querySelector('#suggest-bar .suggest-reopen')?.textContent === 'Reopen as UTF-16LE');
    await reopenFromBar(page);
    assert.deepEqual(await lastCall(page),
      { cmd: 'load_csv', args: { filePath: exported, delimiter: '\t', encoding: 'utf-16le' } });
    assert.deepEqual(await headers(page), ['Name', 'Stadt']);
    assert.deepEqual(await cells(page), [['José', 'München'], ['Ada', 'London']]);
    assert.equal(await barShown(page), false);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});
