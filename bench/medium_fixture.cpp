#include "medium_fixture.h"

#include "floor_analyze.h"
#include "warm_history.h"

namespace bench {

const char *ImplementationName(Implementation implementation) {
  return implementation == Implementation::kPlugin ? "plugin" : "floor";
}

MediumFixture::MediumFixture(Medium medium)
    : medium_(medium),
      root_(std::make_unique<TemporaryRoot>(
          medium, medium == Medium::kDisk ? BENCH_ROOT_DISK : BENCH_ROOT_TMPFS, BENCH_GEOIP_V4,
          BENCH_GEOIP_V6)),
      analyze_(LoadAnalyze(medium == Medium::kDisk ? BENCH_PLUGIN_DISK : BENCH_PLUGIN_TMPFS)) {}

void MediumFixture::EnsureHistory(uint64_t rows) {
  if (rows == rows_) return;
  WriteWarmHistory(root_->paths().data_directory, root_->paths().database, rows);
  rows_ = rows;
}

bool MediumFixture::Run(Implementation implementation, const LoginFields &fields, bool *alerted) {
  if (implementation == Implementation::kFloor) {
    return FloorAnalyze(root_->paths(), floor_settings_, fields, alerted);
  }
  event_ = MakeEvent(fields);
  result_ = Json::Value();
  const bool completed = analyze_(event_, result_);
  *alerted = result_.isArray() && result_.size() == 1;
  return completed;
}

bool MediumFixture::RunNext(Implementation implementation, LoginPath path) {
  const auto index = static_cast<size_t>(path);
  MakeLoginFields(path, next_[index]++, rows_, fields_);
  bool completed;
  bool alerted;
  if (implementation == Implementation::kPlugin) {
    Json::Value &event = events_[index];
    if (event.isNull()) event = MakeEvent(fields_);
    UpdateEvent(fields_, event);
    result_ = Json::Value();
    completed = analyze_(event, result_);
    alerted = result_.isArray() && result_.size() == 1;
  } else {
    completed = FloorAnalyze(root_->paths(), floor_settings_, fields_, &alerted);
  }
  if (path == LoginPath::kRejected) return !completed && !alerted;
  return completed && alerted == (path == LoginPath::kNewSourceAlert);
}

}  // namespace bench
