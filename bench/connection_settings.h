// Settings of a per-call SQLite connection: journal mode, synchronous level and the WAL
// checkpoint knobs. The floor applies them with the raw C API; the benchmarks of the
// settings compare them; kStandInSettings is what the stand-in database client takes
// (standins/kepadb/kepadb.cpp applies the same pragmas in KEPADBConnect).
#pragma once

#include <sqlite3.h>

#include <string>

namespace bench {

struct ConnectionSettings {
  // Null leaves SQLite's default (here DELETE and FULL) and runs no pragma for it.
  const char *journal_mode;     // "DELETE", "TRUNCATE", "PERSIST" or "WAL"
  const char *synchronous;      // "NORMAL", "FULL" or "EXTRA"
  bool no_checkpoint_on_close;  // SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE
  int wal_autocheckpoint;       // pages; 0 keeps SQLite's default (1000)
};

// The stand-in's choice; docs/PERFORMANCE.md gives the figures behind it.
extern const ConnectionSettings kStandInSettings;

// The settings compared by connection_settings_bench, the stand-in's among them.
extern const ConnectionSettings kComparedSettings[13];

// The compared settings named `name` (as SettingsName gives it), or null.
const ConnectionSettings *FindSettings(const std::string &name);

// A short name for reports, e.g. "WAL/FULL/nockpt/ac64".
std::string SettingsName(const ConnectionSettings &settings);

// Applies the settings to a newly opened connection, as the stand-in does. Gives false
// when a pragma fails.
bool ApplyConnectionSettings(sqlite3 *db, const ConnectionSettings &settings);

}  // namespace bench
