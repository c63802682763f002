#!/usr/bin/python3
"""The ledger's page in a real browser: login-watch --report writes the page of a known
ledger (hostile user names, addresses, tokens and reasons among its rows); Debian's
chromium, headless and offline, opens it. No console error, no request leaves the page,
nothing of the ledger became markup, every user and alert is on it with its reason and
each user's sources with first and last seen, sorting and filtering work, the page reads
with JavaScript off, and a screenshot is not blank. Exits 77 (skipped) without chromium,
chromium-driver or python3-selenium.

With --watched, the page of a ledger that login-watch wrote itself over a journal, with
the plugin (watched_ledger.sh): the alerts of its table, as the browser shows them, are
exactly those of login-replay --explain over the same journal, of the ledger's alert rows
and of the watcher's output (time, user, address, country, protocol, key, reason).

With --program-only, only the programs' part runs (the page made, --since, the ledgers
refused, login-replay's page, the watched page's alerts read from its HTML), which needs
no browser.

usage: report_page_browser_test.py [--program-only]
           [--watched PLUGIN PLUGIN_ROOT JOURNAL_REMOTE]
           LOGIN_WATCH LOGIN_REPLAY WORK_DIR [SCREENSHOT.png]"""
import json
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ledger_fixture as fixture  # noqa: E402
import page_browser  # noqa: E402
import watched_alerts  # noqa: E402

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what, file=sys.stderr)


def utc(t):
    return time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime(t))


def run_report(login_watch, state_dir, page, *extra):
    env = dict(os.environ, TZ="Europe/Paris")
    return subprocess.run([login_watch, "--state-dir=" + state_dir, "--report=" + page] +
                          list(extra), env=env, capture_output=True, text=True, timeout=120)


def check_replay(login_replay, work, page):
    """login-replay --report --ledger makes the same page of the same ledger."""
    replayed = os.path.join(work, "replayed.html")
    done = subprocess.run([login_replay, "--report=" + replayed, "--ledger=" + os.path.join(
        work, "state", "ledger.sqlite")], env=dict(os.environ, TZ="Europe/Paris"),
        capture_output=True, text=True, timeout=120)
    check(done.returncode == 0, "login-replay --report gives 0: " + done.stderr)

    def body(path):  # the page but its nonce and the time it was made
        with open(path, encoding="utf-8") as f:
            text = f.read()
        return text[text.index("<dl class=\"summary\">"):text.rindex("<script nonce")]
    check(os.path.exists(replayed) and body(replayed) == body(page),
          "login-replay's page is login-watch's")
    done = subprocess.run([login_replay, "--report=" + replayed], capture_output=True,
                          timeout=60)
    check(done.returncode == 2, "--report without --ledger is a usage error")


def check_program(login_watch, work):
    """The command line's answers: the page made, --since, and the ledgers refused."""
    state = os.path.join(work, "state")
    os.makedirs(state)
    fixture.create(os.path.join(state, "ledger.sqlite"), fixture.fixture_rows())
    page = os.path.join(work, "page.html")
    done = run_report(login_watch, state, page)
    check(done.returncode == 0, "--report gives 0: %d %s" % (done.returncode, done.stderr))
    since_page = os.path.join(work, "since.html")
    done = run_report(login_watch, state, since_page, "--since=" + fixture.SINCE_DAY)
    check(done.returncode == 0, "--report --since gives 0: " + done.stderr)
    with open(page, encoding="utf-8") as f:
        whole = f.read()
    with open(since_page, encoding="utf-8") as f:
        since = f.read()
    check("carol" in whole and "carol" not in since, "--since leaves the earlier login out")
    for hostile in ("<script>alert", "<img", "<b>bold"):
        check(hostile not in whole, "no raw %r in the page" % hostile)
    cases = [
        ("another format version", lambda d: fixture.create(d + "/ledger.sqlite", [], 2),
         "format version 2"),
        ("a symbolic link", lambda d: os.symlink(state + "/ledger.sqlite", d + "/ledger.sqlite"),
         "symbolic link"),
        ("a FIFO", lambda d: os.mkfifo(d + "/ledger.sqlite"), "not a regular file"),
        ("no ledger", lambda d: None, "No such file"),
        ("not a ledger", lambda d: open(d + "/ledger.sqlite", "w").write("x" * 4096),
         "ledger"),
    ]
    for n, (name, make, said) in enumerate(cases):
        directory = os.path.join(work, "refused%d" % n)
        os.makedirs(directory)
        make(directory)
        out = os.path.join(directory, "page.html")
        done = run_report(login_watch, directory, out)
        check(done.returncode == 1 and said in done.stderr and not os.path.exists(out),
              "%s is refused with 1 and %r, no page: %d %r" % (name, said, done.returncode,
                                                             done.stderr))
    done = run_report(login_watch, state, page, "--since=2026-02-30")
    check(done.returncode == 2, "--since=2026-02-30 is a usage error")
    done = subprocess.run([login_watch, "--since=2026-01-01"], capture_output=True, timeout=60)
    check(done.returncode == 2, "--since without --report is a usage error")
    return page


