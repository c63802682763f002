#include "faults.h"

#include <GeoIP.h>
#include <GeoIPCity.h>
#include <dlfcn.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "kepacore.h"
#include "kepadb.h"

namespace testing_ground::faults {
namespace {

struct Plan {
  bool fail_connect = false;
  std::string fail_execute;
  std::string throw_execute;
  std::string null_result;
  std::string null_escape;
  std::string fail_fetch_row;
  std::string null_field;
  int mkdir_error = 0;
  bool fail_touch = false;
};

// The plan and what the calls left behind.
struct State {
  Plan plan;
  std::map<std::string, size_t> calls;
  std::vector<std::string> sequence;
  std::vector<std::string> statements;
  std::map<const DBResult_tag *, std::string> result_sql;
  std::string last_geoip_path;
};

std::mutex &PlanMutex() {
  static std::mutex mutex;
  return mutex;
}

State &Current() {
  static State state;
  return state;
}

bool Contains(const std::string &text, const std::string &part) {
  return !part.empty() && text.find(part) != std::string::npos;
}

// Counts a call and gives a copy of the plan as it stands.
Plan Count(const char *function) {
  std::lock_guard<std::mutex> lock(PlanMutex());
  ++Current().calls[function];
  Current().sequence.emplace_back(function);
  return Current().plan;
}

template <typename Function>
Function Real(const char *name) {
  void *symbol = dlsym(RTLD_NEXT, name);
  if (symbol == nullptr) {
    std::fprintf(stderr, "fault injection: no real %s\n", name);
    std::abort();
  }
  return reinterpret_cast<Function>(symbol);
}

#define REAL(name)                                        \
  (*[] {                                                  \
    static const auto f = Real<decltype(&::name)>(#name); \
    return f;                                             \
  }())

}  // namespace

void Reset() {
  std::lock_guard<std::mutex> lock(PlanMutex());
  Current() = State();
}

#define PLAN_SETTER(signature, assignment)         \
  void signature {                                 \
    std::lock_guard<std::mutex> lock(PlanMutex()); \
    Current().plan.assignment;                     \
  }
PLAN_SETTER(FailConnect(), fail_connect = true)
PLAN_SETTER(FailExecuteOf(const std::string &part), fail_execute = part)
PLAN_SETTER(ThrowFromExecuteOf(const std::string &part), throw_execute = part)
PLAN_SETTER(NullResultOf(const std::string &part), null_result = part)
PLAN_SETTER(NullEscapeOf(const std::string &part), null_escape = part)
PLAN_SETTER(FailFetchRowOf(const std::string &part), fail_fetch_row = part)
PLAN_SETTER(NullFieldOf(const std::string &column), null_field = column)
PLAN_SETTER(FailMkdir(int error), mkdir_error = error)
PLAN_SETTER(FailTouch(), fail_touch = true)
#undef PLAN_SETTER

size_t Calls(const std::string &function) {
  std::lock_guard<std::mutex> lock(PlanMutex());
  const auto found = Current().calls.find(function);
  return found == Current().calls.end() ? 0 : found->second;
}

std::vector<std::string> CallSequence() {
  std::lock_guard<std::mutex> lock(PlanMutex());
  return Current().sequence;
}

std::vector<std::string> ExecutedStatements() {
  std::lock_guard<std::mutex> lock(PlanMutex());
  return Current().statements;
}

std::string LastGeoIpOpenPath() {
  std::lock_guard<std::mutex> lock(PlanMutex());
  return Current().last_geoip_path;
}

}  // namespace testing_ground::faults

using namespace testing_ground::faults;

#define EXPORTED extern "C" __attribute__((visibility("default")))

EXPORTED DBConnection_tag *KEPADBConnect(const char *host, const char *user, const char *password,
                                         const char *path) {
  if (Count("KEPADBConnect").fail_connect) return nullptr;
  return REAL(KEPADBConnect)(host, user, password, path);
}

EXPORTED int KEPADBClose(DBConnection_tag *connection) {
  Count("KEPADBClose");
  return REAL(KEPADBClose)(connection);
}

EXPORTED char *KEPADBEscapeStringEX3(int database_type, const char *format_text, ...) {
  const Plan plan = Count("KEPADBEscapeStringEX3");
  if (format_text != nullptr && Contains(format_text, plan.null_escape)) return nullptr;
  // Forward the values: every statement of the plugin has at most five tokens.
  const char *values[5] = {};
  size_t tokens = 0;
  for (const char *p = format_text; p != nullptr && (p = std::strstr(p, "@KEPA:VAR")) != nullptr;
       p += 9) {
    ++tokens;
  }
  if (tokens > 5) std::abort();
  va_list args;
  va_start(args, format_text);
  for (size_t i = 0; i < tokens; ++i) values[i] = va_arg(args, const char *);
  va_end(args);
  return REAL(KEPADBEscapeStringEX3)(database_type, format_text, values[0], values[1], values[2],
                                     values[3], values[4]);
}

EXPORTED int KEPADBExecute(DBConnection_tag *connection, const char *sql, DBResult_tag **result) {
  const Plan plan = Count("KEPADBExecute");
  const std::string text = sql != nullptr ? sql : "";
  {
    std::lock_guard<std::mutex> lock(PlanMutex());
    Current().statements.push_back(text);
  }
  if (Contains(text, plan.fail_execute)) return -1;
  if (Contains(text, plan.throw_execute)) throw 7;
  const int status = REAL(KEPADBExecute)(connection, sql, result);
  if (status >= 0 && Contains(text, plan.null_result)) {
    REAL(KEPADBFreeResult)(*result);
    *result = nullptr;
  } else if (status >= 0) {
    std::lock_guard<std::mutex> lock(PlanMutex());
    Current().result_sql[*result] = text;
  }
  return status;
}

EXPORTED int KEPADBFetchRow(DBResult_tag *result, int *row) {
  const Plan plan = Count("KEPADBFetchRow");
  std::string sql;
  {
    std::lock_guard<std::mutex> lock(PlanMutex());
    sql = Current().result_sql[result];
  }
  if (Contains(sql, plan.fail_fetch_row)) return -1;
  return REAL(KEPADBFetchRow)(result, row);
}

EXPORTED const char *KEPADBFetchField(DBResult_tag *result, int row, const char *column) {
  const Plan plan = Count("KEPADBFetchField");
  if (column != nullptr && plan.null_field == column) return nullptr;
  return REAL(KEPADBFetchField)(result, row, column);
}

EXPORTED void KEPADBFreeResult(DBResult_tag *result) {
  Count("KEPADBFreeResult");
  {
    std::lock_guard<std::mutex> lock(PlanMutex());
    Current().result_sql.erase(result);
  }
  REAL(KEPADBFreeResult)(result);
}

EXPORTED int KEPAFSMkdirP(const char *path, const char *owner, int make_parents, int reserved1,
                          int reserved2, mode_t mode) {
  const Plan plan = Count("KEPAFSMkdirP");
  if (plan.mkdir_error != 0) {
    errno = plan.mkdir_error;
    return -1;
  }
  return REAL(KEPAFSMkdirP)(path, owner, make_parents, reserved1, reserved2, mode);
}

EXPORTED int TRUVCFileTouch(const char *path) {
  if (Count("TRUVCFileTouch").fail_touch) return -1;
  return REAL(TRUVCFileTouch)(path);
}

EXPORTED GeoIP *GeoIP_open(const char *filename, int flags) {
  Count("GeoIP_open");
  {
    std::lock_guard<std::mutex> lock(PlanMutex());
    Current().last_geoip_path = filename != nullptr ? filename : "";
  }
  return REAL(GeoIP_open)(filename, flags);
}

EXPORTED void GeoIP_delete(GeoIP *database) {
  Count("GeoIP_delete");
  REAL(GeoIP_delete)(database);
}

EXPORTED void GeoIPRecord_delete(GeoIPRecord *record) {
  Count("GeoIPRecord_delete");
  REAL(GeoIPRecord_delete)(record);
}

EXPORTED GeoIPRecord *GeoIP_record_by_name(GeoIP *database, const char *host) {
  Count("GeoIP_record_by_name");
  return REAL(GeoIP_record_by_name)(database, host);
}

EXPORTED GeoIPRecord *GeoIP_record_by_name_v6(GeoIP *database, const char *host) {
  Count("GeoIP_record_by_name_v6");
  return REAL(GeoIP_record_by_name_v6)(database, host);
}
