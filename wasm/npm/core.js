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

/**
 * Instantiates the module. `wasi` gives the `wasi_snapshot_preview1`
 * imports and starts a reactor (`initialize(instance)`); `host` reads files:
 * `pread(file, view, offset)` fills the Uint8Array `view` from `offset` and
 * gives how many bytes it read, `length(file)` gives a file's length, and
 * `progress(done, total)`, when given, hears how far a check of every entry
 * has come.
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
          return -(error.errno ?? 5);  // EIO
        }
      },
      length(file) {
        try {
          return host.length(file);
        } catch (error) {
          return -(error.errno ?? 5);
        }
      },
      progress(done, total) {
        host.progress?.(done, total);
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

  /** Opens the host's file `file` as an archive. */
  open(file, onClose = () => {}) {
    const handle = new DataView(this.take(this.exports.bw_open(file)).buffer).getUint32(0, true);
    return new Archive(this, handle, onClose);
  }
}

/** An open archive. */
export class Archive {
  constructor(library, handle, onClose) {
    this.library = library;
    this.handle = handle;
    this.onClose = onClose;
  }

  live() {
    if (this.handle === 0) throw new ClosedError();
    return this.handle;
  }

  /** The header and the entry count, as `brackwater-dat info --json`. */
  info() {
    return this.library.json(this.library.exports.bw_info(this.live()));
  }

  /** Every entry with its expanded size (null where damaged) and the total,
   * as `brackwater-dat ls -l --json`. */
  entries() {
    return this.library.json(this.library.exports.bw_entries(this.live()));
  }

  /** File `id`'s bytes, as `brackwater-dat cat` gives them. */
  read(id) {
    return this.library.take(this.library.exports.bw_read(this.live(), id >>> 0));
  }

  /** DID mapper record `id`, as `brackwater-dat did-mapper --json` gives it. */
  record(id) {
    return this.library.json(this.library.exports.bw_record(this.live(), id >>> 0));
  }

  /** Every entry's verdict, the block map and the directory's notes, as
   * `brackwater-dat check --json` gives them. */
  check() {
    return this.library.json(this.library.exports.bw_check(this.live()));
  }

  close() {
    if (this.handle === 0) return;
    this.library.exports.bw_close(this.handle);
    this.handle = 0;
    this.onClose();
  }
}
