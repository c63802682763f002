// The file against the schema the plugin makes (history_format/schema.h, the one
// source of it): the expected shape is read from an in-memory database made by the same
// statements, so that a change of the schema needs no change here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "history_database.h"

namespace login_history {

struct Finding {
  enum class Severity {
    kProblem,  // the plugin or login-history cannot rely on the file: check fails
    kNote,     // worth knowing, but every row reads and writes as it should
  };
  Severity severity;
  std::string text;
};

// Tables and columns (name, type, NOT NULL, primary key, default, in order): every
// difference is a problem. Indexes: one the plugin makes that the file lacks is a note
// (the plugin adds it on its next call; until then its queries read more of the file),
// one of the same name on other columns is a problem (the plugin never replaces it).
// Objects the plugin does not make (a trigger, a view, a table, an index; not SQLite's
// own sqlite_sequence, autoindexes and statistics) and objects of the plugin's names
// whose SQL is not the plugin's are problems: they could run code with a write. Values
// that are not integers where the plugin's are (written from events whose UID or time is
// no number) are notes. Raises HistoryError when the file cannot be read at all (not a
// database, locked).
std::vector<Finding> CompareSchema(const HistoryDatabase &file);

// PRAGMA integrity_check: one problem per line it reports; none when it says "ok".
std::vector<Finding> CheckIntegrity(const HistoryDatabase &file);

// For every command but check: raises HistoryError ("PATH: not the plugin's login
// history: ...") when a table or column the plugin makes is missing or different, and
// for a file that is not an SQLite database.
void RequirePluginTables(const HistoryDatabase &file);

// For the write commands: also raises HistoryError ("PATH: holds what the plugin does
// not make, ...") for every other problem of CompareSchema, so that nothing planted in
// the schema is there when they delete.
void RequireOnlyPluginObjects(const HistoryDatabase &file);

// The schema's change counter (PRAGMA schema_version): a write command checks the schema
// again when it has moved since RequireOnlyPluginObjects.
int64_t SchemaVersion(const HistoryDatabase &file);

}  // namespace login_history
