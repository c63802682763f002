#include "json_line_check.h"

#include <json/value.h>

namespace login_replay {
namespace {

// Empty where the two values are the same in every respect; else where they differ.
std::string Difference(const Json::Value &want, const Json::Value &got, const std::string &at) {
  if (want.type() != got.type()) return at + ": type";
  if (want.getOffsetStart() != got.getOffsetStart() ||
      want.getOffsetLimit() != got.getOffsetLimit()) {
    return at + ": offsets";
  }
  if (want.isObject() || want.isArray()) {
    if (want.size() != got.size()) return at + ": size";
    for (auto w = want.begin(), g = got.begin(); w != want.end(); ++w, ++g) {
      if (w.name() != g.name()) return at + ": member names";
      const std::string inner = Difference(*w, *g, at + "/" + w.name());
      if (!inner.empty()) return inner;
    }
    return "";
  }
  return want == got ? "" : at + ": value";
}

}  // namespace

std::string DifferenceFromJsonCpp(JsonLineParser &parser, Json::CharReader &reference,
                                  const std::string &line) {
  Json::Value want;
  std::string want_error, got_error;
  const LineKind want_kind = ReadLineWithJsonCpp(reference, line, want, want_error);
  const LineKind got_kind = parser.Parse(line, got_error);
  if (want_kind != got_kind) return "kind";
  if (want_kind == LineKind::kInvalid) {
    return want_error == got_error ? "" : "error: " + want_error + " / " + got_error;
  }
  if (want_kind == LineKind::kBlank) return "";
  const std::string difference = Difference(want, parser.value(), "value");
  if (!difference.empty()) return difference;
  Json::Value copy;
  std::string copy_error;
  parser.Parse(line, copy, copy_error);
  return Difference(want, copy, "copy");
}

}  // namespace login_replay