def check_with_javascript(browser, page, screenshot):
    from selenium.webdriver.common.by import By
    page_browser.requests_made(browser)  # the browser's own start page's, before the page
    browser.get("file://" + page)
    logs = [entry for entry in browser.get_log("browser") if entry["level"] == "SEVERE"]
    check(not logs, "no console error: %r" % logs)
    urls = page_browser.requests_made(browser)
    check(all(url == "file://" + page for url in urls), "no request but the page: %r" % urls)
    violations = page_browser.csp_violations(browser)
    check(violations == [], "no Content-Security-Policy violation: %r" % violations)
    check(browser.execute_script("return document.documentElement.classList.contains('js')"),
          "the page's own script ran under its CSP")
    check(browser.execute_script(
        "return document.querySelectorAll('script').length === 2 && "
        "document.querySelectorAll('img,iframe,object,embed,link').length === 0 && "
        "document.querySelectorAll('[onmouseover],[onerror],[src]').length === 0"),
        "nothing of the ledger became an element or an attribute")
    summary = json.loads(browser.execute_script(
        "return document.getElementById('ledger-summary').textContent"))
    rows = fixture.fixture_rows()
    users = sorted({(r[1], r[2]) for r in rows})
    check(sorted((u["user"], u["uid"]) for u in summary["users"]) == users,
          "the summary's JSON names every user as written")
    check(summary["logins"] == len(rows) and summary["alerts"] == sum(1 for r in rows if r[10]),
          "the summary counts the logins and alerts")
    headings = browser.execute_script(
        "return Array.from(document.querySelectorAll('section.user h2'), h => h.textContent)")
    for user, uid in users:
        check("%s (uid %s)" % (user, uid) in headings, "a section of %r: %r" % (user, headings))
    alert_rows = browser.execute_script(
        "return Array.from(document.querySelectorAll('table.alerts tbody tr'),"
        " r => Array.from(r.cells, c => c.textContent))")
    for r in rows:
        if not r[10]:
            continue
        check(any(cells[0].startswith(utc(r[0])) and cells[1] == "%s (%s)" % (r[1], r[2]) and
                  cells[2] == r[3] and cells[6] == r[9] for cells in alert_rows),
              "the alert of %r at %s with its reason %r" % (r[1], utc(r[0]), r[9]))
    check(len(alert_rows) == sum(1 for r in rows if r[10]), "one row per alert")
    sources = browser.execute_script(
        "return Array.from(document.querySelectorAll('section.user'), s => [s.dataset.user,"
        " Array.from(s.querySelectorAll('table.sources tbody tr'),"
        "  r => Array.from(r.cells, c => c.textContent))])")
    by_user = {user: cells for user, cells in sources}
    expected = {}
    for r in rows:
        key = (r[1], r[3], r[4], r[5], r[6])
        first, last, n = expected.get(key, (r[0], r[0], 0))
        expected[key] = (min(first, r[0]), max(last, r[0]), n + 1)
    for (user, address, country, token, protocol), (first, last, n) in expected.items():
        check(any(c[0] == address and c[1] == (country or "?") and
                  c[2] == (token or "none") and c[3] == protocol and c[4].startswith(utc(first))
                  and c[5].startswith(utc(last)) and c[6] == str(n)
                  for c in by_user.get(user, [])),
              "the source %r of %r with first and last seen" % (address, user))
    if os.path.exists("/usr/share/zoneinfo/Europe/Paris"):  # tzdata
        check("CET" in browser.find_element(By.ID, "alerts").text,
              "times are shown in the server's zone too")
    marks = browser.execute_script("return document.querySelectorAll('svg .mark').length")
    check(marks == sum(1 for r in rows if r[10]), "each alert's day marked on a timeline")
    # Sorting: the alerts by time, newest first after two clicks.
    header = browser.find_element(By.CSS_SELECTOR, "table.alerts thead th")
    header.click()
    header.click()
    times = browser.execute_script(
        "return Array.from(document.querySelectorAll('table.alerts tbody tr td:first-child'),"
        " c => Number(c.dataset.sort))")
    check(times == sorted(times, reverse=True), "a header's clicks sort the table: %r" % times)
    # Filtering: only bob's rows and section stay.
    box = browser.find_element(By.ID, "filter")
    box.send_keys("bob")
    visible = browser.execute_script(
        "return Array.from(document.querySelectorAll('section.user'))"
        ".filter(s => !s.hidden).map(s => s.dataset.user)")
    check(visible == ["bob"], "the filter leaves bob's section alone: %r" % visible)
    box.clear()
    browser.execute_script("document.getElementById('filter').dispatchEvent(new Event('input'))")
    # Printed: no filter box, no list of links, every table.
    browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {"media": "print"})
    printed = browser.execute_script(
        "return [getComputedStyle(document.getElementById('controls')).display,"
        " getComputedStyle(document.querySelector('nav')).display,"
        " document.querySelectorAll('table.data tbody tr').length]")
    check(printed[:2] == ["none", "none"] and printed[2] > 0,
          "printed without the controls, with the tables: %r" % printed)
    browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {"media": ""})
    browser.set_window_size(1280, 1500)  # the summary, the alerts and a user's timeline
    browser.execute_script("window.scrollTo(0, 0)")
    png = browser.get_screenshot_as_png()
    if screenshot:
        with open(screenshot, "wb") as f:
            f.write(png)
    dark = page_browser.non_white_pixels(png)
    check(dark > 10000, "the screenshot is not blank: %d pixels not white" % dark)
    logs = [entry for entry in browser.get_log("browser") if entry["level"] == "SEVERE"]
    check(not logs, "no console error after sorting and filtering: %r" % logs)


