// One medium under test: its temporary root with the warm history, the plugin build
// rooted there, and one event runner for the plugin and one for the floor, so that the
// benchmarks and the event driver (for strace and callgrind) run exactly the same events.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <memory>

#include "bench_root.h"
#include "connection_settings.h"
#include "login_paths.h"
#include "plugin_host.h"

namespace bench {

enum class Implementation { kPlugin, kFloor };
const char *ImplementationName(Implementation implementation);

class MediumFixture {
 public:
  explicit MediumFixture(Medium medium);

  Medium medium() const { return medium_; }
  const TemporaryRoot &root() const { return *root_; }

  // Writes the warm history with `rows` rows unless it is the one in place already.
  void EnsureHistory(uint64_t rows);
  uint64_t rows() const { return rows_; }

  // The settings the floor's connections take; the stand-in's unless changed.
  void SetFloorSettings(const ConnectionSettings &settings) { floor_settings_ = settings; }

  // Makes the next event of `path` and runs it through the implementation. Gives false
  // when the outcome is not the one the path must have (return value, alert or none).
  bool RunNext(Implementation implementation, LoginPath path);

  // Runs one event through the implementation: what Analyze returned, and in *alerted
  // whether it reported an alert.
  bool Run(Implementation implementation, const LoginFields &fields, bool *alerted);

 private:
  Medium medium_;
  std::unique_ptr<TemporaryRoot> root_;
  AnalyzeFunction analyze_;
  ConnectionSettings floor_settings_ = kStandInSettings;
  uint64_t rows_ = UINT64_MAX;
  uint64_t next_[5] = {};  // per path; plugin and floor share it, so no event repeats
  LoginFields fields_;
  Json::Value events_[5];  // per path, made once and updated per event
  Json::Value event_;      // for Run
  Json::Value result_;
};

}  // namespace bench
