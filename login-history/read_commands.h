// The read commands: users, show, export, check. Each takes a file opened with
// Access::kRead and writes its output to `out` (borrowed); users, show and check write
// while they hold the file, so the program gives them a temporary file (spool_file.h)
// and copies it out afterwards; memory stays the same however many rows they write.
// Reads run no code of the file's schema (history_database.h). Raises HistoryError when the
// file cannot be read or is not the plugin's history (check reports that as problems
// instead), and for an unknown uid. The names of the uids printed come from `names`
// (borrowed), looked up only while no transaction holds the file: a slow directory
// service never keeps the plugin waiting.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "account_names.h"
#include "command_line.h"
#include "history_database.h"
#include "history_schema.h"
#include "time_text.h"

namespace login_history {

// How read commands print.
struct OutputStyle {
  bool json = false;         // JSON Lines
  bool aligned = false;      // padded columns (a terminal) rather than tab-separated
  bool show_tokens = false;  // tokens in full
  Zone zone = Zone::kUtc;    // times in UTC, or in the server's zone (--local-time)
};

// One line per user with a first login or a source, by uid, with the account's name;
// `now` decides whether the learning window runs. One read transaction, which copies the
// summaries into a temporary table; the names are looked up and the lines written from
// there once it has ended.
void ListUsers(const HistoryDatabase &file, const OutputStyle &style, AccountNames &names,
               int64_t now, std::FILE *out);

// The user's summary, then the sources, newest last login first: the summary in one read
// transaction, the sources copied in batches of short read transactions
// (collected_sources.h), so that a row the plugin writes meanwhile is listed as one batch
// saw it.
void ShowUser(const HistoryDatabase &file, int64_t uid, const OutputStyle &style,
              AccountNames &names, int64_t now, std::FILE *out);

// Every source row by id, streamed: rows are read in batches of kExportBatchRows, each
// batch in its own short read transaction that ends before the batch is written, so that
// the plugin is never held up for longer than reading one batch, whatever reads the
// output, and memory stays the same however long the table is. A row the plugin adds
// during the export is included when its id is past the batch being read.
inline constexpr int kExportBatchRows = 1000;
// The rows are written with the name of each uid (style.json and style.aligned are not
// used: `format` decides).
void ExportSources(const HistoryDatabase &file, ExportFormat format, const OutputStyle &style,
                   AccountNames &names, std::FILE *out);

// Prints the problems and notes of CompareSchema and CheckIntegrity ("problem: ...",
// "note: ...", then a summary line; or one JSON line each, then
// {"file","problems","notes"}). Gives the number of problems.
int CheckHistory(const HistoryDatabase &file, bool json, std::FILE *out);
// The same for a file that is not opened: `findings` alone of the file at `path` (a WAL
// file, whose finding is all that check says of it).
int ReportFindings(const std::string &path, const std::vector<Finding> &findings, bool json,
                   std::FILE *out);

}  // namespace login_history
