// The archive browser: an overview, a table of every entry (paged, filtered
// and sorted by the server), and one entry's bytes and records. Every text
// from the archive goes in as text, never as markup.

const SVG = "http://www.w3.org/2000/svg";
const ROW = 22;          // pixels per table row
const BLOCK = 200;       // entry rows fetched per request
const MAP_PAGE = 100;    // DID mapper rows per page
const HEX_PAGE = 1024;   // bytes per hex page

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

// The archives served: one, its API under /api/, or several (a client's
// folder), each with its own pages (#/archives/N/...) and API
// (/api/archives/N/...); `current` is the one shown.
const served = {archives: [], current: 0};
const several = () => served.archives.length > 1;
// `path` under /api/, for the archive shown.
const apiPath = (path) => several() ? path.replace(/^\/api\//, `/api/archives/${served.current}/`)
                                    : path;
// A page of the archive shown: "#/entries" is "#/archives/1/entries" there.
const pageLink = (hash) => several() ? hash.replace(/^#/, `#/archives/${served.current}`) : hash;

// serve's answer to `path`, or, on the page that opens a local file, its
// worker's (`brackwaterApi`, set by that page before this script runs).
async function api(path) {
  path = apiPath(path);
  if (globalThis.brackwaterApi) {
    const answer = await globalThis.brackwaterApi(path);
    const body = JSON.parse(new TextDecoder().decode(answer.body));
    if (answer.status >= 400) throw new Error(body.error || `status ${answer.status}`);
    return body;
  }
  const response = await fetch(path);
  const body = await response.json();
  if (!response.ok) throw new Error(body.error || response.statusText);
  return body;
}

const hex8 = (n) => n.toString(16).toUpperCase().padStart(8, "0");
const bytes = (n) => n >= 1 << 20 ? (n / (1 << 20)).toFixed(1) + " MiB"
                   : n >= 1024 ? (n / 1024).toFixed(1) + " KiB" : n + " B";

// The owners of blocks that are not files' types.
const FIXED_OWNERS = {free: "#e5e7eb", header: "#6b7280", directory: "#111827", shared: "#dc2626"};

// A colour for each type the archive has, spread over the hues (red, near 0,
// is kept for ranges claimed twice), with every other one lighter, so that
// neighbours differ even among forty types. Both the chart and the strip use it.
function palette(typeNames) {
  const colours = new Map(Object.entries(FIXED_OWNERS));
  typeNames.forEach((name, i) => {
    const hue = 30 + Math.round(i * 300 / Math.max(1, typeNames.length));
    colours.set(name, `hsl(${hue} 65% ${i % 2 ? 64 : 46}%)`);
  });
  return (owner) => colours.get(owner) ?? "#9ca3af";
}

// An entry's time as the tool prints it: "2020-07-04T04:21:53Z".
const isoTime = (seconds) => new Date(seconds * 1000).toISOString().replace(/\.\d{3}Z$/, "Z");

function fieldTable(pairs) {
  return el("table", {class: "fields"},
            ...pairs.map(([name, value]) => el("tr", {}, el("td", {}, name), el("td", {}, value))));
}

// The header's fields, with version_string as its text and its bytes.
function headerFields(header) {
  return Object.entries(header)
    .filter(([name]) => name !== "version_text")
    .map(([name, value]) => name === "version_string"
      ? [name, `"${header.version_text}"  ${value}`] : [name, value]);
}

function barChart(types, colour) {
  const width = 520, bar = 16, gap = 4, label = 110;
  const most = Math.max(1, ...types.map((t) => t.stored));
  const svg = el("svg:svg", {id: "type-chart", width, height: types.length * (bar + gap),
                             role: "img", "aria-label": "stored bytes per type"});
  types.forEach((t, i) => {
    const y = i * (bar + gap);
    const w = Math.max(1, (width - label - 120) * t.stored / most);
    svg.append(el("svg:text", {x: 0, y: y + 12}, t.type));
    svg.append(el("svg:rect", {class: "bar", x: label, y, width: w, height: bar,
                               fill: colour(t.type)}));
    svg.append(el("svg:text", {x: label + w + 6, y: y + 12}, `${bytes(t.stored)} (${t.count})`));
  });
  return svg;
}

function blockStrip(map, colour) {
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
                    el("svg:title", {}, `${run.owner in FIXED_OWNERS ? run.owner : `type ${run.owner}`}: blocks ${start}–${start + count - 1}`)));
      start += count;
      left -= count;
    }
  }
  return svg;
}

