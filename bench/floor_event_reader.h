// The backtest floor's reading of a line: the members of an event that the decisions use,
// read either with JsonCpp or with a small reader of the floor's own.
#pragma once

#include <json/reader.h>

#include <cstddef>
#include <string>

namespace bench {

// The texts of one event (empty where the member is missing).
struct FloorEvent {
  std::string unixtime, user, uid, ip;             // needed: the line is skipped without them
  std::string token, relay, user_agent, protocol;  // optional
  unsigned needed = 0;                             // one bit for each needed text found
};

// Reads the line with `reader` (failIfExtra, no comments): false, and the line skipped,
// unless it is an object with the texts UNIXTIME and ARGS.USER, ARGS.UID and ARGS.IP.
// Members of another type count as missing.
bool ReadWithJsonCpp(Json::CharReader &reader, const char *line, std::size_t length,
                     FloorEvent &event);

// The same for the lines of a host's stream, with no JsonCpp: an object of strings and
// one object ARGS of strings, no escapes, white space only around the tokens. A line of
// any other form is skipped, as is one without the needed texts.
bool ReadWithSmallReader(const char *line, std::size_t length, FloorEvent &event);

}  // namespace bench
