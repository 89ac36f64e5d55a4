// brackwater-dat for Node: the library as WebAssembly, reading archives
// through node:fs, or from a Blob or bytes in memory.
import { closeSync, fstatSync, openSync, readFileSync, readSync, statSync } from 'node:fs';

import {
  Archive, ClosedError, DatError, FileKind, HostFiles, fileId, fileOf, instantiate, wasiShim,
} from './core.js';

export { Archive, ClosedError, DatError, fileId };

let loaded;
const files = new HostFiles();

function library() {
  loaded ??= instantiate(
    readFileSync(new URL('./brackwater_dat.wasm', import.meta.url)), wasiShim, files.host);
  return loaded;
}

// A file Node has open as `descriptor`, read where the module asks.
function descriptorFile(descriptor) {
  return {
    get size() {
      return fstatSync(descriptor).size;
    },
    read: (view, offset) => readSync(descriptor, view, 0, view.length, offset),
  };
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

/** Opens the archive at `source`, read-only, as the tool opens it: a path
 * (a string or a file: URL), or a Blob, File, ArrayBuffer or typed array
 * (`name` then names it in messages; a File's own name by default). A
 * DatError with the tool's line for what is no archive (a folder, a named
 * pipe, a device, a file too short or of another magic, one cut short). */
export async function open(source, { name } = {}) {
  const lib = await library();
  if (typeof source !== 'string' && !(source instanceof URL)) {
    return files.open(lib, await fileOf(source), { name: name ?? source?.name ?? 'archive' });
  }
  const path = source;
  let kind;
  try {
    kind = kindOf(statSync(path));
  } catch (error) {
    throw pathError(path, error);
  }
  const shown = name ?? String(path);
  // A folder, a named pipe or a socket is refused unopened: opening a pipe
  // with no writer would wait for ever.
  if (kind === FileKind.Directory || kind === FileKind.NamedPipe || kind === FileKind.Socket) {
    return lib.open(0, { name: shown, kind });
  }
  let descriptor;
  try {
    descriptor = openSync(path, 'r');
  } catch (error) {
    throw pathError(path, error);
  }
  return files.open(lib, descriptorFile(descriptor),
                    { name: shown, kind, onClose: () => closeSync(descriptor) });
}
