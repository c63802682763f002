#include "mail_text.h"

#include <time.h>

#include <cstdio>

namespace login_watch {
namespace {

// The bytes of text in one encoded word: 60 characters of base64, 72 with its frame.
constexpr size_t kEncodedWordBytes = 45;

}  // namespace

// The length of the UTF-8 sequence at `at` that stands for a printable character, or 0:
// a control character (C0, DEL, C1), a stray or missing continuation byte, an overlong
// form, a surrogate, past U+10FFFF.
size_t PrintableSequence(const std::string &text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead >= 0x20 && lead < 0x7f) return 1;
  size_t length = 0;
  unsigned long code = 0;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2, code = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3, code = lead & 0x0f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4, code = lead & 0x07;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xc0) != 0x80) return 0;
    code = (code << 6) | (byte(at + i) & 0x3f);
  }
  const unsigned long least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  if (code < 0xa0) return 0;  // C1 controls
  return length;
}

// `text` as a mail shows it: printable characters as they are, every other byte and the
// backslash as \xNN; cut after `limit` characters with "..." (0: no limit).
std::string Shown(const std::string &text, size_t limit) {
  std::string shown;
  size_t characters = 0;
  for (size_t at = 0; at < text.size();) {
    if (limit != 0 && characters == limit) return shown + "...";
    const size_t length = PrintableSequence(text, at);
    if (length == 0 || text[at] == '\\') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(text[at]));
      shown += escaped;
      at += 1;
    } else {
      shown.append(text, at, length);
      at += length;
    }
    ++characters;
  }
  return shown;
}

bool IsAscii(const std::string &text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x7f || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

std::string Base64(const std::string &bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    unsigned long group = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
    out += kDigits[(group >> 18) & 63];
    out += kDigits[(group >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(group >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[group & 63] : '=';
  }
  return out;
}

std::string Base64Lines(const std::string &bytes) {
  const std::string text = Base64(bytes);
  std::string lines;
  lines.reserve(text.size() + text.size() / 76 + 1);
  for (size_t at = 0; at < text.size(); at += 76) lines += text.substr(at, 76) + "\n";
  return lines;
}

// A header's value: printable ASCII as it is; otherwise (text made printable by Shown,
// so valid UTF-8) RFC 2047 encoded words of whole characters, one per folded line.
std::string HeaderValue(const std::string &text) {
  if (IsAscii(text)) return text;
  std::string value;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = at;
    while (end < text.size()) {
      size_t length = PrintableSequence(text, end);
      if (length == 0) length = 1;
      if (end + length - at > kEncodedWordBytes) break;
      end += length;
    }
    if (!value.empty()) value += "\n ";
    value += "=?UTF-8?B?" + Base64(text.substr(at, end - at)) + "?=";
    at = end;
  }
  return value;
}

std::string TimeText(int64_t seconds, TimeForm form) {
  const time_t when = static_cast<time_t>(seconds);
  struct tm parts {};
  const bool utc = form == TimeForm::kUtc;
  if ((utc ? gmtime_r(&when, &parts) : localtime_r(&when, &parts)) == nullptr) return "?";
  char text[64];
  size_t length = 0;
  switch (form) {
    case TimeForm::kLocal:
      length = strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %Z", &parts);
      break;
    case TimeForm::kUtc:
      length = strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
      break;
    case TimeForm::kHeader:  // RFC 5322, the C locale's names
      length = strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S %z", &parts);
      break;
  }
  return length == 0 ? "?" : std::string(text, length);
}

// "2027-01-03 09:37:36 CET (2027-01-03 08:37:36 UTC)"
std::string BothZones(int64_t seconds) {
  return TimeText(seconds, TimeForm::kLocal) + " (" + TimeText(seconds, TimeForm::kUtc) + ")";
}

// Breaks every line longer than kLineLimit bytes (at a character's start).
std::string WithShortLines(const std::string &text) {
  std::string out;
  size_t line = 0;
  for (size_t at = 0; at < text.size();) {
    size_t length = text[at] == '\n' ? 1 : PrintableSequence(text, at);
    if (length == 0) length = 1;
    if (text[at] != '\n' && line + length > kLineLimit) {
      out += '\n';
      line = 0;
    }
    out.append(text, at, length);
    line = text[at] == '\n' ? 0 : line + length;
    at += length;
  }
  return out;
}

}  // namespace login_watch
