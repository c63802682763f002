// The statements the plugin runs, as the floor runs them: the same texts, with each
// '@KEPA:VAR' of the plugin's templates written as '%q' (SQLite's printf conversion that
// doubles single quotes, exactly the escaping of the database client). They are copied
// from abnormal_login/store/statements.h and schema.h on purpose, since the floor must not
// use plugin code: a change of the plugin's statements must be made here too, and
// tests/plugin/floor_statements_test.cpp fails until it is.
#pragma once

namespace bench {

// Store setup: on every event that reaches the history the question whether the file has
// the whole schema (its user_version); the schema statements, in this order, and the mark
// only when it has not.
inline constexpr long kSchemaVersion = 1;
inline constexpr char kSchemaVersionQuery[] = "PRAGMA user_version;";
inline constexpr char kMarkSchemaCurrent[] = "PRAGMA user_version = 1;";
inline constexpr const char *kPluginSchema[] = {
    "CREATE TABLE IF NOT EXISTS login(id INTEGER PRIMARY KEY AUTOINCREMENT,uid INTEGER NOT "
    "NULL,ip TEXT NOT NULL,country TEXT,token TEXT,last_timestamp INTEGER NOT NULL);",
    "CREATE TABLE IF NOT EXISTS first_login(uid INTEGER PRIMARY KEY,timestamp INTEGER NOT "
    "NULL);",
    "CREATE INDEX IF NOT EXISTS login_uid ON login(uid);",
    "CREATE INDEX IF NOT EXISTS login_uid_ip_token ON login(uid, ip, token);",
    "CREATE INDEX IF NOT EXISTS login_uid_token ON login(uid, token);",
    "CREATE INDEX IF NOT EXISTS login_uid_country ON login(uid, country);",
};

// First-login tracking.
inline constexpr char kReadFirstLogin[] =
    "SELECT timestamp FROM first_login WHERE uid = '%q' limit 1;";
inline constexpr char kStoreFirstLogin[] =
    "INSERT INTO first_login (uid, timestamp) VALUES ('%q', '%q');";

// Detection rules.
inline constexpr char kKnownSourceQuery[] =
    "SELECT * FROM login WHERE uid = '%q' AND ip = '%q' UNION ALL SELECT * FROM login WHERE "
    "uid = '%q' AND token = '%q' limit 1;";
inline constexpr char kKnownCountryQuery[] =
    "SELECT * FROM login WHERE uid = '%q' AND country = '%q' limit 1;";

// Login recording.
inline constexpr char kFindSource[] =
    "SELECT id FROM login WHERE uid = '%q' AND ip = '%q' AND token = '%q' limit 1;";
inline constexpr char kRefreshSource[] = "UPDATE login SET last_timestamp = '%q' WHERE id = '%q';";
inline constexpr char kAddSource[] =
    "INSERT INTO login (uid, ip, country, token, last_timestamp) VALUES ('%q', '%q', '%q', "
    "'%q', '%q');";

}  // namespace bench