// What each colour of the strip means: the fixed owners, then the types the
// strip shows, largest first.
function stripLegend(map, typeNames, colour) {
  const shown = new Set(map.runs.map((r) => r.owner));
  const owners = [...Object.keys(FIXED_OWNERS).filter((o) => o === "free" || shown.has(o)),
                  ...typeNames.filter((t) => shown.has(t))];
  const item = (owner) => {
    const swatch = el("span", {class: "swatch"});
    swatch.style.background = colour(owner);  // a property, which the page's policy allows
    return el("li", {}, swatch, owner === "shared" ? "claimed twice" : owner);
  };
  return el("ul", {id: "strip-legend", class: "legend"}, ...owners.map(item));
}

// Each view renders into `screen` and returns nothing; `screen.current()` is
// false once a newer route has begun, and a view then stops drawing.
// The damaged count: what the server's strict check of every entry found.
function damageLine(types, report) {
  const damaged = types.reduce((n, t) => n + t.damaged, 0);
  // Directory nodes left out or damaged lost their entries: said beside them.
  const nodes = (report?.directory?.damage ?? []).length;
  const lost = nodes ? `; ${nodes} directory node${nodes === 1 ? "" : "s"} damaged or left out` : "";
  return el("p", {id: "damaged-count", class: damaged || nodes ? "bad" : "muted"},
            (damaged ? `${damaged} damaged (a strict read, a record's exact decode or the block map refuses them)`
                     : nodes ? "no entry damaged" : "none damaged") + lost);
}

// What the block map found: ranges claimed twice (damage), and notes.
function blockFindings(report) {
  const lines = [];
  if (report.claimed_twice) {
    lines.push(el("li", {class: "bad"}, `${report.claimed_twice} ranges claimed twice`),
               ...report.damage.slice(0, 20).map((text) => el("li", {class: "bad"}, text)));
    if (report.claimed_twice > 20) lines.push(el("li", {class: "bad"}, "…"));
  }
  // Entries that point where no chain can start, then the notes: the map's
  // and the directory's.
  const directory = report.directory ?? {damage: [], notes: []};
  for (const text of [...directory.damage, ...(directory.lost ?? [])]) {
    lines.push(el("li", {class: "bad"}, text));
  }
  const notes = [...report.notes, ...directory.notes];
  for (const note of notes.slice(0, 20)) lines.push(el("li", {class: "muted"}, note));
  if (notes.length > 20) lines.push(el("li", {class: "muted"}, `… and ${notes.length - 20} more notes`));
  if (report.unowned_blocks) {
    lines.push(el("li", {class: "muted"},
                  `${report.unowned_blocks} blocks (${bytes(report.unowned_bytes)}) that no one owns`));
  }
  if (report.bytes_past_last_block) {
    lines.push(el("li", {class: "muted"}, `${bytes(report.bytes_past_last_block)} past the last block`));
  }
  return lines.length ? el("ul", {id: "block-findings"}, ...lines)
                      : el("p", {id: "block-findings", class: "muted"}, "no block claimed twice, none lost");
}

