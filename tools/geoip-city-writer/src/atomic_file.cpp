#include "atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "conversion_error.hpp"

namespace geoip_city_writer {

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, int error) {
    throw ConversionError(path + ": " + what + ": " + std::strerror(error));
}

std::string directory_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)) {
    std::string pattern = path_ + ".tmp-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = mkstemp(name.data());
    if (fd_ < 0) fail("cannot create a temporary file next to it", path_, errno);
    temp_path_ = name.data();
}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0) close(fd_);
    if (!committed_) unlink(temp_path_.c_str());
}

void AtomicFile::write(const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd_, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            fail("write error", temp_path_, errno);
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

void AtomicFile::commit() {
    if (fchmod(fd_, 0644) != 0) fail("cannot set the file mode", temp_path_, errno);
    if (fsync(fd_) != 0) fail("cannot sync", temp_path_, errno);
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) fail("cannot close", temp_path_, errno);
    if (std::rename(temp_path_.c_str(), path_.c_str()) != 0) fail("cannot rename the temporary file to it", path_, errno);
    committed_ = true;
    // Make the rename itself durable; the new file is in place already, so a failure here
    // is not reported.
    const int dir = open(directory_of(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
}

}  // namespace geoip_city_writer
