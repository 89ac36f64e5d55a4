// The archive browser: an overview, a table of every entry and one entry's
// bytes and records. Every text from the archive goes in as text, never as markup.
"use strict";

const view = document.getElementById("view");
const SVG = "http://www.w3.org/2000/svg";
const ROW = 22;

// el("div", {class: "x"}, "text", child...) builds an element; strings become text nodes.
function el(tag, attributes = {}, ...children) {
  const node = tag.startsWith("svg:") ? document.createElementNS(SVG, tag.slice(4))
                                      : document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, value);
  for (const child of children) {
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

async function api(path) {
  const response = await fetch(path);
  const body = await response.json();
  if (!response.ok) throw new Error(body.error || response.statusText);
  return body;
}

const hex8 = (n) => n.toString(16).toUpperCase().padStart(8, "0");
const bytes = (n) => n >= 1 << 20 ? (n / (1 << 20)).toFixed(1) + " MiB"
                   : n >= 1024 ? (n / 1024).toFixed(1) + " KiB" : n + " B";

// A colour for each owner of blocks: fixed ones, and for files a hue from the type byte.
function colour(owner) {
  if (owner === "free") return "#e5e7eb";
  if (owner === "header") return "#6b7280";
  if (owner === "directory") return "#111827";
  const prefix = parseInt(owner.slice(0, 2), 16);
  return `hsl(${(prefix * 47) % 360} 65% 52%)`;
}

// A bar's colour: its type's top byte, as in the block strip.
function typeColour(type) {
  const prefix = type.match(/^Prefix([0-9A-F]{2})$/);
  if (prefix) return colour(prefix[1]);
  return type === "DidMapper" ? colour("25") : "#9ca3af";
}

function fieldTable(pairs) {
  return el("table", {class: "fields"},
            ...pairs.map(([name, value]) => el("tr", {}, el("td", {}, name), el("td", {}, value))));
}

function barChart(types) {
  const width = 520, bar = 16, gap = 4, label = 110;
  const most = Math.max(1, ...types.map((t) => t.stored));
  const svg = el("svg:svg", {id: "type-chart", width, height: types.length * (bar + gap),
                             role: "img", "aria-label": "stored bytes per type"});
  types.forEach((t, i) => {
    const y = i * (bar + gap);
    const w = Math.max(1, (width - label - 120) * t.stored / most);
    svg.append(el("svg:text", {x: 0, y: y + 12}, t.type));
    svg.append(el("svg:rect", {class: "bar", x: label, y, width: w, height: bar,
                               fill: typeColour(t.type)}));
    svg.append(el("svg:text", {x: label + w + 6, y: y + 12}, `${bytes(t.stored)} (${t.count})`));
  });
  return svg;
}

function blockStrip(map) {
  const width = 1100, rows = 8, height = 12 * rows;
  const perRow = Math.max(1, Math.ceil(map.blocks / rows));
  const svg = el("svg:svg", {id: "block-strip", width, height, role: "img",
                             "aria-label": "the archive's blocks by owner"});
  for (const run of map.runs) {
    let start = run.start, left = run.count;
    while (left > 0) {  // a run may wrap onto the next row
      const row = Math.floor(start / perRow), column = start % perRow;
      const count = Math.min(left, perRow - column);
      svg.append(el("svg:rect", {x: column / perRow * width, y: row * 12,
                                 width: Math.max(0.5, count / perRow * width), height: 11,
                                 fill: colour(run.owner)},
                    el("svg:title", {}, `${run.owner}: blocks ${start}–${start + count - 1}`)));
      start += count;
      left -= count;
    }
  }
  return svg;
}

async function overview() {
  const [info, types, blocks] = await Promise.all([api("/api/info"), api("/api/types"),
                                                   api("/api/blocks")]);
  types.sort((a, b) => b.stored - a.stored);
  const free = blocks.runs.filter((r) => r.owner === "free").reduce((n, r) => n + r.count, 0);
  view.replaceChildren(
    el("div", {class: "cards"},
       el("div", {class: "card"}, el("h2", {}, "Archive"),
          el("p", {id: "entry-count"}, `${info.entries} entries`),
          fieldTable([["kind", info.kind], ...Object.entries(info.header)])),
       el("div", {class: "card"}, el("h2", {}, "Stored bytes per type"), barChart(types))),
    el("h2", {}, `Blocks (${blocks.blocks} of ${blocks.block_size} bytes, ${free} free)`),
    el("p", {class: "muted"}, "Black: directory. Grey: header and free. Colours: files by type."),
    blockStrip(blocks));
}

let everything = null;  // every entry, fetched once
const table = {type: "", prefix: "", sort: "id", descending: false};

async function entries() {
  everything ??= (await api("/api/entries?limit=100000000")).entries;
  const types = await api("/api/types");
  const typeSelect = el("select", {id: "type-filter"}, el("option", {value: ""}, "every type"),
                        ...types.map((t) => el("option", {value: t.type}, `${t.type} (${t.count})`)));
  typeSelect.value = table.type;
  const prefix = el("input", {id: "prefix-filter", placeholder: "id prefix (hex)", size: 12});
  prefix.value = table.prefix;
  const count = el("span", {id: "count", class: "muted"});
  const columns = ["id", "type", "size", "compressed", "offset", "timestamp", "version"];
  const head = el("div", {class: "head"}, ...columns.map((c) => {
    const cell = el("span", {"data-column": c}, c);
    cell.addEventListener("click", () => {
      table.descending = table.sort === c ? !table.descending : false;
      table.sort = c;
      refresh();
    });
    return cell;
  }));
  const scroller = el("div", {class: "scroller", id: "rows"});
  const spacer = el("div", {});
  scroller.append(spacer);
  view.replaceChildren(el("div", {class: "filters"}, typeSelect, prefix, count),
                       el("div", {class: "grid"}, head, scroller));

  let rows = [];
  function draw() {  // only the rows in view exist
    const first = Math.floor(scroller.scrollTop / ROW);
    const last = Math.min(rows.length, first + Math.ceil(scroller.clientHeight / ROW) + 2);
    const shown = [];
    for (let i = first; i < last; i++) {
      const e = rows[i];
      const row = el("div", {class: "row", "data-id": e.id},
                     ...columns.map((c) => el("span", {}, String(e[c]))));
      row.style.transform = `translateY(${i * ROW}px)`;
      row.addEventListener("click", () => { location.hash = `#/entries/${e.id}`; });
      shown.push(row);
    }
    spacer.replaceChildren(...shown);
  }
  function refresh() {
    table.type = typeSelect.value;
    table.prefix = prefix.value.trim().toUpperCase().replace(/^0X/, "");
    rows = everything.filter((e) => (!table.type || e.type === table.type) &&
                                    e.id.startsWith(table.prefix));
    const key = table.sort;
    rows.sort((a, b) => (a[key] < b[key] ? -1 : a[key] > b[key] ? 1 : a.id < b.id ? -1 : 1) *
                        (table.descending ? -1 : 1));
    count.textContent = `${rows.length} entries`;
    spacer.style.height = `${rows.length * ROW}px`;
    scroller.scrollTop = 0;
    draw();
  }
  typeSelect.addEventListener("change", refresh);
  prefix.addEventListener("input", refresh);
  scroller.addEventListener("scroll", () => requestAnimationFrame(draw));
  refresh();
}

function hexLines(hex, offset) {
  const lines = [];
  for (let at = 0; at < hex.length; at += 32) {
    const chunk = hex.slice(at, at + 32);
    const pairs = chunk.match(/../g);
    const ascii = pairs.map((p) => { const c = parseInt(p, 16); return c >= 32 && c < 127 ? String.fromCharCode(c) : "."; });
    lines.push(`${hex8(offset + at / 2)}  ${pairs.join(" ").padEnd(47)}  |${ascii.join("")}|`);
  }
  return lines.join("\n");
}

async function entry(id) {
  const e = await api(`/api/entries/${encodeURIComponent(id)}`);
  const parts = [el("h2", {}, `Entry ${e.id}`),
                 fieldTable(Object.entries(e).filter(([k]) => k !== "verdict"))];
  const content = `/api/entries/${e.id}/content`;
  parts.push(el("div", {class: "buttons"},
                el("a", {href: content, download: e.id, id: "download"}, "Download expanded"),
                el("a", {href: content + "?stored=1", download: e.id + ".stored"}, "Download stored")));
  if (!e.verdict.ok) {
    parts.push(el("p", {class: "error", id: "damage"}, `Damaged: ${e.verdict.error}`));
    view.replaceChildren(...parts);
    return;
  }
  const page = 1024;
  let offset = 0;
  const pre = el("pre", {class: "hex", id: "hex"});
  const where = el("span", {class: "muted"});
  const previous = el("button", {}, "◀ previous"), next = el("button", {}, "next ▶");
  async function show() {
    const dump = await api(`/api/entries/${e.id}/hex?offset=${offset}&length=${page}`);
    pre.textContent = hexLines(dump.hex, dump.offset) || "(empty)";
    where.textContent = `bytes ${dump.offset}–${dump.offset + dump.length} of ${dump.total}`;
    previous.disabled = offset === 0;
    next.disabled = offset + page >= dump.total;
  }
  previous.addEventListener("click", () => { offset = Math.max(0, offset - page); show(); });
  next.addEventListener("click", () => { offset += page; show(); });
  parts.push(el("h2", {}, "Bytes"), el("div", {class: "buttons"}, previous, next, where), pre);
  if (e.type === "DidMapper") parts.push(...await didMapper(e.id));
  view.replaceChildren(...parts);
  await show();
}

async function didMapper(id) {
  const record = await api(`/api/did-mappers/${id}`);
  const search = el("input", {id: "map-search", placeholder: "search keys and values", size: 30});
  const tables = ["client_id_map", "client_name_map", "server_id_map", "server_name_map"];
  const cards = tables.map((name) => {
    const body = el("tbody", {});
    const title = el("h2", {}, name);
    return {name, body, title, card: el("div", {class: "card", id: name}, title,
                                        el("table", {class: "map"}, body))};
  });
  function fill() {
    const query = search.value.trim().toLowerCase();
    for (const {name, body, title} of cards) {
      const rows = Object.entries(record[name])
        .filter(([k, v]) => !query || k.toLowerCase().includes(query) || v.toLowerCase().includes(query));
      title.textContent = `${name} (${rows.length})`;
      body.replaceChildren(...rows.slice(0, 500).map(([k, v]) => el("tr", {}, el("td", {}, k),
                                                                   el("td", {}, v))));
    }
  }
  search.addEventListener("input", fill);
  fill();
  return [el("h2", {}, "DID mapper tables"), search, el("div", {class: "maps"}, ...cards.map((c) => c.card))];
}

async function route() {
  const hash = location.hash || "#/";
  try {
    const match = hash.match(/^#\/entries\/([0-9A-Fa-fx]+)$/);
    if (match) await entry(match[1]);
    else if (hash.startsWith("#/entries")) await entries();
    else await overview();
  } catch (error) {
    view.replaceChildren(el("p", {class: "error"}, String(error.message || error)));
  }
}

window.addEventListener("hashchange", route);
route();