async function overview(screen) {
  // The strip has one cell per 1/8800 of the file (eight rows of 1100 pixels).
  const [info, types, blocks, report] = await Promise.all([
    api("/api/info"), api("/api/types?quick=1"), api("/api/blocks?cells=8800"),
    api("/api/blocks/report")]);
  if (!screen.current()) return;
  types.sort((a, b) => b.stored - a.stored);
  const typeNames = types.map((t) => t.type);
  const colour = palette(typeNames);
  const checked = types.every((t) => t.damaged !== null);
  const damage = checked ? damageLine(types, report)
                         : el("p", {id: "checking", class: "muted"}, "checking every entry…");
  screen.show(
    el("div", {class: "cards"},
       el("div", {class: "card"},
          el("h2", {}, several() ? served.archives[served.current].name : "Archive"),
          el("p", {id: "entry-count"}, `${info.entries} entries`), damage,
          fieldTable([["kind", info.kind], ...headerFields(info.header)])),
       el("div", {class: "card"}, el("h2", {}, "Stored bytes per type"), barChart(types, colour))),
    el("h2", {id: "blocks-heading"},
       `Blocks (${blocks.blocks} of ${blocks.block_size} bytes, ${report.free_blocks} on the free list)`),
    el("p", {class: "muted"}, "Files by type; the directory, the header, free blocks and ranges " +
       "claimed twice in their own colours. " +
       (blocks.cell > 1 ? `Each cell spans ${blocks.cell} blocks and shows their main owner.` : "")),
    blockStrip(blocks, colour), stripLegend(blocks, typeNames, colour), blockFindings(report));
  if (!checked) {
    const full = await api("/api/types");  // waits for the check
    if (screen.current()) damage.replaceWith(damageLine(full, report));
  }
}

const COLUMNS = ["id", "type", "size", "compressed", "offset", "timestamp", "version", "damaged"];
const FIRST_DESCENDING = new Set(["size", "timestamp", "version"]);

// "#/entries?type=DidMapper&sort=size&order=desc": the table's state, the
// defaults left out.
function entriesHash(state) {
  const p = new URLSearchParams();
  if (state.type) p.set("type", state.type);
  if (state.prefix) p.set("prefix", state.prefix);
  if (state.damaged) p.set("damaged", state.damaged);
  if (state.sort !== "id") p.set("sort", state.sort);
  if (state.descending) p.set("order", "desc");
  const query = p.toString();
  return pageLink(query ? `#/entries?${query}` : "#/entries");
}

function entriesState(query) {
  const p = new URLSearchParams(query);
  const sort = p.get("sort");
  return {type: p.get("type") ?? "", prefix: p.get("prefix") ?? "",
          damaged: ["0", "1"].includes(p.get("damaged")) ? p.get("damaged") : "",
          sort: COLUMNS.includes(sort) ? sort : "id", descending: p.get("order") === "desc"};
}

