"""A ledger file made as the watcher makes it (the agreed schema), for the page's tests and
benchmark: a few users, hostile names, tokens and reasons among them, or a year of a busy
server."""
import random
import sqlite3

SCHEMA = """
CREATE TABLE IF NOT EXISTS ledger_format (version INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS logins (
  id INTEGER PRIMARY KEY,
  time INTEGER NOT NULL,
  user TEXT NOT NULL,
  uid TEXT NOT NULL,
  address TEXT NOT NULL,
  country TEXT NOT NULL,
  token TEXT NOT NULL,
  protocol TEXT NOT NULL,
  source TEXT NOT NULL,
  decision TEXT NOT NULL,
  reason TEXT NOT NULL,
  alert_id TEXT
);
CREATE INDEX IF NOT EXISTS logins_by_time ON logins(time);
CREATE INDEX IF NOT EXISTS logins_by_uid ON logins(uid, time);
CREATE UNIQUE INDEX IF NOT EXISTS logins_by_alert ON logins(alert_id)
  WHERE alert_id IS NOT NULL;
"""

COLUMNS = ("time", "user", "uid", "address", "country", "token", "protocol", "source",
           "decision", "reason", "alert_id")

# 2026-11-01 00:00:00 UTC
START = 1793491200
DAY = 86400

HOSTILE_USER = "<script>alert(1)</script>"
QUOTE_USER = '"onmouseover=alert(2) x="'
HOSTILE_REASON = "new address </script><img src=x onerror=alert(3)> & more"
HOSTILE_TOKEN = "SHA256:<b>bold</b>'\"&amp;"

# The fixture: (day offset, seconds into the day, user, uid, address, country, token,
# protocol, decision, reason, alert id or None)
FIXTURE = [
    (0, 3600, "alice", "1000", "198.51.100.7", "DE", "SHA256:aliceKeyOne", "SSH",
     "learning", "learning window until 2026-11-08", None),
    (1, 7200, "alice", "1000", "198.51.100.7", "DE", "SHA256:aliceKeyOne", "SSH",
     "known_token", "known key", None),
    (5, 600, "alice", "1000", "203.0.113.10", "FR", "SHA256:aliceKeyTwo", "SSH",
     "alert", "new key SHA256:aliceKeyTwo from a new address; known: 1 key, 1 address, DE",
     "a-alice-1"),
    (6, 600, "alice", "1000", "203.0.113.10", "FR", "SHA256:aliceKeyTwo", "SSH",
     "known_token", "known key", None),
    (2, 60, "bob", "1001", "2001:db8::5", "US", "", "SMB", "learning",
     "learning window until 2026-11-09", None),
    (9, 60, "bob", "1001", "192.0.2.44", "BR", "", "IMAP", "alert",
     "new country BR; known: US", "a-bob-1"),
    (3, 100, HOSTILE_USER, "1002", "192.0.2.9", "", HOSTILE_TOKEN, "FTP", "alert",
     HOSTILE_REASON, "a-hostile-1"),
    (4, 100, QUOTE_USER, "1003", "10.0.0.1\"><script>alert(4)</script>", "NL", "", "POP3",
     "alert", "new country NL'\"; known: none", "a-quote-1"),
    (8, 100, QUOTE_USER, "1003", "10.0.0.2", "NL", "", "SMTP", "known_country",
     "known country", None),
]

# A login before the rest, left out by --since (its day is EARLY_DAY).
EARLY = (-30, 100, "carol", "1004", "192.0.2.200", "IT", "", "SSH", "alert",
         "new country IT", "a-carol-early")
EARLY_DAY = "2026-10-02"
SINCE_DAY = "2026-10-15"


def create(path, rows, version=1):
    db = sqlite3.connect(path)
    with db:
        db.executescript(SCHEMA)
        db.execute("INSERT INTO ledger_format (version) VALUES (?)", (version,))
        db.executemany(
            "INSERT INTO logins (time, user, uid, address, country, token, protocol, source,"
            " decision, reason, alert_id) VALUES (?,?,?,?,?,?,?,?,?,?,?)", rows)
    db.close()


def fixture_rows():
    rows = []
    for day, second, user, uid, address, country, token, protocol, decision, reason, alert \
            in [EARLY] + FIXTURE:
        rows.append((START + day * DAY + second, user, uid, address, country, token, protocol,
                     protocol.lower(), decision, reason, alert))
    return rows


def busy_rows(logins=100000, users=50, seed=7):
    """A year of a busy server: `logins` logins of `users` users, each with a few addresses,
    keys and countries of its own and now and then a new one (an alert)."""
    rng = random.Random(seed)
    countries = ["DE", "FR", "US", "NL", "GB", "IT", "ES", "BR", "JP", "PL", ""]
    protocols = ["SSH", "SMB", "IMAP", "POP3", "SMTP", "FTP"]
    profiles = []
    for u in range(users):
        addresses = ["10.%d.%d.%d" % (u, rng.randrange(256), rng.randrange(256))
                     for _ in range(rng.randrange(3, 12))]
        keys = ["SHA256:" + "".join(rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef0123456789+/")
                                    for _ in range(43)) for _ in range(rng.randrange(1, 4))]
        profiles.append(("user%02d" % u, str(1000 + u), addresses, keys,
                         rng.sample(countries[:-1], 2), rng.sample(protocols, 2)))
    rows = []
    times = sorted(START - 365 * DAY + rng.randrange(365 * DAY) for _ in range(logins))
    for n, t in enumerate(times):
        user, uid, addresses, keys, home, protos = profiles[rng.randrange(users)]
        if rng.random() < 0.01:  # a new source: an alert
            address = "203.0.%d.%d" % (rng.randrange(256), rng.randrange(256))
            country = rng.choice(countries)
            protocol = rng.choice(protocols)
            token = rng.choice(keys) if protocol == "SSH" else ""
            rows.append((t, user, uid, address, country, token, protocol, protocol.lower(),
                         "alert", "new address %s from a new country %s; known: %d keys, %d "
                         "addresses, %s" % (address, country or "unknown", len(keys),
                                            len(addresses), ", ".join(home)),
                         "alert-%d" % n))
        else:
            protocol = rng.choice(protos)
            token = rng.choice(keys) if protocol == "SSH" else ""
            rows.append((t, user, uid, rng.choice(addresses), rng.choice(home), token, protocol,
                         protocol.lower(), "known_token" if token else "known_country",
                         "known key" if token else "known country", None))
    return rows
