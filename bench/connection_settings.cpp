#include "connection_settings.h"

namespace bench {

const ConnectionSettings kStandInSettings = {"TRUNCATE", "FULL", false, 0};

const ConnectionSettings kComparedSettings[13] = {
    {"DELETE", "FULL", false, 0},     {"DELETE", "EXTRA", false, 0},
    {"DELETE", "NORMAL", false, 0},   {"TRUNCATE", "FULL", false, 0},
    {"TRUNCATE", "NORMAL", false, 0}, {"PERSIST", "FULL", false, 0},
    {"PERSIST", "NORMAL", false, 0},  {"WAL", "FULL", false, 0},
    {"WAL", "NORMAL", false, 0},      {"WAL", "FULL", true, 16},
    {"WAL", "FULL", true, 64},        {"WAL", "FULL", true, 256},
    {"WAL", "FULL", true, 1000},
};

const ConnectionSettings *FindSettings(const std::string &name) {
  for (const ConnectionSettings &settings : kComparedSettings) {
    if (SettingsName(settings) == name) return &settings;
  }
  return nullptr;
}

std::string SettingsName(const ConnectionSettings &settings) {
  std::string name =
      std::string(settings.journal_mode != nullptr ? settings.journal_mode : "DELETE") + "/" +
      (settings.synchronous != nullptr ? settings.synchronous : "FULL");
  if (settings.no_checkpoint_on_close) name += "/nockpt";
  if (settings.wal_autocheckpoint != 0) name += "/ac" + std::to_string(settings.wal_autocheckpoint);
  return name;
}

bool ApplyConnectionSettings(sqlite3 *db, const ConnectionSettings &settings) {
  if (settings.no_checkpoint_on_close &&
      sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr) != SQLITE_OK) {
    return false;
  }
  std::string sql;
  if (settings.journal_mode != nullptr) {
    sql += std::string("PRAGMA journal_mode=") + settings.journal_mode + ";";
  }
  if (settings.synchronous != nullptr) {
    sql += std::string("PRAGMA synchronous=") + settings.synchronous + ";";
  }
  if (settings.wal_autocheckpoint != 0) {
    sql += "PRAGMA wal_autocheckpoint=" + std::to_string(settings.wal_autocheckpoint) + ";";
  }
  if (sql.empty()) return true;
  return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace bench
