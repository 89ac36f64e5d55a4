"""The page that opens a local archive (make wasm's build/wasm/page), not a
test: the time from giving its file input an archive to the overview with
its damaged count (which needs the check of every entry), in headless
Chromium, best of three, for each archive given. Targets: <= 1 s at 30,000
entries and <= 3 s at 300,000, whichever way the blocks lie. An entry's view
is timed too (target <= 100 ms): asked as soon as the overview is drawn, and,
with --tool (which names an id of the archive), as soon as the archive opens,
while its block map is still being made (a link to an entry opened at once).

    python3 bench/page_overview.py build/wasm/page [--tool TOOL] ARCHIVE...
"""

from __future__ import annotations

import functools
import http.server
import pathlib
import subprocess
import sys
import threading
import time

from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import WebDriverWait

sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "tools" / "tests" / "serve"))
from chromium import headless_chromium  # noqa: E402


# The time of an entry view's two answers (its fields, its first hex page),
# asked of the page's worker, and whether the check was still running then.
VIEW_TIME = """
const done = arguments[arguments.length - 1];
const checking = document.getElementById("checking") !== null;
globalThis.brackwaterApi("/api/entries?limit=1").then(async (page) => {
  const id = JSON.parse(new TextDecoder().decode(page.body)).entries[0].id;
  const start = performance.now();
  await globalThis.brackwaterApi(`/api/entries/${id}`);
  await globalThis.brackwaterApi(`/api/entries/${id}/hex?offset=0&length=1024`);
  done([performance.now() - start, checking]);
});
"""


# An entry's view asked as soon as the archive is open: how long its fields
# take (asked with `quick`, before the block map), whether its verdict was
# still to come, and how long the whole view (which waits for the map) took.
EARLY_VIEW_TIME = """
const [id, done] = [arguments[0], arguments[arguments.length - 1]];
const body = (answer) => JSON.parse(new TextDecoder().decode(answer.body));
async function view() {
  const start = performance.now();
  const fields = body(await globalThis.brackwaterApi(`/api/entries/${id}?quick=1`));
  const first = performance.now() - start;
  await globalThis.brackwaterApi(`/api/entries/${id}`);
  done([first, fields.verdict === null, performance.now() - start]);
}
const soon = () => globalThis.brackwaterApi ? view() : setTimeout(soon, 1);
soon();
"""


def middle_id(tool: str, archive: str) -> str:
    """An id from the middle of the archive's listing."""
    listed = subprocess.run([tool, "ls", archive], capture_output=True, text=True,
                            check=True).stdout.split()
    return listed[len(listed) // 2]


class Files(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      ".wasm": "application/wasm", ".js": "text/javascript"}

    def log_message(self, *_: object) -> None:
        pass


def main() -> None:
    page, *archives = sys.argv[1:]
    tool = None
    if archives[:1] == ["--tool"]:
        tool, archives = archives[1], archives[2:]
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), functools.partial(Files, directory=page))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{server.server_address[1]}/"
    browser = headless_chromium()
    try:
        for archive in archives:
            times = []
            views = []
            early = []
            for _ in range(3):
                browser.get(url + "?fresh=" + str(time.perf_counter()))
                start = time.perf_counter()
                browser.find_element(By.ID, "archive").send_keys(str(pathlib.Path(archive).resolve()))
                if tool:
                    early.append(browser.execute_async_script(EARLY_VIEW_TIME,
                                                              middle_id(tool, archive)))
                # An entry's view as soon as the overview is drawn, while the
                # check of every entry may still run: how long its answers take.
                WebDriverWait(browser, 120).until(expected_conditions.presence_of_element_located(
                    (By.ID, "entry-count")))
                views.append(browser.execute_async_script(VIEW_TIME))
                WebDriverWait(browser, 120).until(expected_conditions.presence_of_element_located(
                    (By.ID, "damaged-count")))
                times.append(time.perf_counter() - start)
            entries = int(browser.find_element(By.ID, "entry-count").text.split()[0])
            view, checking = max(views, key=lambda v: v[0])
            print(f"page: {pathlib.Path(archive).name}: an entry's view (its fields and hex) in "
                  f"{view:.0f} ms at most, asked {'while the check ran' if checking else 'after the check'}"
                  f" (target <= 100 ms)")
            if early:
                fields, pending, whole = max(early, key=lambda v: v[0])
                print(f"page: {pathlib.Path(archive).name}: an entry's view asked as the archive "
                      f"opens: its fields in {fields:.0f} ms at most"
                      f"{' (its verdict to come)' if pending else ''}, the whole view in "
                      f"{max(v[2] for v in early):.0f} ms (target <= 100 ms)")
            target = 1 if entries <= 30_000 else 3 if entries <= 300_000 else None
            print(f"page: {pathlib.Path(archive).name}: overview with the damaged count in "
                  f"{min(times):.2f} s (best of 3"
                  + (f"; target <= {target} s)" if target else ")"))
    finally:
        browser.quit()
        server.shutdown()


if __name__ == "__main__":
    main()
