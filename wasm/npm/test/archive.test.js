// The package against the native tool, on the test archives: what it lists,
// what one read gives, the records and the verdicts are the tool's --json,
// so that the two can never drift.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { test } from 'node:test';

const { open, DatError, ClosedError } = await import(process.env.BRACKWATER_NPM_PACKAGE);
const tool = process.env.BRACKWATER_TOOL;

function run(...args) {
  return spawnSync(tool, args, { maxBuffer: 1 << 30 });
}

function toolJson(...args) {
  return JSON.parse(run(...args).stdout.toString());
}

const archives = [
  // [name, path, ids to read one at a time]
  ['the sample', process.env.BRACKWATER_SAMPLE, ['01000000', '25000001', '06000005', '0A000007']],
  ['the verdict archive', process.env.VERDICT_ARCHIVE,
   ['25000001', '25000002', '25000003', '25000007', '0A000001', '0A000005']],
];

for (const [name, path, ids] of archives) {
  test(`${name}: listed, read and checked as the tool does`, async () => {
    const archive = await open(path);
    try {
      assert.deepEqual(archive.info(), toolJson('info', path, '--json'));
      assert.deepEqual(archive.entries(), toolJson('ls', '-l', path, '--json'));
      assert.deepEqual(archive.check(), toolJson('check', path, '--json'));
      for (const id of ids) {
        const cat = run('cat', path, id);
        const number = parseInt(id, 16);
        if (cat.status === 0) {
          assert.deepEqual(Buffer.from(archive.read(number)), cat.stdout, id);
        } else {
          assert.throws(() => archive.read(number), (error) =>
            error instanceof DatError &&
            cat.stderr.toString().startsWith(`brackwater-dat: ${error.message}`), id);
        }
        if (!id.startsWith('25')) continue;
        const record = run('did-mapper', path, id, '--json');
        if (record.status === 0) {
          assert.deepEqual(archive.record(number), JSON.parse(record.stdout.toString()), id);
        } else {
          assert.throws(() => archive.record(number), (error) =>
            error.kind === 'DidMapper' &&
            record.stderr.toString().startsWith(`brackwater-dat: ${error.message}`), id);
        }
      }
    } finally {
      archive.close();
    }
  });
}

test('refusals carry the library kind and the tool message', async () => {
  await assert.rejects(open('/nonexistent/portal.dat'), (error) =>
    error instanceof DatError && error.kind === 'PathError' &&
    run('ls', '/nonexistent/portal.dat').stderr.toString() ===
      `brackwater-dat: ${error.message}\n`);
  const archive = await open(process.env.BRACKWATER_SAMPLE);
  assert.throws(() => archive.read(0x7FFFFFFF), (error) => error.kind === 'NotFound');
  archive.close();
  assert.throws(() => archive.entries(), ClosedError);
});
