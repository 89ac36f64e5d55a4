// The library as WebAssembly in Node, not a test: the module's size, and
// `check` of each archive given through the npm package beside the native
// tool's `check -q -j 1` (best of five each). Targets: the .wasm <= 1 MiB;
// check <= 2x native on the 100k bench archive.
//
//   node bench/wasm_speed.mjs build/wasm/npm BRACKWATER_DAT ARCHIVE...
import { spawnSync } from 'node:child_process';
import { statSync } from 'node:fs';
import { resolve } from 'node:path';

const [packageDir, tool, ...archives] = process.argv.slice(2);
const { open } = await import(resolve(packageDir, 'index.js'));
const size = statSync(resolve(packageDir, 'brackwater_dat.wasm')).size;
console.log(`wasm: brackwater_dat.wasm ${size} bytes (target <= 1048576)`);
for (const path of archives) {
  const archive = await open(path);
  let wasm = Infinity;
  for (let k = 0; k < 5; k++) {
    const start = performance.now();
    archive.check();
    wasm = Math.min(wasm, performance.now() - start);
  }
  archive.close();
  let native = Infinity;
  for (let k = 0; k < 5; k++) {
    const start = performance.now();
    spawnSync(tool, ['check', '-q', '-j', '1', path]);
    native = Math.min(native, performance.now() - start);
  }
  console.log(`wasm: ${path.split('/').pop()}: check in Node ${wasm.toFixed(1)} ms, native ` +
              `check -q -j 1 ${native.toFixed(1)} ms: ${(wasm / native).toFixed(2)}x (target <= 2x)`);
}
