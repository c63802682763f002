// The warm history the benchmarks start from, written with SQLite directly in one
// transaction: the plugin's schema and `rows` rows in table login over kHistoryUsers
// users (see login_paths.h), every user with a first login 30 days before the events;
// optionally the heavy user with `heavy_rows` rows of its own spread among them.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

// Makes the data directory and writes the history file anew at `database`. Throws
// std::runtime_error on failure.
void WriteWarmHistory(const std::string &data_directory, const std::string &database, uint64_t rows,
                      uint64_t heavy_rows = 0);

}  // namespace bench
