// Reading a mail back in the mail senders' tests: its header section unfolded and its
// body, and base64 text decoded.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

namespace login_watch {

// The header section of a message or of a MIME part, unfolded (one entry per header), and
// what follows the blank line after it.
struct ParsedMail {
  std::vector<std::string> headers;
  std::string body;
};

inline ParsedMail ParseMail(const std::string &text) {
  ParsedMail parsed;
  const size_t end = text.find("\n\n");
  std::istringstream lines(text.substr(0, end));
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !parsed.headers.empty()) {
      parsed.headers.back() += line;
    } else {
      parsed.headers.push_back(line);
    }
  }
  parsed.body = end == std::string::npos ? std::string() : text.substr(end + 2);
  return parsed;
}

// The bytes of base64 `text` (line breaks passed over, up to the first '='); a character
// that is no base64 digit fails the test.
inline std::string Base64Decode(const std::string &text) {
  const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned long group = 0;
  int bits = 0;
  for (const char c : text) {
    if (c == '\n') continue;
    if (c == '=') break;
    const size_t digit = digits.find(c);
    EXPECT_NE(digit, std::string::npos) << "not base64: " << c;
    group = (group << 6) | digit;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((group >> bits) & 0xff);
    }
  }
  return out;
}

}  // namespace login_watch