async function entries(screen, state) {
  const types = await api("/api/types");
  if (!screen.current()) return;
  const typeSelect = el("select", {id: "type-filter"}, el("option", {value: ""}, "every type"),
                        ...types.map((t) => el("option", {value: t.type}, `${t.type} (${t.count})`)));
  typeSelect.value = state.type;
  const prefix = el("input", {id: "prefix-filter", placeholder: "id prefix (hex)", size: 12});
  prefix.value = state.prefix;
  const damageSelect = el("select", {id: "damage-filter"}, el("option", {value: ""}, "sound or damaged"),
                          el("option", {value: "1"}, "damaged only"),
                          el("option", {value: "0"}, "sound only"));
  damageSelect.value = state.damaged;
  const count = el("span", {id: "count", class: "muted"});
  const head = el("div", {class: "head"},
                  ...COLUMNS.map((c) => el("span", {"data-sort": c}, c)));
  const scroller = el("div", {class: "scroller", id: "rows"});
  const spacer = el("div", {});
  scroller.append(spacer);
  screen.show(el("div", {class: "filters"}, typeSelect, prefix, damageSelect, count),
              el("div", {class: "grid"}, head, scroller));

  // Rows arrive in blocks of BLOCK, fetched when they come into view; a new
  // query starts a new generation, and answers to an older one are dropped.
  let total = 0, generation = 0, blocks = new Map();
  function query(offset) {
    const p = new URLSearchParams({sort: state.sort, order: state.descending ? "desc" : "asc",
                                   offset, limit: BLOCK});
    if (state.type) p.set("type", state.type);
    if (state.prefix) p.set("prefix", state.prefix);
    if (state.damaged) p.set("damaged", state.damaged);
    return `/api/entries?${p}`;
  }
  async function fetchBlock(index) {
    const mine = generation;
    blocks.set(index, null);  // asked for
    try {
      const page = await api(query(index * BLOCK));
      if (mine !== generation || !screen.current()) return;
      blocks.set(index, page.entries);
      total = page.total;
      draw();
    } catch (error) {
      if (mine === generation) screen.fail(error);
    }
  }
  function draw() {  // only the rows in view exist
    count.textContent = `${total} ${total === 1 ? "entry" : "entries"}`;
    scroller.dataset.sort = `${state.sort} ${state.descending ? "desc" : "asc"}`;
    spacer.style.height = `${total * ROW}px`;
    const first = Math.floor(scroller.scrollTop / ROW);
    const last = Math.min(total, first + Math.ceil(scroller.clientHeight / ROW) + 2);
    const shown = [];
    for (let i = first; i < last; i++) {
      const block = Math.floor(i / BLOCK);
      if (!blocks.has(block)) fetchBlock(block);
      const row = blocks.get(block)?.[i % BLOCK];
      const cells = row ? COLUMNS.map((c) => el("span", c === "damaged" && row.damaged
                                                  ? {class: "bad"} : {},
                                                c === "damaged" ? (row.damaged ? "damaged" : "")
                                                : c === "timestamp" ? isoTime(row[c])
                                                                : String(row[c])))
                        : [el("span", {class: "muted"}, "…")];
      const line = el("div", row ? {class: "row", "data-id": row.id, "data-row": i}
                                 : {class: "row", "data-row": i}, ...cells);
      line.style.transform = `translateY(${i * ROW}px)`;
      shown.push(line);
    }
    spacer.replaceChildren(...shown);
  }
  function refresh() {
    state.type = typeSelect.value;
    state.damaged = damageSelect.value;
    state.prefix = prefix.value.trim().toUpperCase().replace(/^0X/, "");
    // The view's state is in the address, to link to and to reload; replacing
    // it starts no new route.
    history.replaceState(null, "", entriesHash(state));
    generation += 1;
    blocks = new Map();
    scroller.scrollTop = 0;
    fetchBlock(0);
  }
  typeSelect.addEventListener("change", refresh);
  damageSelect.addEventListener("change", refresh);
  prefix.addEventListener("input", refresh);
  head.addEventListener("click", (event) => {
    const column = event.target.closest("[data-sort]")?.dataset.sort;
    if (!column) return;
    // Sizes and times first largest and newest, as ls --sort gives them.
    state.descending = state.sort === column ? !state.descending : FIRST_DESCENDING.has(column);
    state.sort = column;
    refresh();
  });
  scroller.addEventListener("scroll", () => requestAnimationFrame(draw));
  refresh();
}

function hexLines(hex, offset) {
  const lines = [];
  for (let at = 0; at < hex.length; at += 32) {
    const pairs = hex.slice(at, at + 32).match(/../g);
    const ascii = pairs.map((p) => {
      const c = parseInt(p, 16);
      return c >= 32 && c < 127 ? String.fromCharCode(c) : ".";
    });
    lines.push(`${hex8(offset + at / 2)}  ${pairs.join(" ").padEnd(47)}  |${ascii.join("")}|`);
  }
  return lines.join("\n");
}

