"""The page that opens a local archive (build/wasm/page), in headless
Chromium driven by Selenium: the verdict archive given to its file input, the
entry table's damaged rows and one record's view held to `check --json` and
`did-mapper --json` of the native tool."""

from __future__ import annotations

import functools
import http.server
import json
import os
import pathlib
import subprocess
import sys
import threading
from collections.abc import Iterator

import pytest
from selenium import webdriver
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

sys.path.insert(0, str(pathlib.Path(__file__).parents[2] / "tools" / "tests" / "serve"))
from chromium import browser, wait_for_text  # noqa: E402,F401 (browser is a fixture)

PAGE = pathlib.Path(os.environ["BRACKWATER_PAGE"])
TOOL = os.environ["BRACKWATER_TOOL"]
VERDICTS = os.environ["VERDICT_ARCHIVE"]
SCREENSHOTS = pathlib.Path(os.environ.get("BRACKWATER_SCREENSHOTS", PAGE))


@pytest.fixture(scope="module")
def page() -> Iterator[str]:
    """The page's folder on any static server (here Python's own)."""
    class Files(http.server.SimpleHTTPRequestHandler):
        extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                          ".wasm": "application/wasm", ".js": "text/javascript"}

        def log_message(self, *_: object) -> None:
            pass

    handler = functools.partial(Files, directory=str(PAGE))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    yield f"http://127.0.0.1:{server.server_address[1]}/"
    server.shutdown()


def tool_json(*arguments: str) -> dict:
    return json.loads(subprocess.run([TOOL, *arguments], capture_output=True, check=False).stdout)


def test_the_page_opens_a_local_archive(browser: webdriver.Chrome, page: str) -> None:
    checked = tool_json("check", VERDICTS, "--json")
    damaged = {d["id"] for d in checked["damaged"]}
    browser.get(page)
    browser.save_screenshot(str(SCREENSHOTS / "page-choose.png"))
    browser.find_element(By.ID, "archive").send_keys(VERDICTS)
    wait_for_text(browser, "#entry-count", f"{checked['entries']} entries")
    wait_for_text(browser, "#damaged-count", f"{len(damaged)} damaged")
    browser.save_screenshot(str(SCREENSHOTS / "page-overview.png"))

    # The damaged rows are check's, whatever the level.
    # The same page, another view: the archive stays open in its worker.
    browser.get(page + "#/entries")
    wait_for_text(browser, "#count", f"{checked['entries']} entries")
    Select(browser.find_element(By.ID, "damage-filter")).select_by_value("1")
    wait_for_text(browser, "#count", f"{len(damaged)} entr")
    rows = {r.get_attribute("data-id") for r in browser.find_elements(By.CSS_SELECTOR, "#rows .row")}
    assert rows == damaged
    browser.save_screenshot(str(SCREENSHOTS / "page-damaged.png"))

    # A sound record's tables are did-mapper's; a damaged entry says why, in
    # check's words.
    record = tool_json("did-mapper", VERDICTS, "25000001", "--json")
    browser.get(page + "#/entries/25000001")
    key, value = next(iter(record["client_id_map"].items()))
    wait_for_text(browser, "#client_id_map", f"{key} {value}")
    one = next(d for d in checked["damaged"] if d["id"] == "25000007")
    browser.get(page + "#/entries/25000007")
    wait_for_text(browser, "#damage", f"Damaged ({one['level']}): {one['error']}")
    browser.save_screenshot(str(SCREENSHOTS / "page-entry.png"))
    errors = [e for e in browser.get_log("browser") if e["level"] == "SEVERE"]
    assert errors == []


def test_a_file_that_is_no_archive_gets_the_tools_line(browser: webdriver.Chrome, page: str,
                                                       tmp_path: pathlib.Path) -> None:
    text = tmp_path / "notes.dat"
    text.write_bytes(b"not an archive at all, only words\n" * 100)
    said = subprocess.run([TOOL, "check", "-q", str(text)], capture_output=True, check=False)
    line = said.stderr.decode().removeprefix("brackwater-dat: ").rstrip("\n")
    # The page names the file as the browser gives it: its name alone.
    expected = line.replace(str(text), text.name)
    assert expected.startswith("notes.dat: not a DAT archive (magic 0x")
    browser.get(page)
    browser.find_element(By.ID, "archive").send_keys(str(text))
    wait_for_text(browser, "#open-error", expected)
    browser.save_screenshot(str(SCREENSHOTS / "page-refused.png"))
