// Direct reads of the plugin's SQLite file, with the real SQLite library, so that tests
// see exactly what is stored.
#pragma once

#include <string>
#include <vector>

namespace testing_ground {

using Rows = std::vector<std::vector<std::string>>;

// Runs one SQL text (any number of statements) on the database file and gives the rows
// they return, every field as text (NULL as "<null>"). Fails the test and gives no
// rows when the file cannot be opened or the SQL fails.
Rows QueryHistory(const std::string &database, const std::string &sql);

// Runs SQL on the file for setting up a history (e.g. inserting rows).
void ExecuteOnHistory(const std::string &database, const std::string &sql);

}  // namespace testing_ground
