// The line parser held to JsonCpp's reader with the line's settings, for the differential
// test and the fuzz target.
#pragma once

#include <json/reader.h>

#include <string>

#include "json_line.h"

namespace login_replay {

// Reads `line` with `parser` and with `reference` (from NewStrictLineReader). Gives ""
// when both give the same kind and, for a value, the same value in every respect (type,
// members in order, bytes, offsets; also the copying Parse's), for an invalid line the
// same error text; else what differs.
std::string DifferenceFromJsonCpp(JsonLineParser &parser, Json::CharReader &reference,
                                  const std::string &line);

}  // namespace login_replay
