// The line parser against JsonCpp's reader with the line's settings: for every line, the
// same kind, the same error text and the same value, down to each member's type, bytes and
// offsets. The lines go through one parser in sequence, so that a line meets the trees
// the lines before it left (the parser refills them in place).
#include "json_line.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "json_line_check.h"

namespace login_replay {
namespace {

// Runs `lines` through one parser and through JsonCpp, and reports every line whose
// outcome differs.
void ExpectSameAsJsonCpp(const std::vector<std::string> &lines) {
  const auto reference = NewStrictLineReader();
  JsonLineParser parser;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ("", DifferenceFromJsonCpp(parser, *reference, lines[i]))
        << "line " << i << ": " << lines[i];
  }
}

std::string Nested(int depth, const std::string &inner) {
  std::string line;
  for (int i = 0; i < depth; ++i) line += "{\"k\":";
  line += inner;
  line.append(static_cast<std::size_t>(depth), '}');
  return line;
}

const std::string kEvent =
    R"({"TYPE":"login","HOST":"nas01","UNIXTIME":"1704067200","ARGS":{"USER":"user2213",)"
    R"("UID":"12213","IP":"125.209.192.180","TOKEN":"tk-90b0f0e8445b","PROTOCOL":"SMB",)"
    R"j("USERAGENT":"Mozilla/5.0 (X11; Linux x86_64)"}})j";

// Lines of every kind JsonCpp treats in its own way, each between two events of one shape
// (so that a refilled tree follows and precedes it).
std::vector<std::string> HostileLines() {
  using namespace std::string_literals;
  return {
      // The host's events: one shape, refilled with texts of other lengths.
      kEvent,
      R"({"TYPE":"l","HOST":"","UNIXTIME":"1","ARGS":{"USER":"","UID":"1","IP":"",)"
      R"("TOKEN":"","PROTOCOL":"","USERAGENT":"a much longer user agent than before"}})",
      R"({"ARGS":{"UID":"1"},"ARGS":{"IP":"x"}})",
      R"({"a":"1","a":"2"})",
      R"({"a":{"x":"1"},"a":"s"})",
      R"({"a":"s","a":{"y":"2"}})",
      R"({"o":{"a":"1","a":"1"}})",
      // Escapes, \u and surrogates, good and bad.
      R"({"a":"\"\\\/\b\f\n\r\t"})",
      R"({"a":"\u0041\u00e9\u20ac"})",
      R"({"a":"\ud83d\ude00"})",
      R"({"a":"\ud83d"})",
      R"({"a":"\ude00"})",
      R"({"a":"\ud83dx"})",
      R"({"a":"\x"})",
      R"({"a":"\u12"})",
      R"({"a":"\u00G0"})",
      R"({"\u0041":"key escaped"})",
      R"({"a":"\u0000"})",
      // Invalid UTF-8 and control bytes, in keys and values.
      "{\"a\":\"\xff\xfe\"}",
      "{\"\xc0\x80\":\"v\"}",
      "{\"a\":\"\xe2\x82\"}",
      "{\"a\":\"caf\xc3\xa9\"}",
      "{\"a\":\"\x01\x1f\"}",
      "{\"a\":\"tab\there\"}",
      "{\"a\":\"nul\0inside\"}"s,
      "{\"a\":\"b\"}\0"s,
      "\x7f",
      // Numbers of every kind and the other literals.
      R"({"n":0})",
      R"({"n":-0})",
      R"({"n":-1})",
      R"({"n":9223372036854775807})",
      R"({"n":9223372036854775808})",
      R"({"n":18446744073709551615})",
      R"({"n":18446744073709551616})",
      R"({"n":-9223372036854775808})",
      R"({"n":-9223372036854775809})",
      R"({"n":1.5})",
      R"({"n":1e5})",
      R"({"n":1E+5})",
      R"({"n":-1e-5})",
      R"({"n":01})",
      R"({"n":1.})",
      R"({"n":.5})",
      R"({"n":+1})",
      R"({"n":1e})",
      R"({"n":NaN})",
      R"({"n":Infinity})",
      R"({"n":1e309})",
      R"({"n":-})",
      R"({"t":true,"f":false,"z":null})",
      R"({"t":tru})",
      R"({"a":[]})",
      R"({"a":["x",{"b":"c"}]})",
      R"(["x"])",
      R"("text")",
      "42",
      "null",
      "[",
      "]",
      // Nesting: within the scan's depth, beyond it, beyond JsonCpp's limit.
      Nested(31, "\"v\""),
      Nested(32, "\"v\""),
      Nested(33, "\"v\""),
      Nested(200, "{}"),
      Nested(1100, "\"v\""),
      R"({"a":{}})",
      "{}",
      " {} ",
      R"({"a":{"b":{}},"c":"d"})",
      // White space, blank lines, trailing garbage and broken objects.
      "",
      "   ",
      "\t\r",
      " \t{\"a\":\"b\"}\r",
      "{\n\"a\"\n:\n\"b\"\n}",
      "\v{\"a\":\"b\"}",
      R"({"a":"b"}x)",
      R"({"a":"b"}})",
      R"({"a":"b"},)",
      R"({"a":"b"} {"c":"d"})",
      "{",
      R"({"a")",
      R"({"a":)",
      R"({"a":"b")",
      R"({"a":"b",})",
      R"({"a":"b)",
      R"({'a':'b'})",
      R"({a:"b"})",
      R"({"a" "b"})",
      R"({"a":"b" "c":"d"})",
      R"({"a":"b",,"c":"d"})",
      R"({"":"x",})",
      R"({"":"x"})",
      R"({,})",
      R"(// comment)",
      R"({"a":"b"} // comment)",
      R"(/* c */ {"a":"b"})",
      R"({"a":/* c */"b"})",
      "{\"a\":\"" + std::string(5000, 'x') + "\"}",
  };
}

