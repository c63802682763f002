#include "output.h"

#include <json/writer.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <utility>

namespace login_history {

ColumnWriter::ColumnWriter(std::FILE *out, bool aligned, std::vector<std::string> header)
    : out_(out), aligned_(aligned) {
  Row(std::move(header));
}

void ColumnWriter::Row(std::vector<std::string> cells) {
  if (!aligned_) {
    Write(cells);
    return;
  }
  if (widths_.size() < cells.size()) widths_.resize(cells.size(), 0);
  for (size_t i = 0; i < cells.size(); ++i) widths_[i] = std::max(widths_[i], cells[i].size());
  rows_.push_back(std::move(cells));
}

void ColumnWriter::Finish() {
  for (const auto &row : rows_) Write(row);
  rows_.clear();
}

void ColumnWriter::Write(const std::vector<std::string> &cells) const {
  std::string line;
  for (size_t i = 0; i < cells.size(); ++i) {
    line += cells[i];
    if (i + 1 == cells.size()) break;
    if (aligned_) {
      line.append(widths_[i] - cells[i].size() + 2, ' ');
    } else {
      line += '\t';
    }
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), out_);
}

void WriteJsonLine(std::FILE *out, const Json::Value &value) {
  static const std::unique_ptr<Json::StreamWriter> writer = [] {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter());
  }();
  std::ostringstream text;
  writer->write(value, &text);
  text << '\n';
  const std::string line = text.str();
  std::fwrite(line.data(), 1, line.size(), out);
}

std::string CsvField(const std::string &text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string field = "\"";
  for (const char c : text) {
    field += c;
    if (c == '"') field += '"';
  }
  field += '"';
  return field;
}

}  // namespace login_history
