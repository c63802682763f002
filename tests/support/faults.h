// Fault injection and call counting for the appliance stand-ins and libGeoIP.
//
// The test executable defines the stand-in functions (and the libGeoIP functions the
// plugin calls) itself and exports them, so the plugin binds to these definitions. Each
// one counts its call and forwards to the real function (found with dlsym(RTLD_NEXT)),
// unless the current plan asks it to fail. Plans and counters are process-wide; set a plan
// before the calls it should affect and Reset() between tests.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace testing_ground::faults {

// Forget every plan and zero every counter.
void Reset();

// KEPADBConnect gives null (and opens nothing).
void FailConnect();
// KEPADBExecute gives -1, without running, for a statement containing `sql_part`.
void FailExecuteOf(const std::string &sql_part);
// KEPADBExecute throws the int 7, an exception of no standard type, for a statement
// containing `sql_part` (as a misbehaving appliance library might).
void ThrowFromExecuteOf(const std::string &sql_part);
// KEPADBExecute runs a statement containing `sql_part` but gives 0 and a null result.
void NullResultOf(const std::string &sql_part);
// KEPADBEscapeStringEX3 gives null for a template containing `template_part`.
void NullEscapeOf(const std::string &template_part);
// KEPADBFetchRow gives -1 for the next fetch on a result of a statement containing
// `sql_part`.
void FailFetchRowOf(const std::string &sql_part);
// KEPADBFetchField gives null for column `column`.
void NullFieldOf(const std::string &column);
// KEPAFSMkdirP gives -1 with errno `error`.
void FailMkdir(int error);
// TRUVCFileTouch gives -1.
void FailTouch();

// How many times the plugin called the named function since Reset(): one of
// "KEPADBConnect", "KEPADBClose", "KEPADBExecute", "KEPADBEscapeStringEX3",
// "KEPADBFreeResult", "KEPAFSMkdirP", "TRUVCFileTouch", "GeoIP_open", "GeoIP_delete",
// "GeoIPRecord_delete", "GeoIP_record_by_name", "GeoIP_record_by_name_v6".
size_t Calls(const std::string &function);

// The names of the functions called since Reset(), in call order.
std::vector<std::string> CallSequence();

// The SQL texts given to KEPADBExecute since Reset(), in call order.
std::vector<std::string> ExecutedStatements();

// The path of the last GeoIP_open call.
std::string LastGeoIpOpenPath();

}  // namespace testing_ground::faults