TEST(JsonLineTest, HostileLinesGiveWhatJsonCppGives) {
  std::vector<std::string> lines;
  for (const std::string &hostile : HostileLines()) {
    lines.push_back(kEvent);
    lines.push_back(hostile);
    lines.push_back(kEvent);
  }
  ExpectSameAsJsonCpp(lines);
}

// Objects of strings with keys from a small set: shapes recur (refills), outnumber the
// parser's kept trees (evictions) and name keys twice; then the same lines mutated byte
// by byte with JSON's own characters.
std::vector<std::string> GeneratedLines(std::mt19937 &random, int count) {
  const std::vector<std::string> keys = {"TYPE", "UID", "IP", "ARGS", "", "k", "UID "};
  const std::vector<std::string> texts = {
      "", "x", "1001", "192.0.2.1", "caf\xc3\xa9", "a longer text of forty bytes or so....."};
  std::vector<std::string> lines;
  for (int n = 0; n < count; ++n) {
    std::string line = "{";
    const int members = static_cast<int>(random() % 5);
    for (int m = 0; m < members; ++m) {
      if (m > 0) line += ",";
      line += "\"" + keys[random() % keys.size()] + "\":";
      if (random() % 4 == 0) {
        line +=
            "{\"" + keys[random() % keys.size()] + "\":\"" + texts[random() % texts.size()] + "\"}";
      } else {
        line += "\"" + texts[random() % texts.size()] + "\"";
      }
    }
    lines.push_back(line + "}");
  }
  return lines;
}

std::string Mutated(std::mt19937 &random, std::string line) {
  static const std::string alphabet = "{}[]\":,\\ u0123456789eE+-.tfn\x01\xff";
  const int edits = 1 + static_cast<int>(random() % 3);
  for (int e = 0; e < edits && !line.empty(); ++e) {
    const std::size_t at = random() % line.size();
    const char c = alphabet[random() % alphabet.size()];
    switch (random() % 3) {
      case 0: line[at] = c; break;
      case 1: line.insert(at, 1, c); break;
      default: line.erase(at, 1); break;
    }
  }
  return line;
}

TEST(JsonLineTest, GeneratedAndMutatedLinesGiveWhatJsonCppGives) {
  std::mt19937 random(20261225);
  std::vector<std::string> lines = GeneratedLines(random, 3000);
  std::vector<std::string> seeds = lines;
  for (const std::string &hostile : HostileLines()) {
    if (hostile.size() < 300) seeds.push_back(hostile);
  }
  seeds.push_back(kEvent);
  for (int n = 0; n < 20000; ++n) {
    const std::string &seed = seeds[random() % seeds.size()];
    lines.push_back(n % 2 == 0 ? Mutated(random, seed) : seed);
  }
  ExpectSameAsJsonCpp(lines);
}

}  // namespace
}  // namespace login_replay
