#include "faults.h"

#include <GeoIP.h>
#include <GeoIPCity.h>
#include <pwd.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kepacore.h"
#include "kepadb.h"

namespace testing_ground::faults {
namespace {

// One way a function can be made to fail, and how many of its matching calls went by.
struct Failure {
  bool armed = false;
  std::string part;  // the text a call must contain (or be, if `whole`); empty: every call
  bool whole = false;
  size_t at_call = kEveryCall;
  size_t matching_calls = 0;
};

struct Plan {
  Failure connect;
  Failure execute;
  Failure throw_execute;
  Failure null_result;
  Failure null_escape;
  Failure fetch_row;
  Failure null_field;
  Failure mkdir;
  int mkdir_error = 0;
  Failure touch;
  Failure account_lookup;
  int account_lookup_error = 0;
};

// The plan and what the calls left behind.
struct State {
  Plan plan;
  // Kept cheap, since every call of the fuzz target passes here: looked up without making a
  // string, and the sequence holds the names' literals.
  std::map<std::string, size_t, std::less<>> calls;
  std::vector<const char *> sequence;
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

void Arm(Failure Plan::*failure, const std::string &part, size_t at_call, bool whole = false) {
  std::lock_guard<std::mutex> lock(PlanMutex());
  Current().plan.*failure = Failure{true, part, whole, at_call, 0};
}

// Counts a call of `function`.
void Count(const char *function) {
  std::lock_guard<std::mutex> lock(PlanMutex());
  auto &calls = Current().calls;
  const auto found = calls.find(function);
  if (found != calls.end()) {
    ++found->second;
  } else {
    calls.emplace(function, 1);
  }
  Current().sequence.push_back(function);
}

// True when `failure` falls on this call, whose text (statement, template, column) is
// `text`.
bool FallsOn(Failure Plan::*failure, const char *text) {
  std::lock_guard<std::mutex> lock(PlanMutex());
  Failure &planned = Current().plan.*failure;
  if (!planned.armed) return false;
  if (!planned.part.empty()) {
    if (text == nullptr) return false;
    if (planned.whole ? planned.part != text : std::strstr(text, planned.part.c_str()) == nullptr) {
      return false;
    }
  }
  const size_t call = planned.matching_calls++;
  return planned.at_call == kEveryCall || planned.at_call == call;
}

}  // namespace

void Reset() {
  std::lock_guard<std::mutex> lock(PlanMutex());
  Current() = State();
}

void FailConnect(size_t at_call) { Arm(&Plan::connect, "", at_call); }
void FailExecuteOf(const std::string &part, size_t at_call) { Arm(&Plan::execute, part, at_call); }
void ThrowFromExecuteOf(const std::string &part, size_t at_call) {
  Arm(&Plan::throw_execute, part, at_call);
}
void NullResultOf(const std::string &part, size_t at_call) {
  Arm(&Plan::null_result, part, at_call);
}
void NullEscapeOf(const std::string &part, size_t at_call) {
  Arm(&Plan::null_escape, part, at_call);
}
void FailFetchRowOf(const std::string &part, size_t at_call) {
  Arm(&Plan::fetch_row, part, at_call);
}
void NullFieldOf(const std::string &column, size_t at_call) {
  Arm(&Plan::null_field, column, at_call, true);
}
void FailMkdir(int error, size_t at_call) {
  Arm(&Plan::mkdir, "", at_call);
  std::lock_guard<std::mutex> lock(PlanMutex());
  Current().plan.mkdir_error = error;
}
void FailTouch(size_t at_call) { Arm(&Plan::touch, "", at_call); }
void FailAccountLookup(int error, const std::string &user, size_t at_call) {
  Arm(&Plan::account_lookup, user, at_call, true);
  std::lock_guard<std::mutex> lock(PlanMutex());
  Current().plan.account_lookup_error = error;
}

size_t Calls(const std::string &function) {
  std::lock_guard<std::mutex> lock(PlanMutex());
  const auto found = Current().calls.find(function);
  return found == Current().calls.end() ? 0 : found->second;
}

std::vector<std::string> CallSequence() {
  std::lock_guard<std::mutex> lock(PlanMutex());
  return std::vector<std::string>(Current().sequence.begin(), Current().sequence.end());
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

// The functions the linker's --wrap sends the calls to, and the real ones they forward to.
// Exported, so that a plugin loaded as a shared library binds to them.
#define EXPORTED __attribute__((visibility("default")))

extern "C" {

DBConnection_tag *__real_KEPADBConnect(const char *, const char *, const char *, const char *);
int __real_KEPADBClose(DBConnection_tag *);
char *__real_KEPADBEscapeStringEX3(int, const char *, ...);
int __real_KEPADBExecute(DBConnection_tag *, const char *, DBResult_tag **);
int __real_KEPADBFetchRow(DBResult_tag *, int *);
const char *__real_KEPADBFetchField(DBResult_tag *, int, const char *);
void __real_KEPADBFreeResult(DBResult_tag *);
int __real_KEPAFSMkdirP(const char *, const char *, int, int, int, mode_t);
int __real_TRUVCFileTouch(const char *);
GeoIP *__real_GeoIP_open(const char *, int);
void __real_GeoIP_delete(GeoIP *);
void __real_GeoIPRecord_delete(GeoIPRecord *);
GeoIPRecord *__real_GeoIP_record_by_name(GeoIP *, const char *);
GeoIPRecord *__real_GeoIP_record_by_name_v6(GeoIP *, const char *);
int __real_getpwnam_r(const char *, passwd *, char *, size_t, passwd **);

EXPORTED DBConnection_tag *__wrap_KEPADBConnect(const char *host, const char *user,
                                                const char *password, const char *path) {
  Count("KEPADBConnect");
  if (FallsOn(&Plan::connect, nullptr)) return nullptr;
  return __real_KEPADBConnect(host, user, password, path);
}

EXPORTED int __wrap_KEPADBClose(DBConnection_tag *connection) {
  Count("KEPADBClose");
  return __real_KEPADBClose(connection);
}

EXPORTED char *__wrap_KEPADBEscapeStringEX3(int database_type, const char *format_text, ...) {
  Count("KEPADBEscapeStringEX3");
  if (FallsOn(&Plan::null_escape, format_text)) return nullptr;
  // Forward the values: every statement of the plugin has at most five tokens, and the
  // stand-in reads no value beyond a template's tokens.
  const char *values[5] = {};
  size_t tokens = 0;
  for (const char *p = format_text; p != nullptr && (p = std::strstr(p, "@KEPA:VAR")) != nullptr;
       p += 9) {
    ++tokens;
  }
  if (tokens > 5) std::abort();  // a statement this function cannot forward
  va_list args;
  va_start(args, format_text);
  for (size_t i = 0; i < tokens; ++i) values[i] = va_arg(args, const char *);
  va_end(args);
  return __real_KEPADBEscapeStringEX3(database_type, format_text, values[0], values[1], values[2],
                                      values[3], values[4]);
}

EXPORTED int __wrap_KEPADBExecute(DBConnection_tag *connection, const char *sql,
                                  DBResult_tag **result) {
  Count("KEPADBExecute");
  const std::string text = sql != nullptr ? sql : "";
  {
    std::lock_guard<std::mutex> lock(PlanMutex());
    Current().statements.push_back(text);
  }
  if (FallsOn(&Plan::execute, text.c_str())) return -1;
  if (FallsOn(&Plan::throw_execute, text.c_str())) throw 7;
  const bool null_result = FallsOn(&Plan::null_result, text.c_str());
  const int status = __real_KEPADBExecute(connection, sql, result);
  if (status >= 0 && null_result) {
    __real_KEPADBFreeResult(*result);
    *result = nullptr;
  } else if (status >= 0) {
    std::lock_guard<std::mutex> lock(PlanMutex());
    Current().result_sql[*result] = text;
  }
  return status;
}

EXPORTED int __wrap_KEPADBFetchRow(DBResult_tag *result, int *row) {
  Count("KEPADBFetchRow");
  std::string sql;
  {
    std::lock_guard<std::mutex> lock(PlanMutex());
    const auto found = Current().result_sql.find(result);
    if (found != Current().result_sql.end()) sql = found->second;
  }
  if (FallsOn(&Plan::fetch_row, sql.c_str())) return -1;
  return __real_KEPADBFetchRow(result, row);
}

EXPORTED const char *__wrap_KEPADBFetchField(DBResult_tag *result, int row, const char *column) {
  Count("KEPADBFetchField");
  if (FallsOn(&Plan::null_field, column)) return nullptr;
  return __real_KEPADBFetchField(result, row, column);
}

EXPORTED void __wrap_KEPADBFreeResult(DBResult_tag *result) {
  Count("KEPADBFreeResult");
  {
    std::lock_guard<std::mutex> lock(PlanMutex());
    Current().result_sql.erase(result);
  }
  __real_KEPADBFreeResult(result);
}

EXPORTED int __wrap_KEPAFSMkdirP(const char *path, const char *owner, int make_parents,
                                 int reserved1, int reserved2, mode_t mode) {
  Count("KEPAFSMkdirP");
  if (FallsOn(&Plan::mkdir, path)) {
    std::lock_guard<std::mutex> lock(PlanMutex());
    errno = Current().plan.mkdir_error;
    return -1;
  }
  return __real_KEPAFSMkdirP(path, owner, make_parents, reserved1, reserved2, mode);
}

EXPORTED int __wrap_TRUVCFileTouch(const char *path) {
  Count("TRUVCFileTouch");
  if (FallsOn(&Plan::touch, path)) return -1;
  return __real_TRUVCFileTouch(path);
}

EXPORTED GeoIP *__wrap_GeoIP_open(const char *filename, int flags) {
  Count("GeoIP_open");
  {
    std::lock_guard<std::mutex> lock(PlanMutex());
    Current().last_geoip_path = filename != nullptr ? filename : "";
  }
  return __real_GeoIP_open(filename, flags);
}

EXPORTED void __wrap_GeoIP_delete(GeoIP *database) {
  Count("GeoIP_delete");
  __real_GeoIP_delete(database);
}

EXPORTED void __wrap_GeoIPRecord_delete(GeoIPRecord *record) {
  Count("GeoIPRecord_delete");
  __real_GeoIPRecord_delete(record);
}

EXPORTED GeoIPRecord *__wrap_GeoIP_record_by_name(GeoIP *database, const char *host) {
  Count("GeoIP_record_by_name");
  return __real_GeoIP_record_by_name(database, host);
}

EXPORTED GeoIPRecord *__wrap_GeoIP_record_by_name_v6(GeoIP *database, const char *host) {
  Count("GeoIP_record_by_name_v6");
  return __real_GeoIP_record_by_name_v6(database, host);
}

EXPORTED int __wrap_getpwnam_r(const char *name, passwd *entry, char *buffer, size_t size,
                               passwd **found) {
  Count("getpwnam_r");
  if (FallsOn(&Plan::account_lookup, name)) {
    std::lock_guard<std::mutex> lock(PlanMutex());
    *found = nullptr;
    return Current().plan.account_lookup_error;
  }
  return __real_getpwnam_r(name, entry, buffer, size, found);
}

}  // extern "C"
