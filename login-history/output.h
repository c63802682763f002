// The three forms of login-history's output on standard output: columns for people,
// JSON Lines and CSV for programs.
#pragma once

#include <json/value.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "spool_file.h"

namespace login_history {

// Rows of cells under a header. Aligned (on a terminal): the rows are kept in a
// temporary file (spool_file.h) until Finish and every column padded to its widest cell,
// so that memory stays the same however many rows there are; else each row is written
// at once with its cells separated by a tab, so that a long listing streams. Cells hold
// no control byte (CellText escapes them), so a tab ends a cell in the spool too. The
// stream is borrowed. Raises HistoryError when the temporary file cannot be made or
// written.
class ColumnWriter {
 public:
  ColumnWriter(std::FILE *out, bool aligned, std::vector<std::string> header);
  ~ColumnWriter();
  ColumnWriter(const ColumnWriter &) = delete;
  ColumnWriter &operator=(const ColumnWriter &) = delete;
  void Row(const std::vector<std::string> &cells);
  // Writes what is kept (aligned). Call once, after the last row.
  void Finish();

 private:
  std::FILE *out_;
  std::unique_ptr<SpoolFile> kept_;  // aligned only
  std::vector<size_t> widths_;
};

// Writes `value` as one compact JSON line.
void WriteJsonLine(std::FILE *out, const Json::Value &value);

// `text` as one CSV field (RFC 4180): quoted, with its quotes doubled, when it holds a
// comma, a quote, a CR or an LF; as it is otherwise.
std::string CsvField(const std::string &text);

}  // namespace login_history
