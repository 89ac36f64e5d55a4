// The page that opens a local archive: the file goes to a Web Worker, which
// runs the library (brackwater_dat.wasm) over it; the archive browser's own
// script (app.js, serve's) then asks the worker what it would ask serve.

const picker = document.getElementById("archive");
const problem = document.getElementById("open-error");

function open(file) {
  const worker = new Worker(new URL("worker.js", import.meta.url), {type: "module"});
  const waiting = new Map();
  let next = 0;
  const ask = (message) => new Promise((resolve) => {
    const id = ++next;
    waiting.set(id, resolve);
    worker.postMessage({...message, id});
  });
  worker.addEventListener("message", ({data}) => {
    if (data.type === "progress") return showProgress(data.done, data.total);
    waiting.get(data.id)(data);
    waiting.delete(data.id);
  });
  return ask({type: "open", file}).then((opened) => {
    if (!opened.ok) throw new Error(opened.error);
    // What app.js asks of serve: an answer's status, content type and bytes.
    globalThis.brackwaterApi = (path) => ask({type: "api", path});
    document.title = `${file.name} · brackwater-dat`;
  });
}

// The check of every entry, while the overview says it is checking: a bar.
function showProgress(done, total) {
  const checking = document.getElementById("checking");
  if (!checking) return;
  let bar = checking.querySelector("progress");
  if (!bar) {
    bar = document.createElement("progress");
    bar.id = "check-progress";
    checking.append(" ", bar);
  }
  bar.max = total;
  bar.value = done;
  bar.title = `${done} of ${total} entries`;
}

// Downloads name serve's paths; here the worker makes their bytes.
document.addEventListener("click", async (event) => {
  const link = event.target.closest("a[download]");
  const path = link?.getAttribute("href");
  if (!path || !path.startsWith("/api/") || !globalThis.brackwaterApi) return;
  event.preventDefault();
  const answer = await globalThis.brackwaterApi(path);
  const url = URL.createObjectURL(new Blob([answer.body], {type: answer.contentType}));
  const save = Object.assign(document.createElement("a"), {href: url, download: link.download});
  save.click();
  setTimeout(() => URL.revokeObjectURL(url), 10_000);
});

async function chosen(file) {
  problem.hidden = true;
  try {
    await open(file);
    await import("./app.js");
  } catch (error) {
    problem.textContent = String(error.message || error);
    problem.hidden = false;
  }
}

picker.addEventListener("change", () => picker.files[0] && chosen(picker.files[0]));
document.addEventListener("dragover", (event) => event.preventDefault());
document.addEventListener("drop", (event) => {
  event.preventDefault();
  const file = event.dataTransfer?.files[0];
  if (file) chosen(file);
});
