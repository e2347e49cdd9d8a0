// Files that are not what they were: names that are not UTF-8, files that change on disk
// while they are shown, and cells too long to send whole.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { truncateSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setupSuite, openPage, loadThroughDialog, visibleRows, text, markToasts, waitLoaded, screenshot } from './helpers.mjs';

let suite;
before(async () => { suite = await setupSuite(); });
after(async () => { await suite.close(); });

test('a file whose name is not UTF-8 opens from its escaped path and is named with U+FFFD', async () => {
  // "café.csv" in Latin-1: the name's bytes are not UTF-8.
  const dirBytes = Buffer.from(suite.dir + '/');
  writeFileSync(Buffer.concat([dirBytes, Buffer.from([0x63, 0x61, 0x66, 0xe9]), Buffer.from('.csv')]), 'x,y\n1,2\n');
  const escaped = '\u0000bytes:' + join(suite.dir, 'caf%E9.csv');
  const p = await openPage(suite);
  try {
    const { page } = p;
    await loadThroughDialog(page, escaped);
    assert.equal(await text(page, '#file-name'), 'caf\ufffd.csv');
    assert.deepEqual((await visibleRows(page)).map((r) => r.cells), [['1', '2']]);
  } finally {
    await p.close();
  }
});

test('rows of the shown file lost on disk: a one-line notice offers to reload the same path', async () => {
  const lines = ['id,name'];
  for (let i = 0; i < 5000; i++) lines.push(`${i},row ${i}`);
  const body = lines.join('\n') + '\n';
  const file = suite.file('changing.csv', body);
  const p = await openPage(suite);
  try {
    const { page } = p;
    await loadThroughDialog(page, file);
    assert.equal(await page.locator('#file-changed-notice').count(), 0);
    // Cut to its first 4 KiB: the rows beyond read as empty once they are fetched.
    truncateSync(file, 4096);
    await page.click('#scroll-viewport');
    await page.keyboard.press('End');
    await page.waitForSelector('#file-changed-notice', { state: 'visible' });
    assert.equal(await text(page, '#file-changed-notice'), 'The file changed on disk \u2014 Reload');
    const last = (await visibleRows(page)).pop();
    assert.equal(last.idx, '5000');
    assert.deepEqual(last.cells, ['', '']);
    await screenshot(page, 'file-changed-notice.png');
    // The bytes come back; Reload loads the same path and the notice goes.
    writeFileSync(file, body);
    await markToasts(page);
    await page.click('#btn-reload');
    await waitLoaded(page);
    await page.waitForSelector('#file-changed-notice', { state: 'hidden' });
    assert.deepEqual((await visibleRows(page))[0].cells, ['0', 'row 0']);
    await page.keyboard.press('End');
    await page.waitForFunction(() => [...document.querySelectorAll('.grid-row')].some((r) => r.textContent.includes('row 4999')));
  } finally {
    await p.close();
  }
});
