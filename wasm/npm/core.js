// The module's C interface as JavaScript, for any host that can read a piece
// of a file at a position: Node (index.js) and the archive browser's Web
// Worker. Every answer is a block [status u32][length u32][bytes]: status 0
// done, 1 refused with {"kind", "message"} as JSON.

/** An error the library reports: `kind` is its name ("Corruption",
 * "NotFound", "DecompressionFailed", "DidMapper", ...). */
export class DatError extends Error {
  constructor(kind, message) {
    super(message);
    this.name = 'DatError';
    this.kind = kind;
  }
}

/** Raised by a handle used after `close()`. */
export class ClosedError extends Error {
  constructor() {
    super('I/O operation on a closed archive');
    this.name = 'ClosedError';
  }
}

const decoder = new TextDecoder();
const encoder = new TextEncoder();

const ENOSYS = 52;  // WASI's "function not supported"

/**
 * The module's WASI imports (fd_close, fd_seek and fd_write, the C library's
 * stdio, which the library never calls) answered ENOSYS, and its start as a
 * reactor: all a host needs to give it, in Node (no experimental `node:wasi`,
 * so no warning) and in a browser's worker alike.
 */
export const wasiShim = {
  imports: new Proxy({}, {
    get: (_, name) => (name === 'proc_exit' ? () => { throw new Error('exit'); } : () => ENOSYS),
  }),
  initialize: (instance) => instance.exports._initialize(),
};

/** What a name is, as the module numbers it (the library's `FileKind`). */
export const FileKind = Object.freeze({
  Regular: 0, Directory: 1, NamedPipe: 2, Socket: 3, Other: 4, Unknown: 5,
});

// WASI's numbers for the errors a host read or stat can meet, by the code
// Node and browsers give them; the module reads its errno values as WASI's.
const wasiErrno = {
  EACCES: 2, EAGAIN: 6, EBADF: 8, EBUSY: 10, EFAULT: 21, EFBIG: 22, EINTR: 27, EINVAL: 28,
  EIO: 29, EISDIR: 31, ELOOP: 32, EMFILE: 33, ENAMETOOLONG: 37, ENFILE: 41, ENODEV: 43,
  ENOENT: 44, ENOMEM: 48, ENOSPC: 51, ENOSYS: 52, ENOTDIR: 54, ENOTSUP: 58, ENXIO: 60,
  EOVERFLOW: 61, EPERM: 63, ESPIPE: 70, ESTALE: 72, ETIMEDOUT: 73,
};

/** A file the host reads for the module from `bytes` in memory: its `size`,
 * and `read(view, offset)`, which fills `view` from `offset` and gives how
 * many bytes it filled. */
export function memoryFile(bytes) {
  return {
    size: bytes.length,
    read(view, offset) {
      const end = Math.min(offset + view.length, bytes.length);
      const piece = bytes.subarray(Math.min(offset, end), end);
      view.set(piece);
      return piece.length;
    },
  };
}

// A Blob read through FileReaderSync in chunks of this many bytes: each read
// of a Blob costs about a millisecond whatever its size, and the library's
// reads of an archive whose blocks lie at random are a block each.
const kChunk = 4 << 20;
// The most of a Blob's bytes kept at once, the chunks least recently used
// given up first: an archive up to this size is read from its Blob once.
const kKeptBytes = 1 << 30;

/** A file of `size` bytes the host reads in chunks of `chunk` bytes as they
 * are first asked for (`readChunk(start, end)` gives the bytes from `start`
 * to `end`) and keeps, up to `keep` bytes of them, the least recently used
 * given up first: a read costs a copy, not a read of the source. */
