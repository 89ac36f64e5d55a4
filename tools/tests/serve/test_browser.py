"""The archive browser's page in headless Chromium, driven by Selenium."""

from __future__ import annotations

import json
import os
import pathlib
import subprocess
import tempfile

from selenium import webdriver
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait

from chromium import browser, wait_for_text  # noqa: F401 (browser is a fixture)


def test_the_page(browser: webdriver.Chrome, server: str) -> None:
    browser.get(server + "/")
    wait_for_text(browser, "#entry-count", "5 entries")
    wait_for_text(browser, "#damaged-count", "1 damaged")
    assert len(browser.find_elements(By.CSS_SELECTOR, "#type-chart rect.bar")) == 3
    assert browser.find_elements(By.CSS_SELECTOR, "#block-strip rect")
    wait_for_text(browser, "#block-findings", "no block claimed twice, none lost")
    # The free list's own count, as check --json gives it.
    checked = json.loads(subprocess.run([os.environ["BRACKWATER_TOOL"], "check", "--json",
                                         os.environ["SERVE_ARCHIVE"]],
                                        capture_output=True, check=False).stdout)
    wait_for_text(browser, "#blocks-heading",
                  f"bytes, {checked['blocks']['free_blocks']} on the free list)")
    # The strip's legend names the types it shows, each in the chart's colour.
    legend = browser.find_element(By.ID, "strip-legend").text.split("\n")
    assert {"directory", "free", "DidMapper"} <= set(legend)
    bars = {e.get_attribute("fill") for e in browser.find_elements(By.CSS_SELECTOR, "#type-chart rect.bar")}
    assert len(bars) == 3
    artifact = pathlib.Path(os.environ.get("SERVE_SCREENSHOT", tempfile.mkdtemp()))
    browser.save_screenshot(str(artifact / "serve-overview.png") if artifact.is_dir()
                            else str(artifact))

    browser.get(server + "/#/entries")
    wait_for_text(browser, "#count", "5 entries")
    # Times as the tool prints them; a first click on size sorts largest first.
    first_row = browser.find_element(By.CSS_SELECTOR, "#rows .row[data-row='0']")
    assert first_row.find_elements(By.TAG_NAME, "span")[5].text.endswith("Z")
    browser.find_element(By.CSS_SELECTOR, ".head [data-sort='size']").click()
    WebDriverWait(browser, 10).until(lambda b: b.find_element(By.ID, "rows").get_attribute(
        "data-sort") == "size desc")
    Select(browser.find_element(By.ID, "type-filter")).select_by_value("DidMapper")
    wait_for_text(browser, "#count", "2 entries")
    assert len(browser.find_elements(By.CSS_SELECTOR, "#rows .row")) == 2
    # The view's state is in the address: a reload keeps it.
    assert browser.current_url.endswith("#/entries?type=DidMapper&sort=size&order=desc")
    browser.refresh()
    wait_for_text(browser, "#count", "2 entries")
    assert Select(browser.find_element(By.ID, "type-filter")).first_selected_option.text \
        .startswith("DidMapper")
    assert browser.find_element(By.ID, "rows").get_attribute("data-sort") == "size desc"
    # Damage filters; a version of ten digits (the largest) fits its column.
    Select(browser.find_element(By.ID, "type-filter")).select_by_value("")
    Select(browser.find_element(By.ID, "damage-filter")).select_by_value("1")
    wait_for_text(browser, "#count", "1 entry")
    row = browser.find_element(By.CSS_SELECTOR, "#rows .row[data-id='0A000002']")
    version = row.find_elements(By.TAG_NAME, "span")[6]
    assert browser.execute_script(
        "arguments[0].textContent = '4294967295';"
        "return arguments[0].scrollWidth <= arguments[0].clientWidth;", version)
    browser.save_screenshot(str(artifact / "serve-entries.png") if artifact.is_dir()
                            else str(artifact) + ".entries.png")

    browser.get(server + "/#/entries/25000001")
    wait_for_text(browser, "#hex", "00000000  01 00 00 25")
    wait_for_text(browser, "#client_name_map", "Ten")
    names = browser.find_element(By.ID, "client_name_map").text
    assert '<img src=x onerror="window.pwned=1">' in names
    assert browser.execute_script("return typeof window.pwned") == "undefined"
    assert "00000020" in browser.find_element(By.ID, "client_id_map").text

    browser.get(server + "/#/entries/0A000002")
    wait_for_text(browser, "#damage", "Failed to recover compressed file 0A000002")
    assert not browser.find_elements(By.ID, "download")  # no expanded download of damage
    assert browser.find_element(By.ID, "download-stored")
    wait_for_text(browser, "#hex", "00000000  64 00 00 00")  # the stored bytes

    # A DID mapper table in numeric key order, paged past row 500.
    browser.get(server + "/#/entries/25000002")
    wait_for_text(browser, "#client_id_map", "rows 1–100 of 600")
    rows = browser.find_elements(By.CSS_SELECTOR, "#client_id_map tbody tr")
    assert rows[0].text.startswith("00000100") and rows[99].text.startswith("00000163")
    pages = browser.find_element(By.ID, "client_id_map")
    previous, following = pages.find_elements(By.TAG_NAME, "button")
    assert not previous.is_enabled()
    for _ in range(5):
        following.click()
    wait_for_text(browser, "#client_id_map", "rows 501–600 of 600")
    last = [r.text for r in browser.find_elements(By.CSS_SELECTOR, "#client_id_map tbody tr")]
    assert last[-6:] == [f"2100000{d} {i:08X}" for i, d in zip(range(10, 16), "ABCDEF")]
    assert not following.is_enabled()

    # A bad id gets an error view, not the list.
    browser.get(server + "/#/entries/xyz")
    wait_for_text(browser, "#error", "'xyz' is not a file id")

    # The one failed load is the 400 the error view shows.
    errors = [entry for entry in browser.get_log("browser") if entry["level"] == "SEVERE"
              and "/api/entries/xyz?quick=1 " not in entry["message"]]
    assert errors == []


