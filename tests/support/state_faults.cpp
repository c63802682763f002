#include "state_faults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <vector>

#include "state_calls.h"

extern "C" {
int __real_StateOpenAt(int directory, const char *name, int flags, mode_t mode);
int __real_StateMkdirAt(int directory, const char *name, mode_t mode);
ssize_t __real_StateWrite(int fd, const void *data, size_t size);
int __real_StateTruncate(int fd, off_t size);
int __real_StateSync(int fd);
int __real_StateDataSync(int fd);
int __real_StateRenameAt(int directory, const char *from, const char *to);
int __real_StateUnlinkAt(int directory, const char *name, int flags);
}

namespace testing_ground::state_faults {
namespace {

struct Plan {
  Call call;
  bool leave_out;  // else fail with `error`
  int error;
  std::string path_part;
  size_t at_call;
  size_t matching_calls{};
};

struct State {
  std::vector<Plan> plans;
  std::map<Call, size_t> calls;
  std::function<void(const Operation &)> observer;
};

std::mutex &Mutex() {
  static std::mutex mutex;
  return mutex;
}

State &Current() {
  static State state;
  return state;
}

// The path of the open descriptor, as the kernel gives it.
std::string PathOf(int fd) {
  char path[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = readlink(link.c_str(), path, sizeof path);
  return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

std::string PathAt(int directory, const char *name) {
  if (name[0] == '/') return name;
  if (directory != AT_FDCWD) return PathOf(directory) + "/" + name;
  char cwd[4096];
  return std::string(getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".") + "/" + name;
}

bool IsDirectory(int fd) {
  struct stat status {};
  return fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
}

// What the plan says of this call: 0 make it, 1 leave it out, -1 fail it (errno set).
int Decide(Call call, const std::string &path) {
  const std::lock_guard<std::mutex> lock(Mutex());
  ++Current().calls[call];
  for (Plan &plan : Current().plans) {
    if (plan.call != call || path.find(plan.path_part) == std::string::npos) continue;
    const size_t index = plan.matching_calls++;
    if (plan.at_call != kEveryCall && plan.at_call != index) continue;
    if (plan.leave_out) return 1;
    errno = plan.error;
    return -1;
  }
  return 0;
}

void Tell(const Operation &operation) {
  std::function<void(const Operation &)> observer;
  {
    const std::lock_guard<std::mutex> lock(Mutex());
    observer = Current().observer;
  }
  if (!observer) return;
  const int saved = errno;
  observer(operation);
  errno = saved;
}

void Arm(Plan plan) {
  const std::lock_guard<std::mutex> lock(Mutex());
  Current().plans.push_back(std::move(plan));
}

}  // namespace

void Reset() {
  const std::lock_guard<std::mutex> lock(Mutex());
  Current() = State();
}

void Fail(Call call, int error, const std::string &path_part, size_t at_call) {
  Arm({call, false, error, path_part, at_call});
}

void LeaveOut(Call call, const std::string &path_part, size_t at_call) {
  Arm({call, true, 0, path_part, at_call});
}

void Observe(std::function<void(const Operation &)> observer) {
  const std::lock_guard<std::mutex> lock(Mutex());
  Current().observer = std::move(observer);
}

size_t Calls(Call call) {
  const std::lock_guard<std::mutex> lock(Mutex());
  const auto found = Current().calls.find(call);
  return found != Current().calls.end() ? found->second : 0;
}

}  // namespace testing_ground::state_faults

using testing_ground::state_faults::Call;
using testing_ground::state_faults::Decide;
using testing_ground::state_faults::Operation;
using testing_ground::state_faults::PathAt;
using testing_ground::state_faults::PathOf;
using testing_ground::state_faults::Tell;

extern "C" {

int __wrap_StateOpenAt(int directory, const char *name, int flags, mode_t mode) {
  const std::string path = PathAt(directory, name);
  const int decided = Decide(Call::kOpen, path);
  if (decided > 0) errno = EIO;  // an open left out opens nothing: it fails
  if (decided != 0) return -1;
  struct stat before {};
  const bool existed = fstatat(directory, name, &before, AT_SYMLINK_NOFOLLOW) == 0;
  const int fd = __real_StateOpenAt(directory, name, flags, mode);
  if (fd >= 0) {
    Operation operation{Call::kOpen, PathOf(fd)};
    operation.directory = testing_ground::state_faults::IsDirectory(fd);
    operation.created = !existed;
    Tell(operation);
  }
  return fd;
}

int __wrap_StateMkdirAt(int directory, const char *name, mode_t mode) {
  const std::string path = PathAt(directory, name);
  const int decided = Decide(Call::kMkdir, path);
  if (decided != 0) return decided < 0 ? -1 : 0;
  const int made = __real_StateMkdirAt(directory, name, mode);
  if (made == 0) {
    Operation operation{Call::kMkdir, path};
    operation.directory = operation.created = true;
    Tell(operation);
  }
  return made;
}

ssize_t __wrap_StateWrite(int fd, const void *data, size_t size) {
  const std::string path = PathOf(fd);
  const int decided = Decide(Call::kWrite, path);
  if (decided != 0) return decided < 0 ? -1 : static_cast<ssize_t>(size);
  struct stat status {};
  const int flags = fcntl(fd, F_GETFL);
  const int64_t offset = flags >= 0 && (flags & O_APPEND) != 0 && fstat(fd, &status) == 0
                             ? status.st_size
                             : lseek(fd, 0, SEEK_CUR);
  const ssize_t put = __real_StateWrite(fd, data, size);
  if (put > 0) {
    Operation operation{Call::kWrite, path};
    operation.offset = offset;
    operation.data.assign(static_cast<const char *>(data), static_cast<size_t>(put));
    Tell(operation);
  }
  return put;
}

int __wrap_StateTruncate(int fd, off_t size) {
  const std::string path = PathOf(fd);
  const int decided = Decide(Call::kTruncate, path);
  if (decided != 0) return decided < 0 ? -1 : 0;
  const int done = __real_StateTruncate(fd, size);
  if (done == 0) {
    Operation operation{Call::kTruncate, path};
    operation.offset = size;
    Tell(operation);
  }
  return done;
}

int __wrap_StateSync(int fd) {
  const std::string path = PathOf(fd);
  const int decided = Decide(Call::kSync, path);
  if (decided != 0) return decided < 0 ? -1 : 0;
  const int done = __real_StateSync(fd);
  if (done == 0) {
    Operation operation{Call::kSync, path};
    operation.directory = testing_ground::state_faults::IsDirectory(fd);
    Tell(operation);
  }
  return done;
}

int __wrap_StateDataSync(int fd) {
  const std::string path = PathOf(fd);
  const int decided = Decide(Call::kDataSync, path);
  if (decided != 0) return decided < 0 ? -1 : 0;
  const int done = __real_StateDataSync(fd);
  if (done == 0) Tell(Operation{Call::kDataSync, path});
  return done;
}

int __wrap_StateRenameAt(int directory, const char *from, const char *to) {
  const std::string path = PathAt(directory, from);
  const int decided = Decide(Call::kRename, path);
  if (decided != 0) return decided < 0 ? -1 : 0;
  const int done = __real_StateRenameAt(directory, from, to);
  if (done == 0) {
    Operation operation{Call::kRename, path};
    operation.to = PathAt(directory, to);
    Tell(operation);
  }
  return done;
}

int __wrap_StateUnlinkAt(int directory, const char *name, int flags) {
  const std::string path = PathAt(directory, name);
  const int decided = Decide(Call::kUnlink, path);
  if (decided != 0) return decided < 0 ? -1 : 0;
  const int done = __real_StateUnlinkAt(directory, name, flags);
  if (done == 0) Tell(Operation{Call::kUnlink, path});
  return done;
}

}  // extern "C"
