"""Debian's chromium, headless and cut off from the network, driven by selenium through
chromium-driver: for the page's test and its benchmark."""
import os
import shutil
import struct
import sys
import tempfile
import zlib

SKIP = 77


def find_browser():
    """Gives (chromium, chromedriver) or exits with SKIP, saying what is missing."""
    chromium = os.environ.get("CHROMIUM") or shutil.which("chromium")
    driver = os.environ.get("CHROMEDRIVER") or shutil.which("chromedriver")
    try:
        import selenium  # noqa: F401
    except ImportError:
        print("skipped: python3-selenium is not installed", file=sys.stderr)
        sys.exit(SKIP)
    if not chromium or not driver:
        print("skipped: chromium or chromium-driver is not installed", file=sys.stderr)
        sys.exit(SKIP)
    return chromium, driver


def start(chromium, driver_path, javascript=True, profile_dir=None):
    """A headless chromium that may make no request: the network emulated offline, every
    host name resolved to nothing, a proxy that does not exist, background traffic off."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in ("--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--disable-extensions", "--disable-default-apps",
                 "--host-resolver-rules=MAP * ~NOTFOUND", "--proxy-server=127.0.0.1:9",
                 "--window-size=1280,1000", "--hide-scrollbars",
                 "--user-data-dir=" + (profile_dir or tempfile.mkdtemp(prefix="chromium-"))):
        options.add_argument(flag)
    # Chromium refuses to start as root with its sandbox on; nobody else loses it.
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    if not javascript:
        options.add_experimental_option(
            "prefs", {"profile.managed_default_content_settings.javascript": 2})
    options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    browser = webdriver.Chrome(service=Service(driver_path), options=options)
    browser.set_page_load_timeout(60)
    browser.execute_cdp_cmd("Network.enable", {})
    browser.execute_cdp_cmd("Network.emulateNetworkConditions", {
        "offline": True, "latency": 0, "downloadThroughput": -1, "uploadThroughput": -1})
    # Every Content-Security-Policy violation of a page, from its first line on (the
    # browser's own script, which the page's policy does not govern).
    browser.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": (
        "window.cspViolations=[];document.addEventListener('securitypolicyviolation',"
        "function(e){window.cspViolations.push(e.violatedDirective+' '+e.blockedURI)});")})
    return browser


def csp_violations(browser):
    """The Content-Security-Policy violations of the page loaded, as directive and URI."""
    return browser.execute_script("return window.cspViolations || ['no recorder']")


def requests_made(browser):
    """The URLs of every request the page made, from the performance log."""
    import json
    urls = []
    for entry in browser.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        if message.get("method") == "Network.requestWillBeSent":
            urls.append(message["params"]["request"]["url"])
    return urls


def non_white_pixels(png):
    """Counts the pixels of a PNG (8-bit RGB or RGBA, as chromium's screenshots are) that
    are not white."""
    assert png[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    offset, data, width, height, channels = 8, b"", 0, 0, 0
    while offset < len(png):
        length, kind = struct.unpack(">I4s", png[offset:offset + 8])
        body = png[offset + 8:offset + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour in (2, 6), "unexpected PNG form"
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            data += body
        offset += 12 + length
    raw = zlib.decompress(data)
    stride = width * channels
    previous = bytearray(stride)
    count = 0
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc
                                      else corner)) & 255
        for x in range(0, stride, channels):
            if line[x] < 250 or line[x + 1] < 250 or line[x + 2] < 250:
                count += 1
        previous = line
    return count
