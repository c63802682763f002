#!/usr/bin/python3
"""The ledger's page at the scale of a year of a busy server: makes a ledger of LOGINS
logins of USERS users (the default 10^5 of 50), writes its page with login-watch --report,
and prints the ledger's and the page's size, the time the page took to make, and the time
Debian's chromium (headless, offline) takes to load and render it. A second ledger of the
same size where every login comes from an address of its own and one in ten raises an
alert shows the page's bound (its lists are capped), and a third such ledger of 20 times
the users the bound when they are many. Prints figures; no pass bar.

usage: bench/report-page-bench.py LOGIN_WATCH [LOGINS [USERS]]"""
import os
import random
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "page"))
import ledger_fixture as fixture  # noqa: E402
import page_browser  # noqa: E402


def worst_rows(logins, users):
    """Every login from an address and key of its own, one in ten an alert."""
    rng = random.Random(3)
    rows = []
    for n in range(logins):
        t = fixture.START - 365 * fixture.DAY + rng.randrange(365 * fixture.DAY)
        u = rng.randrange(users)
        alert = "w-%d" % n if rng.random() < 0.1 else None
        address = "198.%d.%d.%d" % (n >> 16 & 255, n >> 8 & 255, n & 255)
        rows.append((t, "user%02d" % u, str(1000 + u), address,
                     rng.choice(["DE", "FR", "US", ""]), "SHA256:%043d" % n, "SSH", "ssh",
                     "alert" if alert else "known_token",
                     "new key SHA256:%043d from a new address %s" % (n, address) if alert
                     else "known key", alert))
    return rows


def measure(name, login_watch, rows, chromium, driver, work):
    state = os.path.join(work, name)
    os.makedirs(state)
    ledger = os.path.join(state, "ledger.sqlite")
    fixture.create(ledger, rows)
    page = os.path.join(work, name + ".html")
    began = time.monotonic()
    status = os.spawnv(os.P_WAIT, login_watch,
                       [login_watch, "--state-dir=" + state, "--report=" + page])
    made = time.monotonic() - began
    if status != 0:
        print("%s: login-watch --report failed with %d" % (name, status))
        return
    print("%s: %d logins, %d users, %d alerts; ledger %.1f MB; page %.2f MB, made in %.2f s" % (
        name, len(rows), len({r[2] for r in rows}), sum(1 for r in rows if r[10]),
        os.path.getsize(ledger) / 1e6, os.path.getsize(page) / 1e6, made))
    if chromium is None:
        return
    renders = []
    for run in range(3):
        browser = page_browser.start(chromium, driver, True,
                                     os.path.join(work, "profile-%s-%d" % (name, run)))
        try:
            began = time.monotonic()
            browser.get("file://" + page)
            # The time to the first frame painted after the load: two animation frames.
            browser.execute_async_script(
                "var done=arguments[0];requestAnimationFrame(()=>requestAnimationFrame(done))")
            wall = time.monotonic() - began
            timing = browser.execute_script(
                "var t=performance.getEntriesByType('navigation')[0];"
                "return [t.domContentLoadedEventEnd, t.loadEventEnd]")
            renders.append((wall, timing[0] / 1000, timing[1] / 1000))
        finally:
            browser.quit()
    for wall, ready, loaded in renders:
        print("  browser: loaded and painted in %.2f s (DOM ready %.2f s, load %.2f s)" % (
            wall, ready, loaded))
    print("  browser: best %.2f s of %d runs" % (min(r[0] for r in renders), len(renders)))


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    login_watch = os.path.abspath(sys.argv[1])
    logins = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
    users = int(sys.argv[3]) if len(sys.argv) > 3 else 50
    try:
        chromium, driver = page_browser.find_browser()
    except SystemExit:
        print("no chromium, chromium-driver or python3-selenium: sizes only")
        chromium = driver = None
    os.environ.setdefault("TZ", "Europe/Paris")
    with tempfile.TemporaryDirectory(prefix="report-page-bench-") as work:
        measure("busy", login_watch, fixture.busy_rows(logins, users), chromium, driver, work)
        measure("worst", login_watch, worst_rows(logins, users), chromium, driver, work)
        measure("many-users", login_watch, worst_rows(logins, users * 20), chromium, driver,
                work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
