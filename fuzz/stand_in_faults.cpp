#include "stand_in_faults.h"

#include <sys/types.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "kepacore.h"
#include "kepadb.h"

namespace stand_in_faults {
namespace {

enum Failure : uint8_t {
  kNone = 0,
  kMkdir = 1,
  kTouch = 2,
  kConnect = 3,
  kExecute = 4,
  kNullResult = 5,
  kThrowFromExecute = 6,
  kEscape = 7,
  kFetchRow = 8,
  kFetchField = 9,
  kMkdirExists = 10,
};

Failure chosen = kNone;
unsigned failing_call = 0;  // which call of the chosen function fails
unsigned calls = 0;         // calls of the chosen function since the choice

// True when this call of a function that can fail in the ways `failures` is the chosen one.
bool FailsNow(std::initializer_list<Failure> failures) {
  for (Failure failure : failures) {
    if (failure == chosen) return calls++ == failing_call;
  }
  return false;
}

}  // namespace

void Choose(uint8_t selector) {
  const uint8_t failure = selector & 0x0f;
  chosen = failure <= kMkdirExists ? static_cast<Failure>(failure) : kNone;
  failing_call = selector >> 4;
  calls = 0;
}

}  // namespace stand_in_faults

using namespace stand_in_faults;

extern "C" {

int __real_KEPAFSMkdirP(const char *, const char *, int, int, int, mode_t);
int __real_TRUVCFileTouch(const char *);
DBConnection_tag *__real_KEPADBConnect(const char *, const char *, const char *, const char *);
int __real_KEPADBExecute(DBConnection_tag *, const char *, DBResult_tag **);
char *__real_KEPADBEscapeStringEX3(int, const char *, ...);
int __real_KEPADBFetchRow(DBResult_tag *, int *);
const char *__real_KEPADBFetchField(DBResult_tag *, int, const char *);

int __wrap_KEPAFSMkdirP(const char *path, const char *owner, int make_parents, int reserved1,
                        int reserved2, mode_t mode) {
  const Failure was = chosen;
  if (FailsNow({kMkdir, kMkdirExists})) {
    errno = was == kMkdir ? EACCES : EEXIST;
    return -1;
  }
  return __real_KEPAFSMkdirP(path, owner, make_parents, reserved1, reserved2, mode);
}

int __wrap_TRUVCFileTouch(const char *path) {
  if (FailsNow({kTouch})) return -1;
  return __real_TRUVCFileTouch(path);
}

DBConnection_tag *__wrap_KEPADBConnect(const char *host, const char *user, const char *password,
                                       const char *path) {
  if (FailsNow({kConnect})) return nullptr;
  return __real_KEPADBConnect(host, user, password, path);
}

int __wrap_KEPADBExecute(DBConnection_tag *connection, const char *sql, DBResult_tag **result) {
  const Failure was = chosen;
  if (!FailsNow({kExecute, kNullResult, kThrowFromExecute})) {
    return __real_KEPADBExecute(connection, sql, result);
  }
  if (was == kExecute) return -1;
  if (was == kThrowFromExecute) throw 7;
  const int status = __real_KEPADBExecute(connection, sql, result);
  if (status >= 0) {
    KEPADBFreeResult(*result);
    *result = nullptr;
  }
  return status;
}

char *__wrap_KEPADBEscapeStringEX3(int database_type, const char *format_text, ...) {
  if (FailsNow({kEscape})) return nullptr;
  // The plugin's statements have at most five tokens; the stand-in reads no value
  // beyond a template's tokens.
  const char *values[5] = {};
  size_t tokens = 0;
  for (const char *p = format_text; p != nullptr && (p = std::strstr(p, "@KEPA:VAR")) != nullptr;
       p += 9) {
    ++tokens;
  }
  if (tokens > 5) std::abort();  // a statement this wrapper cannot forward
  va_list args;
  va_start(args, format_text);
  for (size_t i = 0; i < tokens; ++i) values[i] = va_arg(args, const char *);
  va_end(args);
  return __real_KEPADBEscapeStringEX3(database_type, format_text, values[0], values[1], values[2],
                                      values[3], values[4]);
}

int __wrap_KEPADBFetchRow(DBResult_tag *result, int *row) {
  if (FailsNow({kFetchRow})) return -1;
  return __real_KEPADBFetchRow(result, row);
}

const char *__wrap_KEPADBFetchField(DBResult_tag *result, int row, const char *column) {
  if (FailsNow({kFetchField})) return nullptr;
  return __real_KEPADBFetchField(result, row, column);
}

}  // extern "C"
