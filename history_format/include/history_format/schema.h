// The schema of the login history file: the statements that make it, in the order they
// run, and how a file tells that it already has all of it.
//
// The tables are the file's format and never change. The indexes only make the plugin's
// queries bounded index searches however long a user's history grows; a file without
// them (made by an older build, or with them dropped) reads and writes the same rows and
// gains them on its next setup. Every statement is idempotent ("IF NOT EXISTS").
#pragma once

namespace abnormal_login {

// The two tables, in the order they are made.
inline constexpr const char *kTableStatements[] = {
    "CREATE TABLE IF NOT EXISTS login(id INTEGER PRIMARY KEY AUTOINCREMENT,uid INTEGER NOT "
    "NULL,ip TEXT NOT NULL,country TEXT,token TEXT,last_timestamp INTEGER NOT NULL);",
    "CREATE TABLE IF NOT EXISTS first_login(uid INTEGER PRIMARY KEY,timestamp INTEGER NOT "
    "NULL);",
};

// The indexes of table login, in the order they are made. login_uid is the index of
// earlier builds, kept so that dropping the others gives their schema back.
//   login_uid_ip_token  the recorder's (uid, ip, token) lookup; the address arm of the
//                       known-source query
//   login_uid_token     the token arm of the known-source query
//   login_uid_country   the known-country query
inline constexpr const char *kIndexStatements[] = {
    "CREATE INDEX IF NOT EXISTS login_uid ON login(uid);",
    "CREATE INDEX IF NOT EXISTS login_uid_ip_token ON login(uid, ip, token);",
    "CREATE INDEX IF NOT EXISTS login_uid_token ON login(uid, token);",
    "CREATE INDEX IF NOT EXISTS login_uid_country ON login(uid, country);",
};

// Whether a file has the whole schema is asked of its header, not of sqlite_master: a
// query of sqlite_master costs each call more than the rest of the schema step, the
// header's user_version next to nothing (the figures: docs/PERFORMANCE.md, "Why
// user_version and not a query of sqlite_master"). The last schema statement sets it,
// after every table and index above was made; a file of an older build reads 0. A reader
// that does not look at user_version sees nothing of it. A file whose indexes were
// dropped by hand while it still reads kSchemaVersion keeps working without them; setting
// user_version to 0 makes the next call build them again.
inline constexpr long kSchemaVersion = 1;
inline constexpr char kSchemaVersionQuery[] = "PRAGMA user_version;";
inline constexpr char kSchemaVersionColumn[] = "user_version";
inline constexpr char kMarkSchemaCurrent[] = "PRAGMA user_version = 1;";

}  // namespace abnormal_login
