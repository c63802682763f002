// The fixture of the plugin's tests: a fresh root (GeoIP fixtures laid, no data
// directory), no fault planned, no log line captured.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <json/value.h>
#include <json/writer.h>  // prints values in failure messages
#include <syslog.h>

#include <string>
#include <vector>

#include "faults.h"
#include "history_file.h"
#include "history_format/learning_window.h"
#include "log_lines.h"
#include "plugin_under_test.h"

namespace testing_ground {

inline constexpr long kWindow = abnormal_login::kLearningWindowSeconds;
static_assert(kWindow == 14 * 24 * 60 * 60, "the learning window is 14 days");
inline constexpr long kFirst = 1700000000;

inline std::string Time(long seconds) { return std::to_string(seconds); }

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRoot();
    faults::Reset();
    ClearLog();
  }
  void TearDown() override { faults::Reset(); }

  static bool Analyze(const Json::Value &event, Json::Value &result) {
    return LoadedAnalyze()(event, result);
  }
  static bool Analyze(const Json::Value &event) {
    Json::Value result;
    return LoadedAnalyze()(event, result);
  }
  // Analyzes the event and gives the result value, which starts as null.
  static Json::Value ResultOf(const Json::Value &event, bool *returned = nullptr) {
    Json::Value result;
    const bool ok = LoadedAnalyze()(event, result);
    if (returned != nullptr) *returned = ok;
    return result;
  }
  static Rows Query(const std::string &sql) { return QueryHistory(Paths().database, sql); }
  // The rows of table login as (uid, ip, country, token, last_timestamp), by id.
  static Rows LoginRows() {
    return Query("SELECT uid, ip, country, token, last_timestamp FROM login ORDER BY id;");
  }
  static Rows FirstLoginRows() {
    return Query("SELECT uid, timestamp FROM first_login ORDER BY uid;");
  }
  static LogLine Err(const std::string &text) { return {LOG_ERR, "abnormal_login:" + text}; }
};

}  // namespace testing_ground
