// The schema of the login history file: the statements that make it, in the order they
// run, and the query that tells whether a file already has all of it.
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

// One row, one column "objects": how many of the schema's objects the file holds. The
// file is current when it holds all of them (kSchemaObjectCount); an index can only
// exist on its table, so the count covers table login through its indexes.
inline constexpr char kSchemaCurrentQuery[] =
    "SELECT count(*) AS objects FROM sqlite_master WHERE (type = 'table' AND name = "
    "'first_login') OR (type = 'index' AND name IN ('login_uid', 'login_uid_ip_token', "
    "'login_uid_token', 'login_uid_country'));";
inline constexpr long kSchemaObjectCount = 5;

}  // namespace abnormal_login
