// The packages' settings files, /etc/default/abnormal-login and
// /etc/default/abnormal-login-watch, read as data and never run, in one way for every
// program and script that needs them (the maintainer scripts, the watcher's generator
// and wrapper, the units' commands).
//
// A file is lines of these forms, and nothing else:
//   an empty line or one of blanks;          # a comment (after optional blanks)
//   NAME=VALUE  or  export NAME=VALUE        (optional blanks before, none around '=',
//                                            optional blanks and a # comment after)
// VALUE is empty, a word of letters, digits and _ . / : , = + @ % -, or the same text in
// 'single quotes' (any character but ' and control characters) or "double quotes" (any
// but " \ $ ` and control characters): the forms that sh, systemd and this reader read
// alike. NAME must be one of the file's settings (kPluginSettings, kWatchSettings), set
// once; the settings that name a user, a group, a count of days, a yes/no, a mail address
// or the digest's off/weekly have their values checked here too, and a weekly digest
// (LOGIN_WATCH_DIGEST) needs the address it is mailed to (LOGIN_WATCH_MAIL_TO).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace read_settings {

// What one file gives: the settings it sets, in the file's order, and every line it
// refuses, each "FILE:LINE: NAME: why" (or "FILE:LINE: why" where no name could be read).
struct SettingsFile {
  std::vector<std::pair<std::string, std::string>> values;
  std::vector<std::string> problems;
  std::vector<std::string> known;  // the names this file may set
};

// The settings of each file, told apart by the file's name.
extern const std::vector<std::string> kPluginSettings;  // abnormal-login
extern const std::vector<std::string> kWatchSettings;   // abnormal-login-watch

// Reads `text`, the contents of the file `path` (whose base name, abnormal-login or
// abnormal-login-watch, says which settings it holds). Raises nothing but std::bad_alloc.
SettingsFile ParseSettings(const std::string &path, const std::string &text);

// Reads the file at `path`: missing, it sets nothing; a file that is no regular file, that
// cannot be read, or over 64 KiB is one problem. Never waits on a FIFO.
SettingsFile ReadSettingsFile(const std::string &path);

// `text` in single quotes for sh: 'it'\''s'.
std::string ShellQuoted(const std::string &text);

}  // namespace read_settings
