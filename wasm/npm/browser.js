// brackwater-dat in a browser: the library as WebAssembly, reading an archive
// from a File or Blob (an <input type=file>'s, a fetch's) or from bytes. In a
// Web Worker a File is read in chunks as the library asks (FileReaderSync), up
// to 1 GiB of them kept; on a page's own thread it is read into memory once.
import { Archive, ClosedError, DatError, HostFiles, fileId, fileOf, instantiate, wasiShim } from './core.js';

export { Archive, ClosedError, DatError, fileId };

let loaded;
const files = new HostFiles();

function library() {
  loaded ??= fetch(new URL('./brackwater_dat.wasm', import.meta.url))
    .then((response) => {
      if (!response.ok) throw new Error(`brackwater_dat.wasm: ${response.status} ${response.statusText}`);
      return response.arrayBuffer();
    })
    .then((bytes) => instantiate(bytes, wasiShim, files.host));
  return loaded;
}

/** Opens `source` (a File or Blob, an ArrayBuffer or a typed array),
 * read-only, as the tool opens an archive: a DatError with the tool's line
 * for what is no archive (too short, of another magic, cut short). `name`
 * names it in messages (a File's own name by default). */
export async function open(source, { name } = {}) {
  const lib = await library();
  return files.open(lib, await fileOf(source), { name: name ?? source?.name ?? 'archive' });
}
