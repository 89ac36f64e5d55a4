// brackwater-dat for Node: the library as WebAssembly, reading archives
// through node:fs.
import { closeSync, fstatSync, openSync, readFileSync, readSync } from 'node:fs';
import { WASI } from 'node:wasi';

import { Archive, ClosedError, DatError, instantiate } from './core.js';

export { Archive, ClosedError, DatError };

// node:wasi's imports under the names core.js looks for.
function wasi() {
  const made = new WASI({ version: 'preview1', returnOnExit: true });
  return { imports: made.wasiImport, initialize: (instance) => made.initialize(instance) };
}

let loaded;
const files = new Map();  // the host's file numbers: Node's descriptors
let next = 1;

function library() {
  loaded ??= instantiate(
    readFileSync(new URL('./brackwater_dat.wasm', import.meta.url)),
    wasi(),
    {
      pread: (file, view, offset) => readSync(files.get(file), view, 0, view.length, offset),
      length: (file) => fstatSync(files.get(file)).size,
    },
  );
  return loaded;
}

/** Opens the archive at `path`. */
export async function open(path) {
  const lib = await library();
  let descriptor;
  try {
    descriptor = openSync(path, 'r');
  } catch (error) {
    // As the tool says it: "a.dat: No such file or directory".
    const text = error.message.replace(/^[A-Z]+: /, '').replace(/, open '.*'$/, '');
    throw new DatError('PathError', `${path}: ${text.charAt(0).toUpperCase()}${text.slice(1)}`);
  }
  const file = next++;
  files.set(file, descriptor);
  const forget = () => {
    files.delete(file);
    closeSync(descriptor);
  };
  try {
    return lib.open(file, forget);
  } catch (error) {
    forget();
    throw error;
  }
}
