#include "json_line.h"

#include <cctype>
#include <cstring>
#include <exception>
#include <utility>

namespace login_replay {
namespace {

// Objects nested deeper than this go to JsonCpp (which refuses them past its own limit).
constexpr int kMaxScannedDepth = 32;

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

const char *SkipBlanks(const char *at, const char *end) {
  while (at != end && (*at == ' ' || *at == '\t' || *at == '\r' || *at == '\n')) ++at;
  return at;
}

// The end (after the closing quote) of the string whose opening quote is at `at`; nullptr
// where there is none or the string holds an escape or a control character, which only
// JsonCpp decodes and judges. Other bytes, valid UTF-8 or not, JsonCpp takes as they are.
const char *StringEnd(const char *at, const char *end) {
  if (at == end || *at != '"') return nullptr;
  for (++at; at != end; ++at) {
    const auto byte = static_cast<unsigned char>(*at);
    if (byte == '"') return at + 1;
    if (byte == '\\' || byte < 0x20) return nullptr;
  }
  return nullptr;
}

void SetOffsets(Json::Value &value, const char *line, const char *begin, const char *end) {
  value.setOffsetStart(begin - line);
  value.setOffsetLimit(end - line);
}

// A string value as JsonCpp's reader makes it: the bytes between the quotes. A slot that
// holds those bytes already (a host's name, a protocol) keeps them.
void SetString(Json::Value &slot, const char *line, const char *begin, const char *end) {
  const char *held_begin = nullptr;
  const char *held_end = nullptr;
  const auto length = static_cast<std::size_t>(end - begin - 2);
  if (!slot.getString(&held_begin, &held_end) ||
      static_cast<std::size_t>(held_end - held_begin) != length ||
      std::memcmp(held_begin, begin + 1, length) != 0) {
    Json::Value text(begin + 1, end - 1);
    slot.swapPayload(text);
  }
  SetOffsets(slot, line, begin, end);
}

}  // namespace

std::unique_ptr<Json::CharReader> NewStrictLineReader() {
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
  return std::unique_ptr<Json::CharReader>(builder.newCharReader());
}

LineKind ReadLineWithJsonCpp(Json::CharReader &reader, const std::string &line, Json::Value &value,
                             std::string &error) {
  if (IsBlank(line)) return LineKind::kBlank;
  Json::Value parsed;
  std::string errors;
  const char *begin = line.data();
  bool parsed_ok = false;
  try {
    parsed_ok = reader.parse(begin, begin + line.size(), &parsed, &errors);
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

JsonLineParser::JsonLineParser() : reader_(NewStrictLineReader()) {}

LineKind JsonLineParser::Parse(const std::string &line, std::string &error) {
  if (Scan(line)) {
    ++lines_;
    for (Shape &shape : shapes_) {
      if (shape.keys == keys_) {
        Refill(shape, line.data());
        return LineKind::kValue;
      }
    }
    Shape *oldest = &shapes_[0];
    for (Shape &shape : shapes_) {
      if (shape.used < oldest->used) oldest = &shape;
    }
    if (Build(*oldest, line.data())) return LineKind::kValue;
  }
  const LineKind kind = ReadLineWithJsonCpp(*reader_, line, read_, error);
  if (kind == LineKind::kValue) value_ = &read_;
  return kind;
}

LineKind JsonLineParser::Parse(const std::string &line, Json::Value &value, std::string &error) {
  const LineKind kind = Parse(line, error);
  if (kind == LineKind::kValue) value = *value_;
  return kind;
}

// Fills tokens_ and keys_ from a line that is an object of objects and plain strings,
// with only white space around it; false for any other line.
bool JsonLineParser::Scan(const std::string &line) {
  tokens_.clear();
  keys_.clear();
  const char *const end = line.data() + line.size();
  const char *at = SkipBlanks(line.data(), end);
  if (at == end || *at != '{') return false;
  at = ScanObject(at, end, 1);
  return at != nullptr && SkipBlanks(at, end) == end;
}

// Scans the object whose '{' is at `at`; gives the position after its '}', or nullptr
// where the object is not of the scanned kind.
const char *JsonLineParser::ScanObject(const char *at, const char *end, int depth) {
  if (depth > kMaxScannedDepth) return nullptr;
  Add(TokenKind::kObjectBegin, at, at + 1);
  at = SkipBlanks(at + 1, end);
  if (at != end && *at == '}') {
    Add(TokenKind::kObjectEnd, at, at + 1);
    return at + 1;
  }
  for (;;) {
    const char *const key_end = StringEnd(at, end);
    if (key_end == nullptr) return nullptr;
    Add(TokenKind::kKey, at, key_end);
    at = SkipBlanks(key_end, end);
    if (at == end || *at != ':') return nullptr;
    at = SkipBlanks(at + 1, end);
    const char *value_end = nullptr;
    if (at != end && *at == '{') {
      value_end = ScanObject(at, end, depth + 1);
    } else if ((value_end = StringEnd(at, end)) != nullptr) {
      Add(TokenKind::kString, at, value_end);
    }
    if (value_end == nullptr) return nullptr;
    at = SkipBlanks(value_end, end);
    if (at == end) return nullptr;
    if (*at == '}') {
      Add(TokenKind::kObjectEnd, at, at + 1);
      return at + 1;
    }
    if (*at != ',') return nullptr;
    at = SkipBlanks(at + 1, end);
  }
}

// Appends a token, and its part of the line's structure to keys_: the kind, and for a
// key its bytes with both quotes (a scanned key holds no quote, so they delimit it).
void JsonLineParser::Add(TokenKind kind, const char *begin, const char *end) {
  tokens_.push_back({kind, begin, end});
  keys_ += static_cast<char>(kind);
  if (kind == TokenKind::kKey) keys_.append(begin, end);
}

// The line has the structure and keys of `shape`: its tree's objects and strings get the
// line's texts and offsets where they are.
void JsonLineParser::Refill(Shape &shape, const char *line) {
  std::size_t slot = 0;
  open_.clear();
  for (const Token &token : tokens_) {
    switch (token.kind) {
      case TokenKind::kObjectBegin:
        shape.slots[slot]->setOffsetStart(token.begin - line);
        open_.push_back(slot++);
        break;
      case TokenKind::kString: SetString(*shape.slots[slot++], line, token.begin, token.end); break;
      case TokenKind::kObjectEnd:
        shape.slots[open_.back()]->setOffsetLimit(token.end - line);
        open_.pop_back();
        break;
      case TokenKind::kKey: break;
    }
  }
  shape.used = lines_;
  value_ = &shape.value;
}

// Builds the tree of `shape` from the tokens as JsonCpp's reader does; false (the shape
// then empty) where an object names a key twice, which JsonCpp resolves by its own rules.
bool JsonLineParser::Build(Shape &shape, const char *line) {
  shape.keys.clear();
  shape.slots.clear();
  shape.value = Json::Value();
  open_.clear();
  Json::Value *member = &shape.value;
  for (const Token &token : tokens_) {
    switch (token.kind) {
      case TokenKind::kObjectBegin: {
        Json::Value object(Json::objectValue);
        member->swapPayload(object);
        member->setOffsetStart(token.begin - line);
        open_.push_back(shape.slots.size());  // the open objects are among the slots
        shape.slots.push_back(member);
        break;
      }
      case TokenKind::kKey: {
        Json::Value &object = *shape.slots[open_.back()];
        const auto members = object.size();
        member = object.demand(token.begin + 1, token.end - 1);
        if (object.size() == members) {
          shape.slots.clear();
          return false;
        }
        break;
      }
      case TokenKind::kString:
        SetString(*member, line, token.begin, token.end);
        shape.slots.push_back(member);
        break;
      case TokenKind::kObjectEnd:
        shape.slots[open_.back()]->setOffsetLimit(token.end - line);
        open_.pop_back();
        break;
    }
  }
  shape.keys = keys_;
  shape.used = lines_;
  value_ = &shape.value;
  return true;
}

}  // namespace login_replay
