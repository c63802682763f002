#include "log_text.h"

#include <algorithm>

namespace abnormal_login {
namespace {

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 character that starts at `at` (at least one byte
// of 0x80 or above), or 0 when none starts there.
size_t CharacterLength(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const size_t left = text.size() - at;
  const unsigned char lead = byte(0);
  size_t length;
  unsigned char second_low = 0x80, second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) second_low = 0xA0;   // no overlong form
    if (lead == 0xED) second_high = 0x9F;  // no surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_low = 0x90;   // no overlong form
    if (lead == 0xF4) second_high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (left < length || byte(1) < second_low || byte(1) > second_high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (!IsContinuation(byte(i))) return 0;
  }
  return length;
}

// A C1 control (U+0080 to U+009F) or a line or paragraph separator (U+2028, U+2029):
// well-formed, but a line break or a terminal control to some readers.
bool IsUnprintableCharacter(std::string_view text, size_t at, size_t length) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
  if (length == 2) return byte(0) == 0xC2 && byte(1) <= 0x9F;
  return length == 3 && byte(0) == 0xE2 && byte(1) == 0x80 && (byte(2) == 0xA8 || byte(2) == 0xA9);
}

void AppendHexEscape(std::string &out, unsigned char c) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[c >> 4];
  out += kDigits[c & 0x0F];
}

// Appends the escaped form of the unit of `text` that starts at `at` (a character, a
// stray byte, or in JSON one of its escapes) to `out`, and gives the unit's length.
size_t AppendUnit(std::string &out, std::string_view text, size_t at, LoggedForm form) {
  const auto c = static_cast<unsigned char>(text[at]);
  if (c >= 0x80) {
    const size_t length = CharacterLength(text, at);
    if (length == 0) {
      AppendHexEscape(out, c);
      return 1;
    }
    if (IsUnprintableCharacter(text, at, length)) {
      for (size_t i = 0; i < length; ++i)
        AppendHexEscape(out, static_cast<unsigned char>(text[at + i]));
    } else {
      out.append(text, at, length);
    }
    return length;
  }
  switch (c) {
    case '\\':
      if (form == LoggedForm::kJson) {
        // "\x" where x is one character, or "\uXXXX"; a rendering never ends inside one.
        size_t length = 2;
        if (at + 1 < text.size() && text[at + 1] == 'u') length = 6;
        length = std::min(length, text.size() - at);
        out.append(text, at, length);
        return length;
      }
      out += "\\\\";
      return 1;
    case '\'': out += form == LoggedForm::kSqlLiteral ? "''" : "'"; return 1;
    case '\n': out += "\\n"; return 1;
    case '\r': out += "\\r"; return 1;
    case '\t': out += "\\t"; return 1;
    default:
      if (c < 0x20 || c == 0x7F) {
        AppendHexEscape(out, c);
      } else {
        out += static_cast<char>(c);
      }
      return 1;
  }
}

void AppendCutMark(std::string &out, size_t left_out) {
  out += "...[+";
  out += std::to_string(left_out);
  out += " bytes]";
}

}  // namespace

void AppendLoggable(std::string &line, std::string_view text, LoggedForm form, size_t cap) {
  std::string unit;
  size_t at = 0;
  while (at < text.size()) {
    unit.clear();
    const size_t length = AppendUnit(unit, text, at, form);
    if (at + length > cap) break;
    line += unit;
    at += length;
  }
  if (at < text.size()) AppendCutMark(line, text.size() - at);
}

std::string LoggableText(std::string_view text) {
  std::string line;
  AppendLoggable(line, text, LoggedForm::kText, kLoggedValueCap);
  return line;
}

std::string CappedText(std::string_view text, size_t cap) {
  if (text.size() <= cap) return std::string(text);
  size_t at = 0;
  while (at < text.size()) {
    const size_t length = static_cast<unsigned char>(text[at]) < 0x80
                              ? 1
                              : std::max<size_t>(1, CharacterLength(text, at));
    if (at + length > cap) break;
    at += length;
  }
  std::string capped(text.substr(0, at));
  AppendCutMark(capped, text.size() - at);
  return capped;
}

}  // namespace abnormal_login
