// Turning one input line into the JSON value handed to the plugin.
#pragma once

#include <json/reader.h>
#include <json/value.h>

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace login_replay {

// What a line held.
enum class LineKind { kBlank, kValue, kInvalid };

// JsonCpp's reader with the settings of a line: strict JSON (no comments, no trailing
// commas, nothing but white space after the value), any value at the top, duplicate keys
// allowed (the last one wins). The reference for what a line gives.
std::unique_ptr<Json::CharReader> NewStrictLineReader();

// Reads one line with `reader` (from NewStrictLineReader): kBlank for a line of only
// spaces, tabs and carriage returns (value and error untouched); kValue with `value`; or
// kInvalid with a one-line, human-readable `error` ("column 12: ...").
LineKind ReadLineWithJsonCpp(Json::CharReader &reader, const std::string &line, Json::Value &value,
                             std::string &error);

// Parses lines as NewStrictLineReader's reader does, giving for every line the same kind,
// the same value (types, members, offsets) and the same error text. Lines that are
// objects of objects and strings without escapes or control characters (the host's
// events) are read by a scan of their own, and a line with the keys of the lines before
// refills the tree of such a line in place instead of building a new tree; every other
// line goes to JsonCpp. Reusable for any number of lines; not thread-safe.
class JsonLineParser {
 public:
  JsonLineParser();

  // Takes one line without its newline; gives what ReadLineWithJsonCpp gives, the value
  // (for kValue) in value(), which stays valid and unchanged until the next Parse.
  LineKind Parse(const std::string &line, std::string &error);
  const Json::Value &value() const { return *value_; }

  // The same, with a copy of the value in `value` (untouched unless kValue).
  LineKind Parse(const std::string &line, Json::Value &value, std::string &error);

 private:
  enum class TokenKind : char { kObjectBegin = '{', kObjectEnd = '}', kKey = 'k', kString = 's' };
  struct Token {
    TokenKind kind;
    const char *begin;  // the token's first byte (for a string or key: its opening quote)
    const char *end;    // after its last byte
  };
  // A value tree kept for lines of one structure and keys.
  struct Shape {
    std::string keys;                  // as Scan gives them; empty: holds no tree
    Json::Value value;                 // the tree of the last such line
    std::vector<Json::Value *> slots;  // its objects and strings in the line's order
    unsigned long long used = 0;       // the number of the line that used it last
  };
  static constexpr std::size_t kShapes = 4;  // a stream's events have a few

  bool Scan(const std::string &line);
  const char *ScanObject(const char *at, const char *end, int depth);
  void Add(TokenKind kind, const char *begin, const char *end);
  void Refill(Shape &shape, const char *line);
  bool Build(Shape &shape, const char *line);

  std::unique_ptr<Json::CharReader> reader_;
  std::array<Shape, kShapes> shapes_;  // fixed places: the slots point into the trees
  Json::Value read_;                   // the value of the last line that JsonCpp read
  const Json::Value *value_ = &read_;  // the value of the last line
  unsigned long long lines_ = 0;       // lines scanned
  std::vector<Token> tokens_;          // the line's tokens, from Scan
  std::string keys_;                   // the line's structure and keys, from Scan
  std::vector<std::size_t> open_;      // the open objects while filling a tree
};

}  // namespace login_replay
