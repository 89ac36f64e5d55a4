// brackwater-dat for Node: the library as WebAssembly, reading archives
// through node:fs.
import { closeSync, fstatSync, openSync, readFileSync, readSync, statSync } from 'node:fs';

import { Archive, ClosedError, DatError, FileKind, fileId, instantiate, wasiShim } from './core.js';

export { Archive, ClosedError, DatError, fileId };

let loaded;
const files = new Map();  // the host's file numbers: Node's descriptors
let next = 1;

function library() {
  loaded ??= instantiate(
    readFileSync(new URL('./brackwater_dat.wasm', import.meta.url)),
    wasiShim,
    {
      pread: (file, view, offset) => readSync(files.get(file), view, 0, view.length, offset),
      length: (file) => fstatSync(files.get(file)).size,
    },
  );
  return loaded;
}

// As the tool says it: "a.dat: No such file or directory".
function pathError(path, error) {
  const text = error.message.replace(/^[A-Z]+: /, '').replace(/, (open|stat) '.*'$/, '');
  return new DatError('PathError', `${path}: ${text.charAt(0).toUpperCase()}${text.slice(1)}`);
}

// What `stats` says the name is.
function kindOf(stats) {
  if (stats.isFile()) return FileKind.Regular;
  if (stats.isDirectory()) return FileKind.Directory;
  if (stats.isFIFO()) return FileKind.NamedPipe;
  if (stats.isSocket()) return FileKind.Socket;
  return FileKind.Other;
}

/** Opens the archive at `path`, read-only, as the tool opens it: a DatError
 * with the tool's line for what is no archive (a folder, a named pipe, a
 * device, a file too short or of another magic, one cut short). */
export async function open(path) {
  const lib = await library();
  let kind;
  try {
    kind = kindOf(statSync(path));
  } catch (error) {
    throw pathError(path, error);
  }
  const name = String(path);
  // A folder, a named pipe or a socket is refused unopened: opening a pipe
  // with no writer would wait for ever.
  if (kind === FileKind.Directory || kind === FileKind.NamedPipe || kind === FileKind.Socket) {
    return lib.open(0, { name, kind });
  }
  let descriptor;
  try {
    descriptor = openSync(path, 'r');
  } catch (error) {
    throw pathError(path, error);
  }
  const file = next++;
  files.set(file, descriptor);
  const forget = () => {
    files.delete(file);
    closeSync(descriptor);
  };
  try {
    return lib.open(file, { name, kind, onClose: forget });
  } catch (error) {
    forget();
    throw error;
  }
}