export function chunkedFile(size, readChunk, { chunk = kChunk, keep = kKeptBytes } = {}) {
  const chunks = new Map();  // chunk number -> its bytes, least recently used first
  let kept = 0;
  const chunkAt = (number) => {
    let bytes = chunks.get(number);
    if (bytes) {
      chunks.delete(number);  // now the most recently used
    } else {
      bytes = readChunk(number * chunk, Math.min(size, (number + 1) * chunk));
      kept += bytes.length;
      for (const [old, oldBytes] of chunks) {
        if (kept <= keep) break;
        chunks.delete(old);
        kept -= oldBytes.length;
      }
    }
    chunks.set(number, bytes);
    return bytes;
  };
  return {
    size,
    read(view, offset) {
      let filled = 0;
      while (filled < view.length && offset + filled < size) {
        const at = offset + filled;
        const bytes = chunkAt(Math.floor(at / chunk));
        const within = at % chunk;
        const piece = bytes.subarray(within, Math.min(bytes.length, within + view.length - filled));
        if (piece.length === 0) break;  // the source gave less than it holds
        view.set(piece, filled);
        filled += piece.length;
      }
      return filled;
    },
  };
}

/** `blob` as a file the host reads in a Web Worker: `chunkedFile` over it,
 * each chunk read synchronously (FileReaderSync), up to 1 GiB kept. */
export function blobFile(blob) {
  const reader = new FileReaderSync();
  return chunkedFile(blob.size,
                     (start, end) => new Uint8Array(reader.readAsArrayBuffer(blob.slice(start, end))));
}

/** `source` (a Blob or File, an ArrayBuffer or a typed array) as a file the
 * host reads: a Blob in chunks where the thread may wait for a read (a Web
 * Worker's FileReaderSync, `blobFile`), so that it is never read whole at
 * once; otherwise (a page's own thread, Node) read into memory once. */
export async function fileOf(source) {
  if (source instanceof ArrayBuffer) return memoryFile(new Uint8Array(source));
  if (ArrayBuffer.isView(source)) {
    return memoryFile(new Uint8Array(source.buffer, source.byteOffset, source.byteLength));
  }
  if (typeof Blob === 'function' && source instanceof Blob) {
    if (typeof FileReaderSync === 'function') return blobFile(source);
    return memoryFile(new Uint8Array(await source.arrayBuffer()));
  }
  throw new TypeError(`an archive is a path, a Blob or File, an ArrayBuffer or a typed array, not ${typeof source}`);
}

/** The host's files, by the numbers the module knows them by: each a
 * `memoryFile`-like `{ size, read(view, offset) }`. `host` is what
 * `instantiate` takes. */
export class HostFiles {
  constructor() {
    this.files = new Map();
    this.next = 1;
  }

  add(file) {
    const number = this.next++;
    this.files.set(number, file);
    return number;
  }

  remove(number) {
    this.files.delete(number);
  }

  get host() {
    return {
      pread: (number, view, offset) => this.files.get(number).read(view, offset),
      length: (number) => this.files.get(number).size,
      open: (name) => {
        // A name that is not to be opened (a folder, a pipe) has no file.
        const { file, kind, close } = this.resolve(name);
        const number = file ? this.add({ ...file, close }) : 0;
        return { number, kind };
      },
      close: (number) => {
        this.files.get(number)?.close?.();
        this.remove(number);
      },
    };
  }

  /** The file the module's C interface means by `name` (`bw_open`):
   * `{ file, kind, close }`, the file as `add` takes it (none for a name of
   * a kind that is not opened) and what to call once the module is done with
   * it; an error with a `code` ("ENOENT") where there is none. A host sets
   * its own; by default no name names a file. */
  resolve(name) {
    throw Object.assign(new Error(`${name}: no such file`), { code: 'ENOENT' });
  }

  /** Opens `file` with `library` as the archive `name` (a name of `kind`, a
   * `FileKind`); `onClose` is called once it is closed. */
  open(library, file, { name, kind = FileKind.Regular, onClose = () => {} }) {
    const number = this.add(file);
    const forget = () => {
      this.remove(number);
      onClose();
    };
    try {
      return library.open(number, { name, kind, onClose: forget });
    } catch (error) {
      forget();
      throw error;
    }
  }
}

