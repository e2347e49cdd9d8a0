// Files that are not what they were: names that are not UTF-8, files that change on disk
// while they are shown, and cells too long to send whole.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setupSuite, openPage, loadThroughDialog, visibleRows, text } from './helpers.mjs';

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
