// Fault injection and call counting for the appliance stand-ins, libGeoIP and the passwd
// lookup of login-watch (getpwnam_r), shared by the tests and the plugin's fuzz target.
//
// The seam is the linker's --wrap (faults.cmake lists the functions): the plugin under
// test and the executable that holds this file are both linked with it, so that every
// call of a listed function reaches __wrap_<name> here, which counts the call and forwards
// it to the real function (__real_<name>) unless the current plan asks it to fail. This
// works alike for a test executable that loads the plugin as a shared library (it exports
// the __wrap_ functions, which the plugin binds to) and for the fuzz target, which links
// the plugin and the stand-ins statically into one binary.
//
// Plans and counters are process-wide; set a plan before the calls it should affect and
// Reset() between tests (or fuzz inputs). Each failure below falls on every matching call,
// or with `at_call` only on that one matching call, counted from 0 from when it was set.
// An empty `sql_part`, `template_part` or `column` matches every call.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace testing_ground::faults {

// The `at_call` that makes a failure fall on every matching call.
inline constexpr size_t kEveryCall = static_cast<size_t>(-1);

// Forget every plan and zero every counter.
void Reset();

// KEPADBConnect gives null (and opens nothing).
void FailConnect(size_t at_call = kEveryCall);
// KEPADBExecute gives -1, without running, for a statement containing `sql_part`.
void FailExecuteOf(const std::string &sql_part, size_t at_call = kEveryCall);
// KEPADBExecute throws the int 7, an exception of no standard type, for a statement
// containing `sql_part` (as a misbehaving appliance library might).
void ThrowFromExecuteOf(const std::string &sql_part, size_t at_call = kEveryCall);
// KEPADBExecute runs a statement containing `sql_part` but gives 0 and a null result.
void NullResultOf(const std::string &sql_part, size_t at_call = kEveryCall);
// KEPADBEscapeStringEX3 gives null for a template containing `template_part`.
void NullEscapeOf(const std::string &template_part, size_t at_call = kEveryCall);
// KEPADBFetchRow gives -1 for a fetch on a result of a statement containing `sql_part`.
void FailFetchRowOf(const std::string &sql_part, size_t at_call = kEveryCall);
// KEPADBFetchField gives null for the column named `column`.
void NullFieldOf(const std::string &column, size_t at_call = kEveryCall);
// KEPAFSMkdirP gives -1 with errno `error`.
void FailMkdir(int error, size_t at_call = kEveryCall);
// TRUVCFileTouch gives -1.
void FailTouch(size_t at_call = kEveryCall);
// getpwnam_r gives the error `error` (EIO: the passwd database cannot be asked) for the
// name `user` (every name when empty), without asking.
void FailAccountLookup(int error, const std::string &user = "", size_t at_call = kEveryCall);

// How many times the plugin called the named function since Reset(): one of
// "KEPADBConnect", "KEPADBClose", "KEPADBExecute", "KEPADBEscapeStringEX3",
// "KEPADBFetchRow", "KEPADBFetchField", "KEPADBFreeResult", "KEPAFSMkdirP",
// "TRUVCFileTouch", "GeoIP_open", "GeoIP_delete", "GeoIPRecord_delete",
// "GeoIP_record_by_name", "GeoIP_record_by_name_v6", "getpwnam_r".
size_t Calls(const std::string &function);

// The names of the functions called since Reset(), in call order.
std::vector<std::string> CallSequence();

// The SQL texts given to KEPADBExecute since Reset(), in call order.
std::vector<std::string> ExecutedStatements();

// The path of the last GeoIP_open call.
std::string LastGeoIpOpenPath();

}  // namespace testing_ground::faults
