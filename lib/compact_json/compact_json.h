// The compact JSON text of a value: the form of every line that login-watch writes (the
// events login-replay reads, the outbox, --json) and of the journal's events that
// login-replay hands on as lines.
#pragma once

#include <json/value.h>

#include <string>

namespace compact_json {

// `value` as one compact JSON text (no indentation, UTF-8 as it is). Raises
// std::bad_alloc.
std::string CompactJson(const Json::Value &value);

}  // namespace compact_json
