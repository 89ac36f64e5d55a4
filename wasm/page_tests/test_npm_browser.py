"""The npm package in a browser (browser.js, as bundlers pick it by the
package's "browser" condition), in headless Chromium: a page opens the verdict
archive as a File on its own thread and again in a Web Worker (read piece by
piece through FileReaderSync), and both give `check --json` and `cat` of the
native tool."""

from __future__ import annotations

import functools
import http.server
import json
import os
import pathlib
import shutil
import subprocess
import sys
import threading
from collections.abc import Iterator

import pytest
from selenium import webdriver
from selenium.webdriver.support.ui import WebDriverWait

sys.path.insert(0, str(pathlib.Path(__file__).parents[2] / "tools" / "tests" / "serve"))
from chromium import browser  # noqa: E402,F401 (a fixture)

PACKAGE = pathlib.Path(os.environ["BRACKWATER_PAGE"]).parent / "npm"
TOOL = os.environ["BRACKWATER_TOOL"]
VERDICTS = os.environ["VERDICT_ARCHIVE"]
SOUND = "25000001"  # a record the verdict archive keeps sound

# What the page and its worker each find: the entries, the check, one read.
FINDINGS = """
export async function findings(open, file) {
  const archive = await open(file);
  try {
    return { entries: archive.entries().length, check: archive.check(),
             read: Array.from(archive.read('%s')) };
  } finally {
    archive.close();
  }
}
""" % SOUND

PAGE = """<!doctype html>
<title>npm package</title>
<link rel="icon" href="data:,">
<script type="module">
import { open } from './browser.js';
import { findings } from './findings.js';
const bytes = await (await fetch('verdicts.dat')).arrayBuffer();
const file = new File([bytes], 'verdicts.dat');
const page = await findings(open, file);
const worker = new Worker('./worker.js', { type: 'module' });
worker.onmessage = (message) => {
  document.body.dataset.found = JSON.stringify({ page, worker: message.data });
};
worker.postMessage(file);
</script>
"""

WORKER = """
import { open } from './browser.js';
import { findings } from './findings.js';
onmessage = async (message) => postMessage(await findings(open, message.data));
"""


@pytest.fixture(scope="module")
def site(tmp_path_factory: pytest.TempPathFactory) -> Iterator[str]:
    """The package's files beside a page that uses it, on a static server."""
    folder = tmp_path_factory.mktemp("npm-site")
    for path in PACKAGE.iterdir():
        if path.is_file():
            shutil.copy(path, folder / path.name)
    shutil.copy(VERDICTS, folder / "verdicts.dat")
    (folder / "findings.js").write_text(FINDINGS)
    (folder / "index.html").write_text(PAGE)
    (folder / "worker.js").write_text(WORKER)

    class Files(http.server.SimpleHTTPRequestHandler):
        extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                          ".wasm": "application/wasm", ".js": "text/javascript"}

        def log_message(self, *_: object) -> None:
            pass

    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), functools.partial(Files, directory=str(folder)))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    yield f"http://127.0.0.1:{server.server_address[1]}/"
    server.shutdown()


def test_a_file_opens_on_the_page_and_in_a_worker_as_the_tool_reads_it(
        browser: webdriver.Chrome, site: str) -> None:
    checked = json.loads(subprocess.run([TOOL, "check", VERDICTS, "--json"],
                                        capture_output=True, check=False).stdout)
    cat = subprocess.run([TOOL, "cat", VERDICTS, SOUND], capture_output=True, check=True).stdout
    browser.get(site)
    found = WebDriverWait(browser, 20).until(
        lambda driver: driver.execute_script("return document.body.dataset.found"))
    both = json.loads(found)
    for where in ("page", "worker"):
        assert both[where]["check"] == checked, where
        assert both[where]["entries"] == checked["entries"], where
        assert bytes(both[where]["read"]) == cat, where
    errors = [e for e in browser.get_log("browser") if e["level"] == "SEVERE"]
    assert errors == []
