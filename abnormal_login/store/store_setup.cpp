// Store setup: the data directory, the database file, the connection and the schema.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "failure.h"
#include "history_format/paths.h"
#include "history_format/schema.h"
#include "log_lines.h"
#include "platform/kepadb_client.h"
#include "platform/system_utilities.h"
#include "store/login_history.h"
#include "store/statement.h"
#include "store/trusted_files.h"

namespace abnormal_login {
namespace {

constexpr mode_t kDataDirectoryMode = 0755;

// The directory step: the directory is made when missing and must then be the plugin's
// own (trusted_files.h), opened in `directory` for the file step; errno says why it is not.
void MakeDataDirectory(DataDirectory &directory) {
  const bool there = KEPAFSMkdirP(kDataDirectoryPath, nullptr, 1, 0, 0, kDataDirectoryMode) >= 0 ||
                     errno == EEXIST;
  if (there && directory.Open(kDataDirectoryPath) == 0) return;
  // errno as set by the failed call or check.
  LogMessage(MessageId::kCreateDirectory, "Fail to create [%s], errno=%s", kDataDirectoryPath,
             ErrorText(errno).c_str());
  throw PluginFailure("data directory");
}

// The name of one of the data directory's files within it.
const char *NameInDirectory(const char *path) { return path + std::strlen(kDataDirectoryPath); }

// The file step: the history file and the files SQLite opens beside it, where they exist,
// must be the plugin's own, with their modes narrowed (trusted_files.h), before the file
// is touched or made. SQLite opens the companions itself, following a link and blocking
// on a FIFO: they are looked at here so that a connection never reaches such a one. The
// write-ahead log's index ("-shm") is opened only together with the write-ahead log, so
// it is looked at only when a "-wal" stands there; a history in TRUNCATE mode has neither.
// Gives the first that is not the plugin's own, with errno saying why, or null.
const char *FileNotOwn(const DataDirectory &directory) {
  for (const char *path : {kDatabasePath, kJournalPath}) {
    if (directory.CheckOwnFileAndNarrowMode(NameInDirectory(path)) != 0) return path;
  }
  bool wal = false;
  if (directory.CheckOwnFileAndNarrowMode(NameInDirectory(kWalPath), &wal) != 0) return kWalPath;
  if (wal && directory.CheckOwnFileAndNarrowMode(NameInDirectory(kWalIndexPath)) != 0)
    return kWalIndexPath;
  return nullptr;
}

// The file step whole: the history's files checked as FileNotOwn does (their modes
// narrowed), then the history file touched (made when missing) at `database`, its path
// in the directory checked. Logs (naming the fixed paths) and raises PluginFailure when a
// file is not the plugin's own or the touch fails.
void CheckOwnFilesAndTouchDatabase(const DataDirectory &directory, const std::string &database) {
  if (const char *refused = FileNotOwn(directory)) {
    // The line of the file step, naming the file refused and why (errno of the check).
    LogMessage(MessageId::kTouchDatabase, "Fail to touch [%s], errno=%s", refused,
               ErrorText(errno).c_str());
    throw PluginFailure("database file not the plugin's own");
  }
  if (TRUVCFileTouch(database.c_str()) == 0) return;
  LogMessage(MessageId::kTouchDatabase, "Fail to touch [%s]", kDatabasePath);
  throw PluginFailure("database file");
}

// Connects to the history at `database`, its path in the directory checked; the line
// names the fixed path.
Connection Connect(const std::string &database) {
  Connection connection(KEPADBConnect("", "", "", database.c_str()));
  if (connection != nullptr) return connection;
  LogMessage(MessageId::kConnectDatabase, "Fail to connect database [%s]", kDatabasePath);
  throw PluginFailure("connect");
}

// True when the file's header says it has the whole schema (schema.h). Asked without a
// log line: any failure (a damaged file, a fault of the client) only means "not known to
// be current", and the schema statements then run and log their own failure as they
// would.
bool SchemaIsCurrent(DBConnection_tag *connection) {
  DBResult_tag *rows = nullptr;
  if (KEPADBExecute(connection, kSchemaVersionQuery, &rows) < 0) return false;
  const QueryResult owner(rows);
  if (rows == nullptr || KEPADBNumRows(rows) == 0) return false;
  int row = 0;
  if (KEPADBFetchRow(rows, &row) < 0) return false;
  const char *version = KEPADBFetchField(rows, row, kSchemaVersionColumn);
  return version != nullptr && std::strtol(version, nullptr, 10) == kSchemaVersion;
}

// Makes what is missing of the schema, then marks the file current. Every statement is
// "IF NOT EXISTS", so a file that has part of it keeps its rows and gains the rest. A
// failing statement logs MessageId::kExecuteStatement and raises, and the file is not marked.
void MakeSchema(DBConnection_tag *connection) {
  for (const char *statement : kTableStatements) ExecuteQuery(connection, statement);
  for (const char *statement : kIndexStatements) ExecuteQuery(connection, statement);
  ExecuteQuery(connection, kMarkSchemaCurrent);
}

}  // namespace

LoginHistory::LoginHistory() {
  {
    // One resolution and check of the data directory for the call; its files are checked
    // relative to it, and touched and opened through its own path when it was reached by
    // a link (DataDirectory::PathOfFile), so that a relink of the data directory's path
    // during the call cannot send the history to a directory the check did not see.
    DataDirectory directory;
    MakeDataDirectory(directory);
    const std::string database =
        directory.PathOfFile(NameInDirectory(kDatabasePath), kDatabasePath);
    CheckOwnFilesAndTouchDatabase(directory, database);
    connection_ = Connect(database);
  }
  // Once a file is current, one query is the whole schema step.
  if (!SchemaIsCurrent(connection_.get())) MakeSchema(connection_.get());
}

}  // namespace abnormal_login
