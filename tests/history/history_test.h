// The fixture of login-history's tests: the plugin's fixture (a fresh root, the real
// plugin of this executable) plus runs of login-history as a child process on the
// plugin's history file.
#pragma once

#include <pwd.h>

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "plugin_test.h"
#include "program_run.h"
#include "scratch_directory.h"

namespace history_test {

using replay_test::Lines;
using replay_test::ParseJson;
using replay_test::ProgramRun;
using testing_ground::Rows;
using namespace testing_ground;  // the plugin fixture's helpers: Paths, QueryHistory, ...

inline const std::string kProgram = LOGIN_HISTORY_PROGRAM;

inline long Now() { return static_cast<long>(std::time(nullptr)); }

class HistoryTest : public testing_ground::PluginTest {
 protected:
  // login-history with --file naming the plugin's history.
  ProgramRun History(std::vector<std::string> arguments, const std::string &input = "") {
    arguments.insert(arguments.begin(), {"--file", Paths().database});
    return Run(kProgram, arguments, input);
  }
  ProgramRun Run(const std::string &program, const std::vector<std::string> &arguments,
                 const std::string &input = "") {
    return replay_test::RunProgram(program, arguments, input, scratch_.Path());
  }
  // The plugin learns a login; the test fails when Analyze does.
  static void Login(const std::string &uid, const std::string &ip, const std::string &token,
                    long time) {
    ASSERT_TRUE(
        Analyze(testing_ground::MakeEvent({field::uid = uid, field::unixtime = std::to_string(time),
                                           field::ip = ip, field::token = token})));
  }
  // Both tables, to compare before and after a command.
  static Rows Everything() {
    Rows rows = Query(
        "SELECT 'login', id, uid, ip, country, token, last_timestamp FROM login ORDER BY id;");
    for (auto &row : FirstLoginRows()) rows.push_back(row);
    return rows;
  }

  replay_test::ScratchDirectory scratch_{HISTORY_SCRATCH_PARENT};
};

// The name of the account that has `uid` on this machine, or nothing: what login-history
// is to print beside it, which differs between machines.
inline std::optional<std::string> AccountName(long uid) {
  std::vector<char> buffer(1 << 16);
  passwd entry{};
  passwd *result = nullptr;
  if (getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &result) != 0 ||
      result == nullptr) {
    return std::nullopt;
  }
  return std::string(entry.pw_name);
}
// That name as a column shows it: "-" for none.
inline std::string NameCell(long uid) { return AccountName(uid).value_or("-"); }

inline bool Contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

}  // namespace history_test
