// The three forms of login-history's output on standard output: columns for people,
// JSON Lines and CSV for programs.
#pragma once

#include <json/value.h>

#include <cstdio>
#include <string>
#include <vector>

namespace login_history {

// Rows of cells under a header. Aligned (on a terminal): the rows are kept until Finish
// and every column padded to its widest cell; else each row is written at once with
// its cells separated by a tab, so that a long listing streams. The stream is borrowed.
class ColumnWriter {
 public:
  ColumnWriter(std::FILE *out, bool aligned, std::vector<std::string> header);
  void Row(std::vector<std::string> cells);
  // Writes what is kept (aligned). Call once, after the last row.
  void Finish();

 private:
  void Write(const std::vector<std::string> &cells) const;

  std::FILE *out_;
  bool aligned_;
  std::vector<std::vector<std::string>> rows_;
  std::vector<size_t> widths_;
};

// Writes `value` as one compact JSON line.
void WriteJsonLine(std::FILE *out, const Json::Value &value);

// `text` as one CSV field (RFC 4180): quoted, with its quotes doubled, when it holds a
// comma, a quote, a CR or an LF; as it is otherwise.
std::string CsvField(const std::string &text);

}  // namespace login_history
