#include "output.h"

#include <json/writer.h>
#include <stdio.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <utility>

namespace login_history {

namespace {

// The cells of a row, each padded to its column's width but the last (aligned), or
// separated by tabs (without widths).
void WriteCells(std::FILE *out, const std::vector<std::string> &cells,
                const std::vector<size_t> *widths) {
  std::string line;
  for (size_t i = 0; i < cells.size(); ++i) {
    line += cells[i];
    if (i + 1 == cells.size()) break;
    if (widths != nullptr) {
      line.append((*widths)[i] - cells[i].size() + 2, ' ');
    } else {
      line += '\t';
    }
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), out);
}

std::vector<std::string> SplitAtTabs(const char *line, size_t length) {
  std::vector<std::string> cells(1);
  for (size_t i = 0; i < length; ++i) {
    if (line[i] == '\t') {
      cells.emplace_back();
    } else if (line[i] != '\n') {
      cells.back() += line[i];
    }
  }
  return cells;
}

}  // namespace

ColumnWriter::ColumnWriter(std::FILE *out, bool aligned, std::vector<std::string> header)
    : out_(out), kept_(aligned ? std::make_unique<SpoolFile>() : nullptr) {
  Row(header);
}

ColumnWriter::~ColumnWriter() = default;

void ColumnWriter::Row(const std::vector<std::string> &cells) {
  if (kept_ == nullptr) {
    WriteCells(out_, cells, nullptr);
    return;
  }
  if (widths_.size() < cells.size()) widths_.resize(cells.size(), 0);
  for (size_t i = 0; i < cells.size(); ++i) widths_[i] = std::max(widths_[i], cells[i].size());
  WriteCells(kept_->stream(), cells, nullptr);
}

void ColumnWriter::Finish() {
  if (kept_ == nullptr) return;
  kept_->Rewind();
  char *line = nullptr;
  size_t capacity = 0;
  for (ssize_t length; (length = getline(&line, &capacity, kept_->stream())) > 0;) {
    WriteCells(out_, SplitAtTabs(line, static_cast<size_t>(length)), &widths_);
  }
  std::free(line);
  kept_.reset();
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
