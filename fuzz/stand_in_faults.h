// Failures of the stand-in calls, chosen by the fuzz input, so that the store's failure
// paths are fuzzed along with the events. The analyze fuzzer is linked with the linker's
// --wrap for each function below: the plugin's calls reach __wrap_<name>, which fails the
// chosen call and forwards every other one to the stand-in (__real_<name>).
#pragma once

#include <cstdint>

namespace stand_in_faults {

// What one selector byte chooses. Its low four bits give the failure:
//   0 none, 1 KEPAFSMkdirP gives -1 with errno EACCES, 2 TRUVCFileTouch gives -1,
//   3 KEPADBConnect gives null, 4 KEPADBExecute gives -1 without running,
//   5 KEPADBExecute runs but gives 0 and a null result, 6 KEPADBExecute throws the int 7,
//   7 KEPADBEscapeStringEX3 gives null, 8 KEPADBFetchRow gives -1,
//   9 KEPADBFetchField gives null, 10 KEPAFSMkdirP gives -1 with errno EEXIST
//   (which the plugin takes as success), 11 to 15 none;
// its high four bits which call of that function fails, counted from 0 from this choice
// on. Every other call runs as it would.
void Choose(uint8_t selector);

}  // namespace stand_in_faults
