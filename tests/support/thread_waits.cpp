#include "thread_waits.h"

#include <sys/syscall.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace testing_ground {
namespace {

std::string TaskFile(pid_t pid, pid_t tid, const char *name) {
  return "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/" + name;
}

constexpr long kWaitCalls[] = {
#ifdef SYS_nanosleep
    SYS_nanosleep,
#endif
#ifdef SYS_poll
    SYS_poll,
#endif
#ifdef SYS_select
    SYS_select,
#endif
#ifdef SYS_epoll_wait
    SYS_epoll_wait,
#endif
    SYS_clock_nanosleep,
    SYS_ppoll,
    SYS_pselect6,
    SYS_epoll_pwait,
};

}  // namespace

std::optional<BlockedCall> BlockedIn(pid_t pid, pid_t tid) {
  // "<number> <argument 1> ... <argument 6> <stack> <pc>", or "running", or "-1 ..." for a
  // thread blocked outside a system call (a zombie gives nothing).
  std::ifstream file(TaskFile(pid, tid, "syscall"));
  std::string number_text, first_text;
  if (!(file >> number_text >> first_text)) return std::nullopt;
  BlockedCall call;
  std::istringstream number(number_text), first(first_text);
  if (!(number >> call.number) || call.number < 0) return std::nullopt;
  first >> std::hex >> call.first_argument;
  return call;
}

bool SleepsInAWait(pid_t pid, pid_t tid) {
  const std::optional<BlockedCall> call = BlockedIn(pid, tid);
  if (!call) return false;
  for (const long wait : kWaitCalls) {
    if (call->number == wait) return true;
  }
  return false;
}

long SwitchesOf(pid_t pid, pid_t tid) {
  std::ifstream file(TaskFile(pid, tid, "status"));
  long switches = 0;
  bool found = false;
  for (std::string line; std::getline(file, line);) {
    std::istringstream fields(line);
    std::string name;
    long count = 0;
    if (fields >> name >> count &&
        (name == "voluntary_ctxt_switches:" || name == "nonvoluntary_ctxt_switches:")) {
      switches += count;
      found = true;
    }
  }
  return found ? switches : -1;
}

bool HasEnded(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(file, text)) return true;
  // "<pid> (<name>) <state> ...": the name may hold blanks and parentheses.
  const size_t name_end = text.rfind(')');
  return name_end == std::string::npos || name_end + 2 >= text.size() ||
         text[name_end + 2] == 'Z' || text[name_end + 2] == 'X';
}

bool WaitUntil(const std::function<bool()> &condition, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace testing_ground