/** The WASI errno for a host's error: by its `code` ("EIO"), else EIO. */
export function errnoOf(error) {
  return wasiErrno[error?.code] ?? wasiErrno.EIO;
}

/**
 * A file id as the tool takes one: an integer 0 ... 0xFFFFFFFF (a number or
 * a bigint), or its hex form, 1 to 8 hex digits with or without "0x"
 * ("25000001", "0x2500FFFF"). Anything else is refused, naming the value: a
 * TypeError for what is no id at all, a RangeError for a number out of range.
 */
export function fileId(value) {
  if (typeof value === 'string') {
    const digits = value.replace(/^0[xX]/, '');
    if (!/^[0-9A-Fa-f]{1,8}$/.test(digits)) {
      throw new TypeError(`not a file id: ${JSON.stringify(value)} (1 to 8 hex digits)`);
    }
    return parseInt(digits, 16);
  }
  if (typeof value === 'bigint') {
    if (value < 0n || value > 0xFFFFFFFFn) {
      throw new RangeError(`not a file id: ${value} (an integer 0 to 0xFFFFFFFF)`);
    }
    return Number(value);
  }
  if (typeof value !== 'number') {
    throw new TypeError(`not a file id: ${String(value)} (a number or a hex string)`);
  }
  if (!Number.isInteger(value) || value < 0 || value > 0xFFFFFFFF) {
    throw new RangeError(`not a file id: ${String(value)} (an integer 0 to 0xFFFFFFFF)`);
  }
  return value;
}

/**
 * Instantiates the module. `wasi` gives the `wasi_snapshot_preview1`
 * imports and starts a reactor (`initialize(instance)`); `host` reads files:
 * `pread(file, view, offset)` fills the Uint8Array `view` from `offset` and
 * gives how many bytes it read, `length(file)` gives a file's length,
 * `progress(done, total)`, when given, hears how far a check of every entry
 * has come, and `open(name)` and `close(file)`, when given, resolve the names
 * the module's C interface opens (`bw_open`) as `HostFiles` does.
 */
export async function instantiate(wasmBytes, wasi, host) {
  let memory;
  const imports = {
    wasi_snapshot_preview1: wasi.imports,
    brackwater: {
      pread(file, pointer, size, offset) {
        try {
          return host.pread(file, new Uint8Array(memory.buffer, pointer, size), offset);
        } catch (error) {
          return -errnoOf(error);
        }
      },
      length(file) {
        try {
          return host.length(file);
        } catch (error) {
          return -errnoOf(error);
        }
      },
      progress(done, total) {
        host.progress?.(done, total);
      },
      // The C interface's bw_open: the file the host has by that name.
      open(pointer, size, kindPointer) {
        if (!host.open) return -wasiErrno.ENOENT;  // a host that names no files
        try {
          const name = decoder.decode(new Uint8Array(memory.buffer, pointer, size));
          const { number, kind } = host.open(name);
          new DataView(memory.buffer).setUint32(kindPointer, kind, true);
          return number;
        } catch (error) {
          return -errnoOf(error);
        }
      },
      close(file) {
        host.close?.(file);
      },
    },
  };
  const { instance } = await WebAssembly.instantiate(wasmBytes, imports);
  memory = instance.exports.memory;
  wasi.initialize(instance);
  return new Library(instance.exports, () => memory);
}

class Library {
  constructor(exports, memory) {
    this.exports = exports;
    this.memory = memory;
  }

  // The answer at `block`, freed: its bytes, or a DatError thrown.
  take(block) {
    const view = new DataView(this.memory().buffer, block, 8);
    const status = view.getUint32(0, true);
    const length = view.getUint32(4, true);
    const bytes = new Uint8Array(this.memory().buffer, block + 8, length).slice();
    this.exports.bw_free(block);
    if (status !== 0) {
      const { kind, message } = JSON.parse(decoder.decode(bytes));
      throw new DatError(kind, message);
    }
    return bytes;
  }

  json(block) {
    return JSON.parse(decoder.decode(this.take(block)));
  }

