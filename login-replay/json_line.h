// Turning one input line into the JSON value handed to the plugin.
#pragma once

#include <json/reader.h>
#include <json/value.h>

#include <memory>
#include <string>

namespace login_replay {

// What a line held.
enum class LineKind { kBlank, kValue, kInvalid };

// Parses lines as strict JSON: no comments, nothing but white space after the value,
// any JSON value (not only objects) at the top. Reusable for any number of lines; not
// thread-safe.
class JsonLineParser {
 public:
  JsonLineParser();

  // Takes one line without its newline. Gives kBlank for a line of only spaces, tabs
  // and carriage returns (value and error untouched); kValue with the parsed `value`;
  // or kInvalid with a one-line, human-readable `error` ("column 12: ...").
  LineKind Parse(const std::string &line, Json::Value &value, std::string &error);

 private:
  std::unique_ptr<Json::CharReader> reader_;
};

}  // namespace login_replay
