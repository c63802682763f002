// Direct reads of the plugin's SQLite file, with the real SQLite library, so that tests
// see exactly what is stored.
#pragma once

#include <string>
#include <vector>

namespace testing_ground {

using Rows = std::vector<std::vector<std::string>>;

// Runs one SQL text (any number of statements, setting a history up or reading it) on the
// database file and gives the rows they return, every field as text (NULL as "<null>").
// Fails the test and gives no rows when the file cannot be opened or the SQL fails.
Rows QueryHistory(const std::string &database, const std::string &sql);

// The statement that makes table login, as the plugin runs it and logs it when it fails.
inline constexpr char kLoginTableStatement[] =
    "CREATE TABLE IF NOT EXISTS login(id INTEGER PRIMARY KEY AUTOINCREMENT,uid INTEGER NOT "
    "NULL,ip TEXT NOT NULL,country TEXT,token TEXT,last_timestamp INTEGER NOT NULL);";
// The same for table first_login.
inline constexpr char kFirstLoginTableStatement[] =
    "CREATE TABLE IF NOT EXISTS first_login(uid INTEGER PRIMARY KEY,timestamp INTEGER NOT "
    "NULL);";

// Makes the directory `data_directory` and an empty file at `database` with the schema
// of the builds before the history's indexes: both tables and the index on uid, no rows.
void CreateOlderHistory(const std::string &data_directory, const std::string &database);

}  // namespace testing_ground