def test_a_clients_folder_is_a_page_an_archive(browser: webdriver.Chrome,
                                               tmp_path: pathlib.Path) -> None:
    from test_api import client_folder, serving_archive
    with serving_archive(client_folder(tmp_path), "--port", "0") as address:
        browser.get(address + "/")
        wait_for_text(browser, "#archives", "portal.dat (Portal)")
        assert browser.find_element(By.CSS_SELECTOR, "#archives a.current").text == \
            "cell_1.dat (LowWord)"
        wait_for_text(browser, "#entry-count", "6 entries")
        browser.find_element(By.LINK_TEXT, "portal.dat (Portal)").click()
        wait_for_text(browser, "#entry-count", "5 entries")
        wait_for_text(browser, "#damaged-count", "1 damaged")
        artifact = pathlib.Path(os.environ.get("SERVE_SCREENSHOT", tempfile.mkdtemp()))
        if artifact.is_dir():
            browser.save_screenshot(str(artifact / "serve-folder.png"))
        # The header's links and the table's rows stay within the archive shown.
        browser.find_element(By.ID, "nav-entries").click()
        wait_for_text(browser, "#count", "5 entries")
        assert browser.current_url.endswith("#/archives/1/entries")
        browser.find_element(By.CSS_SELECTOR, "#rows .row[data-id='06000001']").click()
        wait_for_text(browser, "#view h2", "Entry 06000001")
        assert browser.find_element(By.ID, "download").get_attribute("href").endswith(
            "/api/archives/1/entries/06000001/content")
        assert browser.current_url.endswith("#/archives/1/entries/06000001")
        browser.find_element(By.LINK_TEXT, "cell_1.dat (LowWord)").click()
        wait_for_text(browser, "#entry-count", "6 entries")
