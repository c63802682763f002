// The pieces of text that the watcher's mails (an alert's, mail_message.h; the weekly
// digest's, digest_message.h) are made of: text from outside shown so that it can be no
// more than text (no control character, no header of its own), header values in ASCII,
// the mail's times, and lines that sendmail takes (at most 998 bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace login_watch {

// The longest line of a mail's text before it is broken; sendmail's limit is 998 bytes.
inline constexpr size_t kLineLimit = 900;

// The length of the UTF-8 sequence at `at` that stands for a printable character, or 0:
// a control character (C0, DEL, C1), a stray or missing continuation byte, an overlong
// form, a surrogate, past U+10FFFF.
size_t PrintableSequence(const std::string &text, size_t at);

// `text` as a mail shows it: printable characters as they are, every other byte and the
// backslash as \xNN; cut after `limit` characters with "..." (0: no limit).
std::string Shown(const std::string &text, size_t limit = 0);

// True when every byte of `text` is printable ASCII.
bool IsAscii(const std::string &text);

// `bytes` in base64 (RFC 4648), one line.
std::string Base64(const std::string &bytes);

// `bytes` in base64 as a MIME part's body: lines of 76 characters, each ended by "\n".
std::string Base64Lines(const std::string &bytes);

// A header's value: printable ASCII as it is; otherwise (text made printable by Shown,
// so valid UTF-8) RFC 2047 encoded words of whole characters, one per folded line.
std::string HeaderValue(const std::string &text);

// The forms of a time that the mails write.
enum class TimeForm {
  kLocal,   // "2027-01-03 09:37:36 CET" (the server's zone)
  kUtc,     // "2027-01-03 08:37:36 UTC"
  kHeader,  // "Sun, 03 Jan 2027 09:37:36 +0100" (RFC 5322, the server's zone)
};
std::string TimeText(int64_t seconds, TimeForm form);

// "2027-01-03 09:37:36 CET (2027-01-03 08:37:36 UTC)"
std::string BothZones(int64_t seconds);

// Breaks every line longer than kLineLimit bytes (at a character's start).
std::string WithShortLines(const std::string &text);

}  // namespace login_watch
