#!/usr/bin/env python3
"""The web status page in headless Chromium (Selenium) against a demo controller on a fast manual
clock: 12 cells whose counts rise over two refreshes, a row's curves, a screenshot, a data device
that goes away (the page names it and highlights the incomplete curves), and a phone-sized window. Exits 77 (skipped) when Chromium, its driver or Selenium is missing."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77


def main():
    harness, screenshot = sys.argv[1], sys.argv[2]
    chromium = shutil.which("chromium")
    driver_bin = shutil.which("chromedriver") or "/usr/bin/chromedriver"
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        from selenium.webdriver.common.by import By
        from selenium.webdriver.support.ui import WebDriverWait
    except ImportError:
        print("SKIP: python3-selenium is not installed (scripts/install-deps.sh installs it)")
        return SKIP
    if not chromium or not os.path.exists(driver_bin):
        print("SKIP: chromium or chromium-driver is not installed (scripts/install-deps.sh installs them)")
        return SKIP

    proc = subprocess.Popen([harness], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    profile = tempfile.mkdtemp(prefix="oxv-chromium-")
    browser = None
    try:
        line = proc.stdout.readline()
        assert line.startswith("PORT "), "harness did not start: %r" % line
        url = "http://127.0.0.1:%d/?refresh=1000" % int(line.split()[1])
        opts = webdriver.ChromeOptions()
        opts.binary_location = chromium
        for a in ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                  "--disable-component-update", "--disable-sync", "--no-first-run",
                  "--user-data-dir=" + profile, "--window-size=1280,1100",
                  # containers and loaded machines: no zygote process, no reliance on /dev/shm
                  "--no-zygote", "--disable-dev-shm-usage"]:
            opts.add_argument(a)
        browser = webdriver.Chrome(service=Service(driver_bin), options=opts)
        browser.set_page_load_timeout(30)
        wait = WebDriverWait(browser, 30)
        browser.get(url)

        # Read in one script call: the page replaces its elements at every refresh.
        def counts():
            return browser.execute_script(
                "return Array.from(document.querySelectorAll('#cells .cell .count'), e => Number(e.textContent));")

        def refreshes():
            return int(browser.find_element(By.TAG_NAME, "body").get_attribute("data-refreshes") or 0)

        wait.until(lambda b: len(counts()) == 12)
        first, r0 = counts(), refreshes()
        wait.until(lambda b: refreshes() >= r0 + 2)
        second = counts()
        assert len(second) == 12, second
        assert all(b >= a for a, b in zip(first, second)), (first, second)
        assert sum(second) > sum(first), ("counts did not rise", first, second)
        print("cells", first, "->", second)

        row_text = wait.until(lambda b: b.execute_script(
            "const r = document.querySelector('#rows tbody tr'); return r ? r.textContent : null;"))
        assert "Demo sludge" in row_text, row_text
        browser.execute_script("document.querySelector('#rows tbody tr').click();")
        wait.until(lambda b: b.find_elements(By.CSS_SELECTOR, "#chart .uplot canvas"))
        legend = browser.find_elements(By.CSS_SELECTOR, "#chart .u-legend .u-series")
        assert len(legend) == 13, "x and 12 cells expected, got %d" % len(legend)
        assert "Demo sludge" in browser.find_element(By.ID, "chart-title").text
        time.sleep(1.5)  # one more refresh drawn before the picture
        os.makedirs(os.path.dirname(os.path.abspath(screenshot)), exist_ok=True)
        browser.save_screenshot(screenshot)
        print("screenshot", screenshot)

        # The data device of cells 7-12 goes away: the page names it, marks the row and highlights
        # the incomplete part of those cells' curves.
        proc.stdin.write("away\n")
        proc.stdin.flush()
        unread = wait.until(lambda b: b.execute_script(
            "const u = document.getElementById('unread'); return u.hidden ? null : u.textContent;"))
        assert "Cell 7-12" in unread and "cells 7, 8, 9, 10, 11, 12 since" in unread, unread
        wait.until(lambda b: b.find_elements(By.CSS_SELECTOR, "#rows tbody td.incomplete"))
        browser.execute_script("document.querySelector('#rows tbody tr').click();")
        wait.until(lambda b: len(b.find_elements(By.CSS_SELECTOR, "#chart .u-legend .u-series")) == 19)
        note = browser.find_element(By.ID, "chart-note").text
        assert "Highlighted values are incomplete: cell 7 since" in note, note
        print("unread", unread)

        # On a phone: nothing wider than the screen.
        browser.set_window_size(390, 844)
        time.sleep(1.5)
        overflow = browser.execute_script(
            "return document.documentElement.scrollWidth - document.documentElement.clientWidth")
        assert overflow <= 0, "page wider than a phone screen by %d px" % overflow
        print("PASS")
        return 0
    finally:
        if browser:
            browser.quit()
        proc.stdin.close()
        try:
            proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
