// The library over a local file, in a Web Worker: slices of the File are read
// synchronously (FileReaderSync), so the archive is never held whole.

import {blobFile, instantiate, wasiShim} from "./core.js";

const files = new Map();
const host = {
  pread: (file, view, offset) => files.get(file).read(view, offset),
  length: (file) => files.get(file).size,
  progress: (done, total) => self.postMessage({type: "progress", done, total}),
};

const library = fetch(new URL("brackwater_dat.wasm", import.meta.url))
  .then((response) => response.arrayBuffer())
  .then((bytes) => instantiate(bytes, wasiShim, host));
const decoder = new TextDecoder();
const encoder = new TextEncoder();
let model = 0;
// The whole-archive work goes a slice at a time, a task each, so that the
// messages that come meanwhile (a view of an entry) are answered between
// the slices; an answer that waits for a stage is asked again once it is
// done.
let stagesDone = 0;
const waiting = [];  // [stage, message]

function stepLater(lib) {
  // A timer's task, which comes after the messages already waiting.
  setTimeout(() => {
    stagesDone = lib.exports.bwm_step(model);
    for (let i = 0; i < waiting.length;) {
      if (waiting[i][0] < stagesDone) answerApi(lib, waiting.splice(i, 1)[0][1]);
      else i += 1;
    }
    if (stagesDone < 2) stepLater(lib);
  }, 0);
}

function answerApi(lib, data) {
  const path = encoder.encode(data.path);
  const at = lib.exports.bwm_alloc(path.length);
  new Uint8Array(lib.memory().buffer, at, path.length).set(path);
  const answer = take(lib, lib.exports.bwm_api(model, at, path.length));
  lib.exports.bw_free(at);
  if (answer.status === 202) {
    waiting.push([JSON.parse(decoder.decode(answer.body)).waits, data]);
    return;
  }
  self.postMessage({id: data.id, ...answer}, [answer.body]);
}

// A block [status][length][content type "\n" body] as {status, contentType, body}.
function take(lib, block) {
  const view = new DataView(lib.memory().buffer, block, 8);
  const status = view.getUint32(0, true);
  const bytes = new Uint8Array(lib.memory().buffer, block + 8, view.getUint32(4, true)).slice();
  lib.exports.bw_free(block);
  const cut = bytes.indexOf(10);
  return {status, contentType: decoder.decode(bytes.subarray(0, cut)), body: bytes.slice(cut + 1).buffer};
}

self.addEventListener("message", async ({data}) => {
  const lib = await library;
  if (data.type === "open") {
    files.set(1, blobFile(data.file));
    const name = encoder.encode(data.file.name ?? "archive");
    const at = lib.exports.bwm_alloc(name.length);
    new Uint8Array(lib.memory().buffer, at, name.length).set(name);
    const block = lib.exports.bwm_browse(1, at, name.length);
    lib.exports.bw_free(at);
    const view = new DataView(lib.memory().buffer, block, 12);
    const ok = view.getUint32(0, true) === 200;
    if (ok) model = view.getUint32(8, true);
    const error = ok ? "" : JSON.parse(decoder.decode(new Uint8Array(lib.memory().buffer, block + 8,
                                                                      view.getUint32(4, true)).slice())
                                       .split("\n").slice(1).join("\n")).error;
    lib.exports.bw_free(block);
    self.postMessage({id: data.id, ok, error});
    if (ok) stepLater(lib);
    return;
  }
  answerApi(lib, data);
});
