// The write commands: forget and prune. Each takes a file opened with Access::kWrite
// (Access::kRead for a dry run) and prints what it did, or would do, to `out` (borrowed;
// the program gives a temporary file, written out once the command is done).
//
// A command first counts what it is to delete: the rows that match then, up to the
// highest id then (rows the plugin adds later stay), in short read transactions, each in
// a turn of the plugin's queue (history_turns.h). It refuses, with nothing changed, a
// file whose schema holds anything the plugin does not make (RequireOnlyPluginObjects).
// It then deletes in short transactions of its own (BEGIN IMMEDIATE, durable at each
// commit in the plugin's journal settings), each in a turn and sized so that its
// statements take about 7 ms whatever its commit takes, so that the plugin's calls never
// wait for more than one of them and its commit (four syncs, one fewer than a call of the
// plugin: journal_entry_sync.h). Prune walks the rows in the order of the
// uid index, forget by id. Between two batches the file is consistent: a command stopped there (a
// signal, a power cut, a failure) leaves the batches before it deleted and the rest of the
// rows in place, and running it again deletes the rest. A dry run reads in short read
// transactions and changes nothing.
//
// Raises HistoryError, with nothing changed, when the file is not the plugin's history or
// holds what the plugin does not make, the uid is unknown, the selector matches nothing,
// or the first batch fails; a failure in a later batch raises a message that says how
// many rows the batches before it deleted.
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
// user's first login, in the batch that deletes the last of them), then lists the rows
// deleted. Gives the number of rows deleted.
int64_t Forget(const HistoryDatabase &file, const ForgetRequest &request, std::FILE *out);

// Deletes every source row whose last login is before `before` (Unix seconds); first
// logins stay. Prints the counts. Gives the number of rows deleted.
int64_t Prune(const HistoryDatabase &file, int64_t before, bool dry_run, std::FILE *out);

// Asks a running Forget or Prune to stop at its next batch boundary: it then prints what
// it did and how much stays. Async-signal-safe (for SIGINT, SIGTERM and SIGHUP handlers).
void RequestStop();
// Whether a Forget or Prune stopped so before its work was done.
bool StoppedEarly();

}  // namespace login_history
