# The functions whose calls go through the fault plan of tests/support/faults.cpp, and the
# link options that send them there (the linker's --wrap). Both the plugin's tests and its
# fuzz target include this file, so that one list holds for both: every executable that
# holds faults.cpp, and every plugin library it loads, is linked with these options.
set(FAULT_INJECTED_FUNCTIONS
  KEPADBConnect KEPADBClose KEPADBEscapeStringEX3 KEPADBExecute KEPADBFetchRow
  KEPADBFetchField KEPADBFreeResult KEPAFSMkdirP TRUVCFileTouch
  GeoIP_open GeoIP_delete GeoIPRecord_delete GeoIP_record_by_name GeoIP_record_by_name_v6
  getpwnam_r)
list(TRANSFORM FAULT_INJECTED_FUNCTIONS PREPEND "LINKER:--wrap=" OUTPUT_VARIABLE FAULT_WRAP_OPTIONS)
