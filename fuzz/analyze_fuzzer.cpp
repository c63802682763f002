// Fuzz target: arbitrary bytes handed to Analyze, on a history and GeoIP files in the
// fuzzer's own root (FUZZ_ANALYZE_ROOT, compiled into the plugin's paths). The first byte
// chooses which stand-in call fails, if any (ChooseFault below: a space, 0x20, chooses
// none), through the tests' fault plan (tests/support/faults.h), so that the store's
// failure paths are fuzzed too; the rest is parsed by JsonCpp as the event. Besides the
// sanitizers' findings, it aborts when Analyze leaves the result in a form other than the
// two it may have: untouched, or an array holding exactly one alert, and when a log line
// is not one line of printable text.
#include <GeoIP.h>
#include <json/reader.h>
#include <json/value.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "abnormal_login.h"
#include "conversion.h"
#include "conversion_error.h"
#include "faults.h"
#include "history_format/paths.h"
#include "syslog_capture.h"

namespace {

namespace faults = testing_ground::faults;

// Sets the fault plan that one selector byte chooses. Its low four bits give the failure:
//   0 none, 1 KEPAFSMkdirP gives -1 with errno EACCES, 2 TRUVCFileTouch gives -1,
//   3 KEPADBConnect gives null, 4 KEPADBExecute gives -1 without running,
//   5 KEPADBExecute runs but gives 0 and a null result, 6 KEPADBExecute throws the int 7,
//   7 KEPADBEscapeStringEX3 gives null, 8 KEPADBFetchRow gives -1,
//   9 KEPADBFetchField gives null, 10 KEPAFSMkdirP gives -1 with errno EEXIST
//   (which the plugin takes as success), 11 to 15 none;
// its high four bits which call of that function fails, counted from 0 from this choice
// on. Every other call runs as it would.
void ChooseFault(uint8_t selector) {
  faults::Reset();
  const size_t at_call = selector >> 4;
  switch (selector & 0x0f) {
    case 1: faults::FailMkdir(EACCES, at_call); break;
    case 2: faults::FailTouch(at_call); break;
    case 3: faults::FailConnect(at_call); break;
    case 4: faults::FailExecuteOf("", at_call); break;
    case 5: faults::NullResultOf("", at_call); break;
    case 6: faults::ThrowFromExecuteOf("", at_call); break;
    case 7: faults::NullEscapeOf("", at_call); break;
    case 8: faults::FailFetchRowOf("", at_call); break;
    case 9: faults::NullFieldOf("", at_call); break;
    case 10: faults::FailMkdir(EEXIST, at_call); break;
    default: break;
  }
}

// Every log line, as syslog_capture formats it: it must be one line without a control
// byte, whatever the event held (outside text is escaped before it is logged).
void CheckLogLine(void *, int, std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      std::fprintf(stderr, "analyze_fuzzer: a log line holds the byte 0x%02x\n", byte);
      std::abort();
    }
  }
}

// The history grows with every input; it is started anew now and then so that the
// fuzzer's speed does not fall with its size.
constexpr int kCallsPerHistory = 2000;

void WriteGeoIp(const std::string &csv, const char *path, geoip_city_writer::Family family) {
  geoip_city_writer::ConversionOptions options;
  options.family = family;
  try {
    geoip_city_writer::ConvertFiles({csv}, path, options);
  } catch (const geoip_city_writer::ConversionError &error) {
    std::fprintf(stderr, "analyze_fuzzer: cannot write %s: %s\n", path, error.what());
    std::abort();
  }
}

bool IsAlertResult(const Json::Value &result) {
  if (!result.isArray() || result.size() != 1) return false;
  const Json::Value &alert = result[0];
  return alert.isObject() && alert.size() == 2 && alert["label"] == "AbnormalLogin" &&
         alert["args"].isObject() &&
         (alert["args"].isMember("token") || alert["args"].isMember("country_code"));
}

// Analyze, with the int that a failure of kind 6 throws from KEPADBExecute caught here:
// an exception of a type other than the standard one passes on to the host, by contract,
// after the recorder has run and the connection is closed. Any other exception still ends
// the run.
void AnalyzeLettingThrownIntsPass(const Json::Value &event, Json::Value &result) {
  try {
    Analyze(event, result);
  } catch (int) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  namespace fs = std::filesystem;
  syslog_capture::Configure(&CheckLogLine, nullptr, false);
  fs::create_directories(fs::path(abnormal_login::kGeoIpV4Path).parent_path());
  WriteGeoIp(FUZZ_GEOIP_CSV_DIR "/geoip-v4.csv", abnormal_login::kGeoIpV4Path,
             geoip_city_writer::Family::kIpv4);
  WriteGeoIp(FUZZ_GEOIP_CSV_DIR "/geoip-v6.csv", abnormal_login::kGeoIpV6Path,
             geoip_city_writer::Family::kIpv6);
  fs::remove(abnormal_login::kDatabasePath);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static int calls = 0;
  if (++calls % kCallsPerHistory == 0) std::filesystem::remove(abnormal_login::kDatabasePath);

  static const std::unique_ptr<Json::CharReader> reader = [] {
    Json::CharReaderBuilder builder;
    return std::unique_ptr<Json::CharReader>(builder.newCharReader());
  }();
  if (size == 0) return 0;
  ChooseFault(data[0]);
  // What the fault plan recorded of the calls is let go at the end of the input: libFuzzer
  // takes an input that allocates more than it frees for a possible leak and runs it
  // again under the leak checker, which would double the work and more.
  struct PlanReset {
    ~PlanReset() { faults::Reset(); }
  } plan_reset;
  const char *text = reinterpret_cast<const char *>(data) + 1;
  Json::Value event;
  std::string errors;
  if (!reader->parse(text, text + size - 1, &event, &errors)) return 0;

  Json::Value result;
  AnalyzeLettingThrownIntsPass(event, result);
  if (!result.isNull() && !IsAlertResult(result)) {
    std::fprintf(stderr, "analyze_fuzzer: Analyze left a result that is no alert\n");
    std::abort();
  }
  // A second call with the same event sees its own login in the history; the chosen
  // failure may also fall on one of its calls.
  Json::Value second("kept");
  AnalyzeLettingThrownIntsPass(event, second);
  if (second != Json::Value("kept") && !IsAlertResult(second)) {
    std::fprintf(stderr, "analyze_fuzzer: Analyze left a result that is no alert\n");
    std::abort();
  }
  return 0;
}
