// Outside texts as they stand in a log line: one line of printable text whatever the
// bytes, and a bounded length, so that a value can neither forge a line of its own nor
// bury the line it stands in.
//
// Escaping: a backslash becomes "\\", newline, carriage return and tab "\n", "\r" and
// "\t", every other control byte and DEL "\xNN" (two lower-case hex digits). Well-formed
// UTF-8 characters stay as they are, except the C1 controls (U+0080 to U+009F) and the
// line and paragraph separators (U+2028, U+2029), whose bytes are written as "\xNN" too;
// a byte that starts no well-formed character (a stray continuation byte, an overlong or
// surrogate form, a cut sequence, a lead byte above U+10FFFF) is written as "\xNN" and the
// bytes after it are read anew. So every escape starts with a backslash, and a backslash
// in the text cannot pass for one.
//
// Capping: a text shows at most its first `cap` bytes, cut where no character and no
// escape is split, followed by "...[+N bytes]" with N the bytes left out.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace abnormal_login {

// How many bytes of one outside value a line shows: an address, a user id, a statement's
// value, a string member of an event.
inline constexpr size_t kLoggedValueCap = 256;
// How many bytes of an event's JSON rendering the "Invalid event" line shows.
inline constexpr size_t kLoggedEventCap = 2048;

// What the text is, which decides the escapes on top of the ones above.
enum class LoggedForm {
  kText,        // plain text
  kSqlLiteral,  // the content of a single-quoted SQL literal: a quote is also doubled, as
                // the database client's escaping does
  kJson,        // JSON as JsonCpp renders it: its own backslash escapes ("\n", "\u001b",
                // "\\", ...) are kept whole and as they are, since they are unambiguous
};

// Appends `text`, escaped for its form and capped at `cap` bytes of `text`, to `line`.
void AppendLoggable(std::string &line, std::string_view text, LoggedForm form, size_t cap);

// `text` as plain loggable text, capped at kLoggedValueCap bytes.
std::string LoggableText(std::string_view text);

// `text` itself when it has at most `cap` bytes; otherwise its first bytes, at most `cap`
// and not splitting a well-formed UTF-8 character, then "...[+N bytes]". Nothing is
// escaped: for texts that are escaped later, as JSON strings are by their rendering.
std::string CappedText(std::string_view text, size_t cap);

}  // namespace abnormal_login
