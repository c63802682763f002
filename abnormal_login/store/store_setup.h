// Preparing the login history for one call: data directory, database file, connection,
// schema, and the armed login recorder.
#pragma once

#include <optional>

#include "login_event.h"
#include "store/login_recorder.h"

struct DBConnection_tag;

namespace abnormal_login {

// Creates the data directory (0755) and the database file when missing, after checking
// that the directory, the file and its journal are the plugin's own (trusted_files.h;
// a check that fails is a failure of its step, line 224 or 229, with nothing written
// into the file), connects (the
// handle goes into `connection`, which the caller closes), makes sure both tables and
// the uid index exist, then arms `recorder` with a copy of `login` and a reference to
// `connection`. Each failing step writes its log line (lines 224, 229, 234, 393) and
// raises std::exception; the recorder is armed only when every step succeeded.
void SetUpStore(const LoginEvent &login, DBConnection_tag *&connection,
                std::optional<LoginRecorder> &recorder);

}  // namespace abnormal_login
