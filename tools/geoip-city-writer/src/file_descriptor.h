// An owned file descriptor, for the readers that open their input themselves.
#pragma once

#include <unistd.h>

namespace geoip_city_writer {

// Takes a descriptor (or -1) and closes it when destroyed; not copyable.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor &) = delete;
  FileDescriptor &operator=(const FileDescriptor &) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace geoip_city_writer
