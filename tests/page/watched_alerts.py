"""The alerts of a ledger that login-watch wrote itself (watched_ledger.sh), as each
witness gives them: login-replay --explain's lines, the ledger's alert rows, the
watcher's own alerts and the page's table of alerts. Each alert is one tuple
(time as "YYYY-MM-DD HH:MM:SS UTC", user, uid, address, country ('' when unknown),
protocol, key or token ('' when none), reason), so that the witnesses compare as sets."""
import html.parser
import json
import os
import sqlite3
import subprocess
import time

SKIP = 77


def utc(seconds):
    return time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime(int(seconds)))


# The watched streams: the name of each one's directory, the source options that both
# login-watch and login-replay get, and the kinds of reason (their first words) that its
# alerts must have.
SCENARIOS = [
    ("watched", [], {"new key", "new country JP", "new country US", "new country SE"}),
    # Password and key logins alike judged by their country, Dovecot's not read.
    ("watched-by-country", ["--ssh-token=none", "--sources=ssh,smb"],
     {"new country JP", "new country SE", "new country NL"}),
]


def make(script_arguments, work, source_options):
    """Runs watched_ledger.sh PLUGIN PLUGIN_ROOT JOURNAL_REMOTE with login-watch and
    login-replay into `work`, with `source_options` for both; gives its exit status and
    what it said."""
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "watched_ledger.sh")
    login_watch, login_replay, plugin, root, remote = script_arguments
    done = subprocess.run(["bash", script, login_watch, login_replay, plugin, root, remote, work] +
                          source_options, capture_output=True, text=True, timeout=240)
    return done.returncode, done.stdout + done.stderr


def explain_alerts(path):
    """The alerts of --explain: its lines whose decision is "alert", with the entry it
    names, the alert's own fields and its "why"."""
    alerts = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            explained = json.loads(line)
            if explained.get("decision") != "alert":
                continue
            entry, args = explained["entry"], explained["alert"]["args"]
            alerts.append((entry["time"], entry["user"], args["uid"], entry["address"],
                           args.get("country_code", ""), entry["protocol"],
                           args.get("token", ""), explained["why"]))
    return alerts


def ledger_alerts(path):
    """The ledger's rows with an alert's id, read as a reader of the ledger does."""
    connection = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
    try:
        rows = connection.execute(
            "SELECT time, user, uid, address, country, protocol, token, reason FROM logins "
            "WHERE alert_id IS NOT NULL ORDER BY id").fetchall()
    finally:
        connection.close()
    return [(utc(r[0]),) + tuple(r[1:]) for r in rows]


def watcher_alerts(path):
    """The alerts that login-watch --json wrote on its standard output."""
    alerts = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            alert = json.loads(line)
            args = alert["args"]
            alerts.append((utc(args["timestamp"]), args["user"], args["uid"], args["ip"],
                           args.get("country_code", ""), args["protocol"],
                           args.get("token", ""), alert["reason"]))
    return alerts


def page_alert(cells):
    """An alert from the text of the cells of a row of the page's table of alerts (Time,
    User, Address, Country, Protocol, Key or token, Reason): the time's first line (the
    server's zone may follow), "user (uid)", "?" for no country and "none" for no token."""
    user, _, uid = cells[1].rpartition(" (")
    return (cells[0][:len("YYYY-MM-DD HH:MM:SS UTC")], user, uid.rstrip(")"), cells[2],
            "" if cells[3] == "?" else cells[3], cells[4], "" if cells[5] == "none" else cells[5],
            cells[6])


class AlertTableCells(html.parser.HTMLParser):
    """The text of each cell of each body row of the page's table.alerts, as a browser's
    textContent gives it."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.rows = []
        self._in_table = self._in_body = False
        self._cell = None

    def handle_starttag(self, tag, attrs):
        classes = (dict(attrs).get("class") or "").split()
        if tag == "table" and "alerts" in classes:
            self._in_table = True
        elif self._in_table and tag == "tbody":
            self._in_body = True
        elif self._in_body and tag == "tr":
            self.rows.append([])
        elif self._in_body and tag == "td":
            self._cell = ""

    def handle_endtag(self, tag):
        if tag == "td" and self._cell is not None:
            self.rows[-1].append(self._cell)
            self._cell = None
        elif tag == "tbody":
            self._in_body = False
        elif tag == "table":
            self._in_table = False

    def handle_data(self, data):
        if self._cell is not None:
            self._cell += data


def page_of_html(path):
    """The alerts of the page's table and its summary's JSON, read from its HTML."""
    parser = AlertTableCells()
    with open(path, encoding="utf-8") as f:
        text = f.read()
    parser.feed(text)
    parser.close()
    head = '<script type="application/json" id="ledger-summary">'
    begin = text.index(head) + len(head)
    summary = json.loads(text[begin:text.index("</script>", begin)])
    return [page_alert(cells) for cells in parser.rows], summary


def explained_counts(path):
    """The logins and alerts of --explain's lines, in all and by user, as the page's
    summary counts them: {"logins", "alerts", "users": {user: [logins, alerts]}}."""
    counts = {"logins": 0, "alerts": 0, "users": {}}
    with open(path, encoding="utf-8") as f:
        for line in f:
            explained = json.loads(line)
            alert = explained.get("decision") == "alert"
            user = counts["users"].setdefault(explained["entry"]["user"], [0, 0])
            user[0] += 1
            user[1] += alert
            counts["logins"] += 1
            counts["alerts"] += alert
    return counts


def reason_kind(reason):
    """"new key", "new token" or "new country JP": an alert's reason without the rest."""
    words = reason.split(" ")
    return " ".join(words[:3] if words[1] == "country" else words[:2])


def compare(work, reasons, page_alerts, summary, check):
    """Checks through `check(condition, what)` that the page's alerts, the ledger's alert
    rows and the watcher's alerts are, each, exactly --explain's, that they are alerts of
    at least the kinds of `reasons`, and that the page's summary counts --explain's
    logins and alerts."""
    path = os.path.join(work, "explain")
    explained = explain_alerts(path)
    kinds = {reason_kind(alert[-1]) for alert in explained}
    check(reasons <= kinds, "alerts of the reasons %r in %s: %r" % (reasons, work, explained))
    witnesses = [
        ("the page", page_alerts),
        ("the ledger", ledger_alerts(os.path.join(work, "state", "ledger.sqlite"))),
        ("the watcher's output", watcher_alerts(os.path.join(work, "out"))),
    ]
    for name, alerts in witnesses:
        missing = sorted(set(explained) - set(alerts))
        extra = sorted(set(alerts) - set(explained))
        check(not missing and not extra and len(alerts) == len(explained),
              "%s's alerts are --explain's: missing %r, not --explain's %r" % (name, missing,
                                                                            extra))
    counts = explained_counts(path)
    check(summary["logins"] == counts["logins"] and summary["alerts"] == counts["alerts"] and
          {u["user"]: [u["logins"], u["alerts"]] for u in summary["users"]} == counts["users"],
          "the page's summary counts --explain's logins and alerts: %r, not %r" % (summary,
                                                                                 counts))
