// login-watch --test-alert: one alert made up for the purpose, marked as a test in every
// channel, sent now through each channel the command line names, each delivery said.
// Nothing of the plugin runs, so the login history stays as it is, and neither the
// outbox nor the cursor is opened (a running watcher holds them).
#pragma once

#include <json/value.h>

#include <functional>
#include <string>

#include "command_line.h"
#include "outbox.h"

namespace login_watch {

// The test alert: the plugin's form, user "test-alert" from 192.0.2.1 (a documentation
// address) over SSH at `now` (seconds since the epoch), with "test": true.
OutboxAlert MakeTestAlert(int64_t now);

// Sends it to the journal (ALERT_TEST=1), standard output (--json), the hook
// (--on-alert) and sendmail (--mail-to, through command.sendmail); says one line per
// channel through `say` ("journal: delivered", "hook /path: not delivered: exited with
// status 1"; with no journald running, the journal is no channel, as for the watcher).
// Gives the exit status: 0 when every channel took it, else 1.
int SendTestAlert(const CommandLine &command, const std::function<void(const std::string &)> &say);

}  // namespace login_watch
