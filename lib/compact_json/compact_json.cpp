/*
 * Serialises a JSON value through one writer configuration, which the first call builds and the
 * later ones reuse.
 */
#include "compact_json.h"

#include <json/writer.h>

namespace compact_json {

std::string CompactJson(const Json::Value &value) {
  static const Json::StreamWriterBuilder builder = [] {
    Json::StreamWriterBuilder compact;
    compact["indentation"] = "";
    compact["emitUTF8"] = true;
    return compact;
  }();
  return Json::writeString(builder, value);
}

}  // namespace compact_json
