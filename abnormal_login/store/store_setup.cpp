#include "store/store_setup.h"

#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>
#include <exception>

#include "log_lines.h"
#include "paths.h"
#include "platform/kepadb_client.h"
#include "platform/system_utilities.h"
#include "store/statement.h"
#include "store/trusted_files.h"

namespace abnormal_login {
namespace {

constexpr mode_t kDataDirectoryMode = 0755;

constexpr const char *kSchema[] = {
    "CREATE TABLE IF NOT EXISTS login(id INTEGER PRIMARY KEY AUTOINCREMENT,uid INTEGER NOT "
    "NULL,ip TEXT NOT NULL,country TEXT,token TEXT,last_timestamp INTEGER NOT NULL);",
    "CREATE TABLE IF NOT EXISTS first_login(uid INTEGER PRIMARY KEY,timestamp INTEGER NOT "
    "NULL);",
    // Both the known-source query and the recorder look a user's rows up by uid; without
    // this index each of them scans the whole, ever-growing table.
    "CREATE INDEX IF NOT EXISTS login_uid ON login(uid);",
};

// The directory step: the directory is made when missing and must then be the plugin's
// own (trusted_files.h); errno says why it is not.
void MakeDataDirectory() {
  const bool there =
      KEPAFSMkdirP(kDataDirectoryPath, nullptr, 1, 0, 0, kDataDirectoryMode) >= 0 ||
      errno == EEXIST;
  if (there && CheckDataDirectory(kDataDirectoryPath) == 0) return;
  // "%m" is the system logger's own conversion: the text of errno, set by the failed call
  // or check.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
  syslog(LOG_ERR, "%s:%d Fail to create [%s], errno=%m", kLogSource, kLineCreateDirectory,
         kDataDirectoryPath);
#pragma GCC diagnostic pop
  throw std::exception();
}

// The file step: the history file and the files SQLite opens beside it, where they exist,
// must be the plugin's own, with their modes narrowed (trusted_files.h), before the file
// is touched or made. SQLite opens the companions itself, following a link and blocking
// on a FIFO: they are looked at here so that a connection never reaches such a one.
bool HistoryFilesAreOwn() {
  for (const char *path : {kDatabasePath, kJournalPath, kWalPath, kWalIndexPath}) {
    if (CheckOwnFile(path) != 0) return false;
  }
  return true;
}

void TouchDatabaseFile() {
  if (HistoryFilesAreOwn() && TRUVCFileTouch(kDatabasePath) == 0) return;
  syslog(LOG_ERR, "%s:%d Fail to touch [%s]", kLogSource, kLineTouchDatabase, kDatabasePath);
  throw std::exception();
}

void Connect(DBConnection_tag *&connection) {
  connection = KEPADBConnect("", "", "", kDatabasePath);
  if (connection != nullptr) return;
  syslog(LOG_ERR, "%s:%d Fail to connect database [%s]", kLogSource, kLineConnectDatabase,
         kDatabasePath);
  throw std::exception();
}

}  // namespace

void SetUpStore(const LoginEvent &login, DBConnection_tag *&connection,
                std::optional<LoginRecorder> &recorder) {
  MakeDataDirectory();
  TouchDatabaseFile();
  Connect(connection);
  for (const char *statement : kSchema) {
    StatementText sql = CopyStatementText(statement);
    QueryResult done = ExecuteQuery(connection, sql);
    done.reset();
  }
  recorder.emplace(login, connection);
}

}  // namespace abnormal_login
