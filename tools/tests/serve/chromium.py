"""Headless Chromium driven by Selenium, started as this machine allows: no
sandbox as root only, no background networking (the network is closed), a fresh
profile; a browser fixture and a wait for text. Shared by the browser tests and
bench/serve_page.py."""

from __future__ import annotations

import os
import tempfile
from collections.abc import Iterator

import pytest
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import WebDriverWait


def headless_chromium() -> webdriver.Chrome:
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    # Chromium will not start as root with its sandbox; nobody else needs it off.
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    for flag in ("--headless", "--disable-gpu", "--disable-quic",
                 "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--window-size=1280,900",
                 f"--user-data-dir={tempfile.mkdtemp()}"):
        options.add_argument(flag)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


@pytest.fixture(scope="module")
def browser() -> Iterator[webdriver.Chrome]:
    """One browser for a test module."""
    driver = headless_chromium()
    yield driver
    driver.quit()


def wait_for_text(driver: webdriver.Chrome, css: str, text: str, seconds: float = 10) -> None:
    WebDriverWait(driver, seconds).until(
        expected_conditions.text_to_be_present_in_element((By.CSS_SELECTOR, css), text))
