#!/usr/bin/env python3
"""The web status page in headless Chromium (Selenium) against a demo controller on a fast manual
clock: 12 cells whose counts rise over two refreshes, one form for every time, a row's curves that
follow the new slots, a screenshot, a data device that goes away (the page names it, shows its
cells as not measured and highlights the incomplete curves), a row with one slot, a row with a
long name in a phone-sized window, and a controller that stops answering (the page says since
when, over greyed values). Exits 77 (skipped) when Chromium, its driver or Selenium is missing."""
import os
import re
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

    def command(text):
        proc.stdin.write(text + "\n")
        proc.stdin.flush()
        line = proc.stdout.readline()
        assert line.strip() == "OK " + text, "harness: %r" % line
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
        state = browser.execute_script("return document.querySelector('#rows tbody tr').children[2].textContent")
        assert state == "running", "row state %r" % state

        # One form for every time on the page (status line, rows, footer).
        texts = browser.execute_script(
            "return [document.getElementById('status-line').textContent,"
            " document.querySelector('#rows tbody tr').children[5].textContent,"
            " document.getElementById('updated').textContent,"
            " document.querySelector('#messages li').textContent]")
        stamp = re.compile(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d")
        for t in texts:
            assert stamp.search(t), "no time of the form 2024-03-05 12:00:03 in %r" % t
            assert not re.search(r"\d\dT\d\d|[AP]M|\d\d?/\d\d?/\d{4}|\d\d\.\d\d\.\d{4}", t), \
                "another time form in %r" % t

        browser.execute_script("document.querySelector('#rows tbody tr').click();")
        wait.until(lambda b: b.find_elements(By.CSS_SELECTOR, "#chart .uplot canvas"))
        legend = browser.find_elements(By.CSS_SELECTOR, "#chart .u-legend .u-series")
        assert len(legend) == 13, "x and 12 cells expected, got %d" % len(legend)
        assert "Demo sludge" in browser.find_element(By.ID, "chart-title").text

        # The chart's axis and legend use the page's one time form too.
        legend_time = browser.execute_script(
            "const p = window.oxvPlot; p.setCursor({left: p.valToPos(p.data[0][0], 'x'), top: 10});"
            "return document.querySelector('#chart .u-legend .u-series .u-value').textContent;")
        assert stamp.fullmatch(legend_time), legend_time
        axis = browser.execute_script(
            "const p = window.oxvPlot, x = Math.floor(p.data[0][0] / 60) * 60;"
            "return [p.axes[0].values(p, [x, x + 600, x + 86400]), p.axes[0].values(p, [x, x + 30])];")
        assert re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d", axis[0][0]) and axis[0][0] == legend_time[:16] and \
            re.fullmatch(r"\d\d:\d\d", axis[0][1]) and re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d", axis[0][2]), \
            (axis, legend_time)
        assert re.fullmatch(r"\d\d:\d\d:30", axis[1][1]), axis  # ticks closer than minutes name seconds
        cell_state = browser.execute_script("return document.querySelector('#cells .cell .state').textContent")
        assert cell_state == "running", "cell state %r" % cell_state

        # The curves follow the row: each refresh adds the slots stored since.
        def chart_slots():
            return int(browser.find_element(By.TAG_NAME, "body").get_attribute("data-chart-slots") or 0)
        drawn = chart_slots()
        wait.until(lambda b: chart_slots() >= drawn + 2)
        print("chart slots", drawn, "->", chart_slots())
        time.sleep(1.5)  # one more refresh drawn before the picture
        os.makedirs(os.path.dirname(os.path.abspath(screenshot)), exist_ok=True)
        browser.save_screenshot(screenshot)
        print("screenshot", screenshot)

        # The data device of cells 7-12 goes away: the page names it, marks the row and highlights
        # the incomplete part of those cells' curves.
        command("away")
        unread = wait.until(lambda b: b.execute_script(
            "const u = document.getElementById('unread'); return u.hidden ? null : u.textContent;"))
        assert "Cell 7-12" in unread and "cells 7, 8, 9, 10, 11, 12 since" in unread, unread
        wait.until(lambda b: b.find_elements(By.CSS_SELECTOR, "#rows tbody td.incomplete"))
        browser.execute_script("document.querySelector('#rows tbody tr').click();")
        wait.until(lambda b: len(b.find_elements(By.CSS_SELECTOR, "#chart .u-legend .u-series")) == 19)
        note = browser.find_element(By.ID, "chart-note").text
        assert "Highlighted values are incomplete: cell 7 since" in note, note
        print("unread", unread)
        # Its cells are not shown as measured (no green "running"); the page names the device.
        down = wait.until(lambda b: b.execute_script(
            "const d = Array.from(document.querySelectorAll('#cells .cell.down'), e => Number(e.dataset.cell));"
            "return d.length ? d : null;"))
        assert down == [7, 8, 9, 10, 11, 12], down
        cell7 = browser.execute_script(
            "const e = document.querySelector('#cells .cell[data-cell=\"7\"]');"
            "return [e.querySelector('.state').textContent, getComputedStyle(e).backgroundColor];")
        assert cell7[0] == "not measured: Cell 7-12 offline", cell7
        assert cell7[1] != "rgb(229, 245, 224)", "cell 7 still green: %r" % cell7
        line = browser.find_element(By.ID, "status-line").text
        assert "1 offline (Cell 7-12)" in line, line
        problems = browser.find_element(By.ID, "problems").text
        assert "Cell 7-12" in problems and "not measured" in problems, problems
        print("problems", problems)

        # A row with one slot: its time axis spans minutes, not years.
        command("one-slot")
        wait.until(lambda b: b.execute_script(
            "return Array.from(document.querySelectorAll('#rows tbody tr')).some(r => r.textContent.includes('One slot'))"))
        browser.execute_script(
            "Array.from(document.querySelectorAll('#rows tbody tr')).find(r => r.textContent.includes('One slot')).click();")
        wait.until(lambda b: "One slot" in b.find_element(By.ID, "chart-title").text and
                   b.execute_script("return window.oxvPlot && window.oxvPlot.data[0].length === 1"))
        span = browser.execute_script("return window.oxvPlot.scales.x.max - window.oxvPlot.scales.x.min")
        assert 0 < span <= 3600, "time axis of one slot spans %r s" % span

        # On a phone, with a row name of 200 letters: nothing wider than the screen.
        command("long-name")
        browser.set_window_size(390, 844)
        wait.until(lambda b: b.execute_script(
            "return Array.from(document.querySelectorAll('#rows tbody td')).some(t => t.textContent.length >= 200)"))
        time.sleep(1.5)
        overflow = browser.execute_script(
            "return document.documentElement.scrollWidth - document.documentElement.clientWidth")
        assert overflow <= 0, "page wider than a phone screen by %d px" % overflow

        # The controller stops answering: the last values stay, greyed, under a bar that says since when.
        command("stop-web")
        contact = wait.until(lambda b: b.execute_script(
            "const c = document.getElementById('contact'); return c.hidden ? null : c.textContent;"))
        assert re.match(r"no contact with the controller since \d{4}-\d\d-\d\d \d\d:\d\d:\d\d", contact), contact
        cell2 = browser.execute_script(
            "return getComputedStyle(document.querySelector('#cells .cell[data-cell=\"2\"]')).backgroundColor")
        assert cell2 != "rgb(229, 245, 224)", "cell 2 still green without contact"
        print("contact", contact)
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