// A pager: previous and next buttons, a "where" text, and `load(offset)`
// that fetches a page and returns its total; `failed(error)` shows an error.
function pager(size, load, failed) {
  let offset = 0;
  const where = el("span", {class: "muted"});
  const previous = el("button", {}, "◀ previous"), next = el("button", {}, "next ▶");
  async function go(to) {
    try {
      offset = to;
      const total = await load(offset, where);
      previous.disabled = offset === 0;
      next.disabled = offset + size >= total;
    } catch (error) {
      failed(error);
    }
  }
  previous.addEventListener("click", () => go(Math.max(0, offset - size)));
  next.addEventListener("click", () => go(offset + size));
  return {node: el("div", {class: "buttons"}, previous, next, where), go};
}

// An entry's fields as a table; `unknown` shows a value it lacks (no expanded
// size: damaged, or not known yet).
const entryFields = (e, unknown) =>
  fieldTable(Object.entries(e).filter(([k]) => k !== "verdict").map(([k, v]) => [k, v ?? unknown]));

async function entry(screen, id) {
  // Its own fields at once; its verdict needs the archive's block map, which
  // may still be in the making (a link opened at once): then the fields show
  // until the verdict comes.
  const path = `/api/entries/${encodeURIComponent(id)}`;
  const first = await api(path + "?quick=1");
  if (!screen.current()) return;
  if (first.verdict === null) {
    screen.show(el("h2", {}, `Entry ${first.id}`), entryFields(first, "not known yet"),
                el("p", {class: "muted", id: "pending"},
                   "Its verdict comes once the archive's blocks are mapped."));
  }
  const e = first.verdict === null ? await api(path) : first;
  if (!screen.current()) return;
  const damaged = !e.verdict.ok;
  // A record that does not decode is still whole bytes: only damaged bytes
  // or shared blocks keep the expanded download back.
  const bytesDamaged = damaged && e.verdict.level !== "record";
  const parts = [el("h2", {}, `Entry ${e.id}`), entryFields(e, "unknown (damaged)")];
  const content = apiPath(`/api/entries/${e.id}/content`);
  parts.push(el("div", {class: "buttons"},
                bytesDamaged ? el("span", {class: "muted"}, "No expanded download: the entry is damaged.")
                        : el("a", {href: content, download: e.id, id: "download"}, "Download expanded"),
                el("a", {href: content + "?stored=1", download: e.id + ".stored", id: "download-stored"},
                   "Download stored")));
  if (damaged) {
    parts.push(el("p", {class: "error", id: "damage"}, `Damaged (${e.verdict.level}): ${e.verdict.error}`));
  }
  const pre = el("pre", {class: "hex", id: "hex"});
  const stored = bytesDamaged ? "&stored=1" : "";
  const hex = pager(HEX_PAGE, async (offset, where) => {
    const dump = await api(`/api/entries/${e.id}/hex?offset=${offset}&length=${HEX_PAGE}${stored}`);
    pre.textContent = hexLines(dump.hex, dump.offset) || "(empty)";
    where.textContent = `${bytesDamaged ? "stored " : ""}bytes ${dump.offset}–${dump.offset + dump.length} of ${dump.total}`;
    return dump.total;
  }, screen.fail);
  parts.push(el("h2", {}, bytesDamaged ? "Stored bytes" : "Bytes"), hex.node, pre);
  if (e.type === "DidMapper") {
    const info = await api("/api/info");
    if (!screen.current()) return;
    // Damaged bytes: the tables a lenient read decodes to. A record that does
    // not decode shows the decoder's error instead.
    parts.push(...didMapper(e.id, bytesDamaged, info.did_mapper_tables));
  }
  screen.show(...parts);
  await hex.go(0);
}

