"""The archive browser's page in headless Chromium, timed, not a test: how soon
the overview and the Entries tab are ready, and how soon a page sorted by size
and scrolled to the middle shows its rows.

    python3 bench/serve_page.py BRACKWATER_DAT ARCHIVE [ARCHIVE ...]
"""

from __future__ import annotations

import re
import signal
import subprocess
import sys
import time
from pathlib import Path

from selenium import webdriver
from selenium.webdriver.common.by import By
from selenium.common.exceptions import TimeoutException
from selenium.webdriver.support.ui import WebDriverWait

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tools" / "tests" / "serve"))
from chromium import headless_chromium  # noqa: E402

RUNS = 3


def browser() -> webdriver.Chrome:
    return headless_chromium()


def start_of_load(driver: webdriver.Chrome) -> float:
    """When the page's navigation began, on this clock."""
    elapsed_ms = driver.execute_script("return performance.now()")
    return time.perf_counter() - elapsed_ms / 1000


def timed(driver: webdriver.Chrome, url: str, ready: str) -> float:
    """Seconds from loading `url` until `ready` (a script returning true) holds."""
    driver.get("about:blank")
    start = time.perf_counter()
    driver.get(url)
    WebDriverWait(driver, 60, poll_frequency=0.01).until(lambda d: d.execute_script(ready))
    return time.perf_counter() - start


def measure(tool: str, archive: str) -> None:
    server = subprocess.Popen([tool, "serve", archive], stdout=subprocess.PIPE, text=True)
    assert server.stdout is not None
    match = re.search(r"(http://\S+/)", server.stdout.readline())
    assert match
    url = match.group(1)
    driver = browser()
    try:
        results: dict[str, list[float]] = {"overview": [], "damaged count": [], "entries": [],
                                           "sorted middle": []}
        for _ in range(RUNS):
            results["overview"].append(timed(
                driver, url + "#/",
                "return !!document.querySelector('#entry-count') && "
                "!!document.querySelector('#block-strip rect')"))
            WebDriverWait(driver, 60, poll_frequency=0.01).until(
                lambda d: d.execute_script("return !!document.querySelector('#damaged-count')"))
            results["damaged count"].append(time.perf_counter() - start_of_load(driver))
            results["entries"].append(timed(
                driver, url + "#/entries", "return !!document.querySelector('#rows .row[data-id]')"))
            # Sorted by size, then scrolled to the middle: ready when a row there has its id.
            driver.find_element(By.CSS_SELECTOR, "[data-sort=size]").click()
            # A first click sorts largest first ("size desc"), as the page's test says.
            WebDriverWait(driver, 60, poll_frequency=0.01).until(lambda d: d.execute_script(
                "return (document.getElementById('rows').dataset.sort || '').startsWith('size')"))
            start = time.perf_counter()
            driver.execute_script(
                "const s = document.getElementById('rows');"
                "s.scrollTop = s.scrollHeight / 2; s.dispatchEvent(new Event('scroll'));")
            WebDriverWait(driver, 60, poll_frequency=0.01).until(lambda d: d.execute_script(
                "const s = document.getElementById('rows');"
                "const i = Math.floor(s.scrollTop / 22) + 2;"
                "return !!s.querySelector(`.row[data-id][data-row='${i}']`);"))
            results["sorted middle"].append(time.perf_counter() - start)
        entries = driver.execute_script("return document.getElementById('count').textContent")
        print(f"serve page, {archive} ({entries}), seconds, first load then median of {RUNS} "
              "(the first load starts as the server starts): " + ", ".join(
                  f"{name} {times[0]:.3f} / {sorted(times)[RUNS // 2]:.3f}"
                  for name, times in results.items()))
    finally:
        driver.quit()
        server.send_signal(signal.SIGINT)
        server.wait(timeout=30)


def main() -> None:
    # A benchmark reports a slow figure; it does not end the run.
    for archive in sys.argv[2:]:
        try:
            measure(sys.argv[1], archive)
        except TimeoutException:
            print(f"serve page, {archive}: a step did not finish within 60 s")


if __name__ == "__main__":
    main()
