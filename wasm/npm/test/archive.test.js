// The package against the native tool, on the test archives: what it lists,
// what one read gives, the records and the verdicts are the tool's --json,
// so that the two can never drift.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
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

// The same archive from a path, and from a Blob and bytes in memory (as a
// browser gives them), named by the path so that every message is the same.
const sources = [
  ['a path', (path) => path],
  ['a Blob', (path) => new Blob([readFileSync(path)])],
  ['bytes', (path) => new Uint8Array(readFileSync(path))],
];

for (const [name, path, ids] of archives) for (const [how, source] of sources) {
  test(`${name} from ${how}: listed, read and checked as the tool does`, async () => {
    const archive = await open(source(path), { name: path });
    try {
      assert.deepEqual(archive.info(), toolJson('info', path, '--json'));
      const listing = toolJson('ls', '-l', path, '--json');
      assert.deepEqual(archive.listing(), listing);
      assert.deepEqual(archive.entries(), listing.entries.map((entry) => ({
        ...entry, id: parseInt(entry.id, 16), offset: parseInt(entry.offset, 16),
        bit_flags: parseInt(entry.bit_flags, 16) })));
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
          const raw = run('did-mapper', path, id, '--json', '--raw');
          assert.deepEqual(archive.record(number, { raw: true }), JSON.parse(raw.stdout.toString()), id);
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

test('what the tool refuses to open is refused with the tool\'s line', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'brackwater-npm-'));
  try {
    const sample = readFileSync(process.env.BRACKWATER_SAMPLE);
    const made = {
      'zeros-400.dat': Buffer.alloc(400),
      'tiny.dat': Buffer.alloc(100),
      'text.dat': Buffer.from('not an archive at all, only words\n'.repeat(100)),
      'cut.dat': sample.subarray(0, sample.length >> 1),
    };
    for (const [name, bytes] of Object.entries(made)) writeFileSync(join(dir, name), bytes);
    mkdirSync(join(dir, 'folder'));
    const fifo = join(dir, 'pipe');
    assert.equal(spawnSync('mkfifo', [fifo]).status, 0);
    const paths = [...Object.keys(made), 'folder', 'pipe'].map((name) => join(dir, name));
    paths.push('/dev/zero');
    for (const path of paths) {
      const said = run('check', '-q', path);
      assert.notEqual(said.status, 0, path);
      const refused = (error) =>
        error instanceof DatError && said.stderr.toString() === `brackwater-dat: ${error.message}\n`;
      await assert.rejects(open(path), refused, path);
      if (made[path.slice(dir.length + 1)]) {
        await assert.rejects(open(new Blob([readFileSync(path)]), { name: path }), refused, path);
      }
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('a host read that fails reaches the module as an I/O error, not as bytes read', async () => {
  const { errnoOf } = await import(new URL('core.js', `file://${process.env.BRACKWATER_NPM_PACKAGE}`));
  // Node's errno is negative and Linux's; the module reads WASI's numbers.
  assert.equal(errnoOf(Object.assign(new Error('x'), { code: 'EIO', errno: -5 })), 29);
  assert.equal(errnoOf(Object.assign(new Error('x'), { code: 'EISDIR', errno: -21 })), 31);
  assert.equal(errnoOf(Object.assign(new Error('x'), { code: 'ENOENT', errno: -2 })), 44);
  assert.equal(errnoOf(new Error('no code')), 29);
});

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

test('an id is what the tool takes as one, and nothing else reads a file', async () => {
  const archive = await open(process.env.BRACKWATER_SAMPLE);
  try {
    const expected = run('cat', process.env.BRACKWATER_SAMPLE, '25000001').stdout;
    for (const id of [0x25000001, 0x25000001n, '25000001', '0x25000001', '0X25000001', '25000001'.toLowerCase()]) {
      assert.deepEqual(Buffer.from(archive.read(id)), expected, String(id));
    }
    const refused = [
      // [the value, the error it gives]
      ['2500FFFG', TypeError], ['', TypeError], ['0x', TypeError], ['125000001', TypeError],
      [' 25000001', TypeError], [undefined, TypeError], [null, TypeError], [{}, TypeError],
      [NaN, RangeError], [-1, RangeError], [1.5, RangeError], [2 ** 32, RangeError],
      [-1n, RangeError], [2n ** 32n, RangeError],
    ];
    for (const [value, kind] of refused) {
      for (const call of [() => archive.read(value), () => archive.record(value)]) {
        assert.throws(call, (error) => error instanceof kind &&
          error.message.includes(typeof value === 'string' ? JSON.stringify(value) : String(value)),
        String(value));
      }
    }
  } finally {
    archive.close();
  }
});

test('the package runs in Node without an experimental-feature warning', () => {
  // Node warns on its own node:wasi; the package gives the module its imports itself.
  const script = `const { open } = await import(${JSON.stringify(process.env.BRACKWATER_NPM_PACKAGE)});
    const archive = await open(${JSON.stringify(process.env.BRACKWATER_SAMPLE)});
    archive.check(); archive.close();`;
  const done = spawnSync(process.execPath, ['--input-type=module', '-e', script]);
  assert.equal(done.status, 0, done.stderr.toString());
  assert.equal(done.stderr.toString(), '');
});

test('scan() yields every entry with the check\'s verdict, and the bytes cat gives', async () => {
  const path = process.env.VERDICT_ARCHIVE;
  const archive = await open(path);
  try {
    const checked = toolJson('check', path, '--json');
    const damaged = new Map(checked.damaged.map((one) => [parseInt(one.id, 16), one]));
    let seen = 0;
    for await (const { entry, verdict, bytes } of archive.scan({ bytes: true })) {
      seen += 1;
      const one = damaged.get(entry.id);
      assert.deepEqual(verdict, one ? { level: one.level, error: one.error } : null);
      const cat = run('cat', path, entry.id.toString(16));
      if (cat.status === 0) assert.deepEqual(Buffer.from(bytes), cat.stdout);
      else assert.equal(bytes, undefined);
    }
    assert.equal(seen, checked.entries);
  } finally {
    archive.close();
  }
});

test('a CommonJS caller requires the package and opens an archive', async () => {
  const { createRequire } = await import('node:module');
  const require = createRequire(import.meta.url);
  const cjs = require(process.env.BRACKWATER_NPM_PACKAGE.replace(/index\.js$/, 'index.cjs'));
  const archive = await cjs.open(process.env.BRACKWATER_SAMPLE);
  try {
    assert.equal(archive.entries().length, toolJson('info', process.env.BRACKWATER_SAMPLE, '--json').entries);
    assert.equal((await cjs.load()).fileId('25000001'), 0x25000001);
  } finally {
    archive.close();
  }
});

// The module's C interface (brackwater_dat.h's functions, exported under
// their own names), called as a C program calls the shared library: its
// names opened by the host as paths, as Node's package does.
test('the module exports the C interface, which lists and reads as the tool does', async () => {
  const core = await import(new URL('./core.js', `file://${process.env.BRACKWATER_NPM_PACKAGE}`));
  const files = new core.HostFiles();
  const released = [];
  files.resolve = (path) => ({ file: core.memoryFile(readFileSync(path)),
                               kind: core.FileKind.Regular, close: () => released.push(path) });
  const wasm = readFileSync(new URL('./brackwater_dat.wasm', `file://${process.env.BRACKWATER_NPM_PACKAGE}`));
  const { exports: c, memory } = await core.instantiate(wasm, core.wasiShim, files.host);
  const bytes = () => new Uint8Array(memory().buffer);
  const text = (pointer) => {
    const end = bytes().indexOf(0, pointer);
    return new TextDecoder().decode(bytes().subarray(pointer, end));
  };
  const inModule = (value) => {
    const encoded = new TextEncoder().encode(`${value}\0`);
    const pointer = c.bwm_alloc(encoded.length);
    bytes().set(encoded, pointer);
    return pointer;
  };
  const slot = c.bwm_alloc(8);  // a bw_error*, or a bw_entry of 24 bytes below
  const entry = c.bwm_alloc(24);
  for (const [, path, ids] of archives) {
    new DataView(memory().buffer).setUint32(slot, 0, true);
    const archive = c.bw_open(inModule(path), slot);
    assert.notEqual(archive, 0, path);
    const listing = toolJson('ls', '-l', path, '--json');
    assert.equal(c.bw_entry_count(archive), listing.entries.length);
    for (let i = 0; i < listing.entries.length; ++i) {
      assert.equal(c.bw_entry_at(archive, i, entry), 0);
      const view = new DataView(memory().buffer, entry, 24);
      assert.equal(view.getUint32(0, true), parseInt(listing.entries[i].id, 16));
      assert.equal(view.getUint32(12, true), listing.entries[i].size);
    }
    const json = c.bw_entries_json(archive, slot);
    assert.deepEqual(JSON.parse(text(json)), listing);
    c.bw_free(json);
    for (const id of ids) {
      const cat = run('cat', path, id);
      const size = c.bw_read(archive, parseInt(id, 16), 0, 0, slot);
      if (cat.status !== 0) {
        assert.equal(size, -1n, id);
        const error = new DataView(memory().buffer).getUint32(slot, true);
        assert.ok(cat.stderr.toString().startsWith(`brackwater-dat: ${text(c.bw_error_message(error))}`), id);
        c.bw_error_free(error);
        continue;
      }
      const buffer = c.bwm_alloc(Number(size) + 1);
      assert.equal(c.bw_read(archive, parseInt(id, 16), buffer, Number(size), slot), size);
      assert.deepEqual(Buffer.from(bytes().subarray(buffer, buffer + Number(size))), cat.stdout, id);
      c.bw_free(buffer);
    }
    c.bw_close(archive);
  }
  // Each file the host gave is let go with its archive; a name the host has
  // no file for gets the tool's line.
  assert.deepEqual(released, archives.map(([, path]) => path));
  const missing = join(mkdtempSync(join(tmpdir(), 'bw-')), 'missing.dat');
  files.resolve = () => { throw Object.assign(new Error('none'), { code: 'ENOENT' }); };
  assert.equal(c.bw_open(inModule(missing), slot), 0);
  const error = new DataView(memory().buffer).getUint32(slot, true);
  assert.equal(text(c.bw_error_kind(error)), 'PathError');
  assert.equal(text(c.bw_error_message(error)), `${missing}: No such file or directory`);
  assert.equal(run('info', missing).stderr.toString(), `brackwater-dat: ${missing}: No such file or directory\n`);
  assert.equal(files.files.size, 0);
});

// How a browser's worker reads a File: chunks read once and kept, up to a
// bound; every read, across chunk boundaries and past the end, gives the bytes.
test('a chunked file gives every piece as its source holds it, reading each chunk once while kept', async () => {
  const { chunkedFile } = await import(new URL('./core.js', `file://${process.env.BRACKWATER_NPM_PACKAGE}`));
  const source = new Uint8Array(10_000).map((_, i) => (i * 7 + (i >> 8)) & 0xFF);
  for (const keep of [1 << 20, 2048]) {
    const asked = [];
    const file = chunkedFile(source.length, (start, end) => {
      asked.push(start);
      return source.slice(start, end);
    }, { chunk: 1024, keep });
    for (const [offset, length] of [[0, 10], [1000, 100], [1020, 4000], [9990, 50], [10_000, 5],
                                    [3, 9997], [5000, 1], [0, 10_000]]) {
      const view = new Uint8Array(length);
      const got = file.read(view, offset);
      const want = source.subarray(offset, offset + length);
      assert.equal(got, want.length, `${offset}+${length}`);
      assert.deepEqual(view.subarray(0, got), want, `${offset}+${length}`);
    }
    // Everything kept: each chunk read once; two kept: read again as needed.
    if (keep > source.length) assert.deepEqual([...asked].sort((a, b) => a - b), [...new Set(asked)].sort((a, b) => a - b));
    else assert.ok(asked.length > 10);
  }
});
