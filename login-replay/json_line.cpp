#include "json_line.h"

#include <cctype>
#include <exception>

namespace login_replay {
namespace {

bool IsBlank(const std::string &line) {
  return line.find_first_not_of(" \t\r") == std::string::npos;
}

// JsonCpp's messages look like "* Line 1, Column 12\n  Missing ',' ...\n" followed
// by further detail lines; a line of input needs only the first message, on one line.
std::string OneLineMessage(const std::string &errors) {
  const std::string marker = "Column ";
  const auto column_at = errors.find(marker);
  const auto text_at = errors.find('\n');
  if (column_at == std::string::npos || text_at == std::string::npos) {
    std::string flat;
    for (char c : errors) flat += (c == '\n' ? ' ' : c);
    return flat.empty() ? "not valid JSON" : flat;
  }
  std::string column;
  for (auto i = column_at + marker.size();
       i < errors.size() && std::isdigit(static_cast<unsigned char>(errors[i])); ++i) {
    column += errors[i];
  }
  auto begin = errors.find_first_not_of(' ', text_at + 1);
  if (begin == std::string::npos) begin = errors.size();
  auto end = errors.find('\n', begin);
  if (end == std::string::npos) end = errors.size();
  std::string message = errors.substr(begin, end - begin);
  if (message.empty()) message = "not valid JSON";
  return column.empty() ? message : "column " + column + ": " + message;
}

}  // namespace

JsonLineParser::JsonLineParser() {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["allowComments"] = false;
  builder["strictRoot"] = false;
  builder["allowDroppedNullPlaceholders"] = false;
  builder["allowNumericKeys"] = false;
  builder["allowSingleQuotes"] = false;
  builder["allowSpecialFloats"] = false;
  builder["allowTrailingCommas"] = false;
  builder["failIfExtra"] = true;
  builder["rejectDupKeys"] = false;
  reader_.reset(builder.newCharReader());
}

LineKind JsonLineParser::Parse(const std::string &line, Json::Value &value, std::string &error) {
  if (IsBlank(line)) return LineKind::kBlank;
  Json::Value parsed;
  std::string errors;
  const char *begin = line.data();
  bool parsed_ok = false;
  try {
    parsed_ok = reader_->parse(begin, begin + line.size(), &parsed, &errors);
  } catch (const std::exception &failure) {  // JsonCpp raises past its nesting limit
    errors = failure.what();
  }
  if (!parsed_ok) {
    error = OneLineMessage(errors);
    return LineKind::kInvalid;
  }
  value = std::move(parsed);
  return LineKind::kValue;
}

}  // namespace login_replay