// The four tables of a DID mapper record (named as the server names them),
// each paged by the server in ascending key order; a damaged record shows
// what a lenient read gives.
function didMapper(id, damaged, tables) {
  const search = el("input", {id: "map-search", placeholder: "search keys and values", size: 30});
  const notice = damaged ? [el("p", {class: "notice", id: "lenient-notice"},
                               "Damaged: these tables are what a lenient read of the file decodes to.")]
                         : [];
  const problem = el("p", {class: "error", id: "map-error", hidden: ""});
  const failed = (error) => {
    problem.textContent = String(error.message || error);
    problem.hidden = false;
  };
  const cards = tables.map((name) => {
    const body = el("tbody", {});
    const title = el("h2", {}, name);
    const pages = pager(MAP_PAGE, async (offset, where) => {
      const p = new URLSearchParams({table: name, offset, limit: MAP_PAGE, q: search.value.trim()});
      if (damaged) p.set("lenient", "1");
      const page = await api(`/api/did-mappers/${id}?${p}`);
      title.textContent = `${name} (${page.size}, lead byte ${page.lead_byte})`;
      body.replaceChildren(...page.rows.map(([k, v]) => el("tr", {}, el("td", {}, k), el("td", {}, v))));
      where.textContent = page.total === 0 ? "no rows"
        : `rows ${offset + 1}–${offset + page.rows.length} of ${page.total}`;
      return page.total;
    }, failed);
    return {pages, card: el("div", {class: "card", id: name}, title, pages.node,
                            el("table", {class: "map"}, body))};
  });
  search.addEventListener("input", () => cards.forEach((c) => c.pages.go(0)));
  cards.forEach((c) => c.pages.go(0));
  return [el("h2", {}, "DID mapper tables"), ...notice, problem, search,
          el("div", {class: "maps"}, ...cards.map((c) => c.card))];
}

// The router: one screen at a time; a route that a newer one has replaced
// draws nothing, and every failure shows as an error view.
// The header's links: the archive shown's overview and entries, and, with
// several, every archive by name and kind.
function showArchives() {
  document.getElementById("nav-overview").href = pageLink("#/");
  document.getElementById("nav-entries").href = pageLink("#/entries");
  const list = document.getElementById("archives");
  if (!several()) return list.replaceChildren();
  list.replaceChildren(...served.archives.map((a) => el(
    "a", {href: `#/archives/${a.index}/`, class: a.index === served.current ? "current" : "",
          title: `${a.entries} entries`}, `${a.name} (${a.kind})`)));
  document.title = `${served.archives[served.current].name} – brackwater-dat`;
}

async function start(view) {
  // One archive answers no list (the page that opens a local file, or an
  // older server): the page is that archive's.
  served.archives = await api("/api/archives").then((list) => list.archives, () => []);
  let current = 0;
  view.addEventListener("click", (event) => {
    const row = event.target.closest(".row[data-id]");
    if (row) location.hash = pageLink(`#/entries/${row.dataset.id}`);
  });
  async function route() {
    const mine = ++current;
    const screen = {
      current: () => mine === current,
      show: (...nodes) => { if (mine === current) view.replaceChildren(...nodes); },
      fail: (error) => {
        if (mine === current) {
          view.replaceChildren(el("p", {class: "error", id: "error"}, String(error.message || error)));
        }
      },
    };
    // "#/archives/1/entries" is archive 1's "#/entries".
    const address = location.hash || "#/";
    const chosen = address.match(/^#\/archives\/(\d+)(\/.*)?$/);
    served.current = chosen && Number(chosen[1]) < served.archives.length ? Number(chosen[1]) : 0;
    const hash = chosen ? "#" + (chosen[2] || "/") : address;
    showArchives();
    try {
      const match = hash.match(/^#\/entries\/(.+)$/);
      if (match) await entry(screen, decodeURIComponent(match[1]));
      else if (hash === "#/entries" || hash.startsWith("#/entries?")) {
        await entries(screen, entriesState(hash.slice("#/entries?".length)));
      }
      else await overview(screen);
    } catch (error) {
      screen.fail(error);
    }
  }
  window.addEventListener("hashchange", route);
  route();
}

start(document.getElementById("view"));