def make_watched(login_watch, login_replay, watched, work):
    """The watched ledgers and their pages, one directory in `work` for each scenario of
    watched_alerts (watched_ledger.sh): [(directory, reasons)], empty when the test is
    skipped for want of systemd-journal-remote."""
    made = []
    for name, source_options, reasons in watched_alerts.SCENARIOS:
        directory = os.path.join(work, name)
        status, said = watched_alerts.make([login_watch, login_replay] + watched, directory,
                                           source_options)
        if status == watched_alerts.SKIP:
            print("the watched ledgers skipped: " + said.strip(), file=sys.stderr)
            return []
        check(status == 0, "the watched ledger %s and its page made: %d %s" % (name, status,
                                                                               said))
        if status == 0:
            made.append((directory, reasons))
    if len(made) == len(watched_alerts.SCENARIOS):
        alerts = [watched_alerts.explain_alerts(os.path.join(d, "explain")) for d, _ in made]
        check(alerts[0] != alerts[1] and not any(a[5] == "IMAP" or a[6] for a in alerts[1]),
              "the source options changed what both programs read: %r" % alerts[1])
    return made


def check_watched_in_browser(browser, watched, reasons):
    """The watched page's alerts as the browser renders its table, against the others'."""
    page = os.path.join(watched, "page.html")
    browser.get("file://" + page)
    logs = [entry for entry in browser.get_log("browser") if entry["level"] == "SEVERE"]
    check(not logs, "no console error on the watched page: %r" % logs)
    rows = browser.execute_script(
        "return Array.from(document.querySelectorAll('table.alerts tbody tr'),"
        " r => Array.from(r.cells, c => c.textContent))")
    summary = json.loads(browser.execute_script(
        "return document.getElementById('ledger-summary').textContent"))
    watched_alerts.compare(watched, reasons,
                           [watched_alerts.page_alert(cells) for cells in rows], summary, check)


def check_without_javascript(browser, page):
    from selenium.webdriver.common.by import By
    browser.get("file://" + page)
    tables = browser.find_elements(By.CSS_SELECTOR, "table.data")
    users = {r[1] for r in fixture.fixture_rows()}
    check(len(tables) == 1 + len(users), "every table is there without JavaScript")
    text = browser.find_element(By.TAG_NAME, "body").text
    for user in users:
        check(user in text, "%r readable without JavaScript" % user)
    check(not browser.find_element(By.ID, "controls").is_displayed(),
          "no filter box without JavaScript")
    check(fixture.HOSTILE_REASON in text, "the reasons readable without JavaScript")


def main():
    arguments = sys.argv[1:]
    program_only = arguments[:1] == ["--program-only"]
    if program_only:
        arguments = arguments[1:]
    watched_arguments = None
    if arguments[:1] == ["--watched"] and len(arguments) >= 4:
        watched_arguments = [os.path.abspath(a) for a in arguments[1:4]]
        arguments = arguments[4:]
    if len(arguments) not in (3, 4):
        print(__doc__, file=sys.stderr)
        return 2
    login_watch, login_replay, work = (os.path.abspath(a) for a in arguments[:3])
    screenshot = os.path.abspath(arguments[3]) if len(arguments) == 4 else None
    if not program_only:
        chromium, driver = page_browser.find_browser()
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    page = check_program(login_watch, work)
    check_replay(login_replay, work, page)
    watched = []
    if watched_arguments:
        watched = make_watched(login_watch, login_replay, watched_arguments, work)
    for directory, reasons in watched if program_only else []:
        alerts, summary = watched_alerts.page_of_html(os.path.join(directory, "page.html"))
        watched_alerts.compare(directory, reasons, alerts, summary, check)
    if program_only:
        if failures:
            print("%d checks failed" % len(failures), file=sys.stderr)
            return 1
        print("the programs passed every check")
        return 0
    for javascript in (True, False):
        browser = page_browser.start(chromium, driver, javascript,
                                     os.path.join(work, "profile-%d" % javascript))
        try:
            if javascript:
                check_with_javascript(browser, page, screenshot)
                for directory, reasons in watched:
                    check_watched_in_browser(browser, directory, reasons)
            else:
                check_without_javascript(browser, page)
        finally:
            browser.quit()
    if failures:
        print("%d checks failed" % len(failures), file=sys.stderr)
        return 1
    print("the page passed every check")
    return 0


if __name__ == "__main__":
    sys.exit(main())
