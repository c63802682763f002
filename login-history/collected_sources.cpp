#include "collected_sources.h"

namespace login_history {
namespace {

// Untyped columns keep every value as the history stores it (an integer or a text).
constexpr char kCreate[] =
    "CREATE TEMP TABLE collected(id INTEGER PRIMARY KEY, uid, ip, country, token, "
    "last_timestamp);";
constexpr char kDrop[] = "DROP TABLE IF EXISTS temp.collected;";
constexpr char kInsert[] =
    "INSERT INTO temp.collected (id, uid, ip, country, token, last_timestamp) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6);";

}  // namespace

CollectedSources::CollectedSources(const HistoryDatabase &file) : file_(file) {
  file.Execute(kDrop);
  file.Execute(kCreate);
  insert_ = std::make_unique<Statement>(file, kInsert);
}

CollectedSources::~CollectedSources() {
  insert_.reset();
  sqlite3_exec(file_.handle(), kDrop, nullptr, nullptr, nullptr);
}

int64_t CollectedSources::CopyMatching(const std::string &condition,
                                       const std::function<void(Statement &)> &bind) {
  Statement copy(file_, ("INSERT INTO temp.collected (id, uid, ip, country, token, "
                         "last_timestamp) SELECT " +
                         std::string(kSourceColumns) + " FROM main.login WHERE (" + condition +
                         ") AND id > ?3 ORDER BY id LIMIT ?4;")
                            .c_str());
  Statement last(file_, "SELECT max(id) FROM temp.collected;");
  int64_t copied = 0, last_id = -1;
  for (;;) {
    int64_t rows = 0;
    {
      Transaction read(file_, Access::kRead);
      bind(copy);
      copy.Bind(3, last_id).Bind(4, kCopyBatchRows);
      copy.Run();
      rows = sqlite3_changes64(file_.handle());
      copy.Reset();
      read.Commit();
    }
    copied += rows;
    if (rows < kCopyBatchRows) return copied;
    last.Step();
    last_id = sqlite3_column_int64(last.handle(), 0);
    last.Reset();
  }
}

void CollectedSources::Add(sqlite3_stmt *row) {
  for (int column = 0; column < 6; ++column) {
    if (sqlite3_bind_value(insert_->handle(), column + 1, sqlite3_column_value(row, column)) !=
        SQLITE_OK) {
      file_.Fail("keeping a row");
    }
  }
  insert_->Run();
  insert_->Reset();
}

void CollectedSources::ForEachNewestFirst(
    const std::function<void(const SourceRow &)> &each) const {
  Statement rows(file_,
                 "SELECT id, uid, ip, country, token, last_timestamp FROM temp.collected "
                 "ORDER BY last_timestamp DESC, id DESC;");
  while (rows.Step()) each(ReadSourceRow(rows.handle()));
}

}  // namespace login_history
