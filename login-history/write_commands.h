// The write commands: forget and prune. Each takes a file opened with Access::kWrite
// (Access::kRead for a dry run), runs as one transaction (BEGIN IMMEDIATE; a read
// transaction for a dry run, which is then rolled back) and prints what it did, or would
// do, to `out` (borrowed; written while the file is held, so the program gives a stream
// in memory). Raises HistoryError, with nothing changed, when the file is not
// the plugin's history, the uid is unknown, the selector matches nothing, or a step fails.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "command_line.h"
#include "history_database.h"

namespace login_history {

struct ForgetRequest {
  int64_t uid = 0;
  Selector selector = Selector::kAllSources;
  int64_t source_id = 0;  // kSource
  std::string value;      // kIp: the address; kToken: the token
  bool restart_learning = false;
  bool dry_run = false;
  bool show_tokens = false;
  bool aligned = false;
};

// Deletes the user's source rows that the selector names (and with restart_learning the
// user's first login), after listing them. Gives the number of rows deleted.
int64_t Forget(const HistoryDatabase &file, const ForgetRequest &request, std::FILE *out);

// Deletes every source row whose last login is before `before` (Unix seconds); first
// logins stay. Prints the counts. Gives the number of rows deleted.
int64_t Prune(const HistoryDatabase &file, int64_t before, bool dry_run, std::FILE *out);

}  // namespace login_history