  /** `text` in the module's memory for the length of `use(pointer, size)`. */
  withText(text, use) {
    const bytes = encoder.encode(text);
    const pointer = this.exports.bwm_alloc(bytes.length);
    new Uint8Array(this.memory().buffer, pointer, bytes.length).set(bytes);
    try {
      return use(pointer, bytes.length);
    } finally {
      this.exports.bw_free(pointer);
    }
  }

  /** Opens the host's file `file`, which it calls `name` and found to be of
   * `kind` (a `FileKind`), as the tool opens a path: a DatError with the
   * tool's line where it does not open. */
  open(file, { name = 'archive', kind = FileKind.Regular, onClose = () => {} } = {}) {
    const bytes = this.withText(String(name),
      (pointer, size) => this.take(this.exports.bwm_open(file, kind, pointer, size)));
    const handle = new DataView(bytes.buffer).getUint32(0, true);
    const archive = new Archive(this, handle, onClose);
    if (bytes.length > 4) archive.warning = decoder.decode(bytes.subarray(4));
    return archive;
  }
}

/** An open archive. */
export class Archive {
  constructor(library, handle, onClose) {
    this.library = library;
    this.handle = handle;
    this.onClose = onClose;
    /** The tool's warning where the archive's magic is not the recognised
     * one ("a.dat has magic 0x00001234, not 0x00005442; ..."), else null. */
    this.warning = null;
  }

  live() {
    if (this.handle === 0) throw new ClosedError();
    return this.handle;
  }

  /** The header and the entry count, as `brackwater-dat info --json`. */
  info() {
    return this.library.json(this.library.exports.bwm_info(this.live()));
  }

  /** Every entry with its expanded size (null where damaged) and the total,
   * as `brackwater-dat ls -l --json` gives them (ids, offsets and flags as 8
   * hex digits). */
  listing() {
    return this.library.json(this.library.exports.bwm_entries(this.live()));
  }

  /** Every entry in id order, its id, offset and flags as numbers, with its
   * expanded size (null where damaged). */
  entries() {
    return this.listing().entries.map((entry) => ({
      ...entry,
      id: parseInt(entry.id, 16),
      offset: parseInt(entry.offset, 16),
      bit_flags: parseInt(entry.bit_flags, 16),
    }));
  }

  /** Each entry in id order with its verdict (`null` where sound, else the
   * check's `{ level, error }`) and, with `bytes: true`, its bytes where the
   * verdict gives them (a sound entry, or a record that does not decode,
   * whose bytes are whole). The whole archive is checked first. */
  async *scan({ bytes = false } = {}) {
    const damaged = new Map(this.check().damaged.map((one) => [parseInt(one.id, 16), one]));
    for (const entry of this.entries()) {
      const found = damaged.get(entry.id);
      const verdict = found ? { level: found.level, error: found.error } : null;
      const item = { entry, verdict };
      if (bytes && (!found || found.level === 'record')) item.bytes = this.read(entry.id);
      yield item;
    }
  }

  /** File `id`'s bytes, as `brackwater-dat cat` gives them (`id` as
   * `fileId` takes it). */
  read(id) {
    const number = fileId(id);
    return this.library.take(this.library.exports.bwm_read(this.live(), number));
  }

  /** DID mapper record `id`, as `brackwater-dat did-mapper --json` gives it;
   * with `{ raw: true }`, as `--json --raw` does (each name table followed by
   * its texts' stored bytes in hex, `client_name_map_raw`). */
  record(id, { raw = false } = {}) {
    const number = fileId(id);
    return this.library.json(this.library.exports.bwm_record(this.live(), number, raw ? 1 : 0));
  }

  /** Every entry's verdict, the block map and the directory's notes, as
   * `brackwater-dat check --json` gives them. */
  check() {
    return this.library.json(this.library.exports.bwm_check(this.live()));
  }

  close() {
    if (this.handle === 0) return;
    this.library.exports.bwm_close(this.handle);
    this.handle = 0;
    this.onClose();
  }
}
