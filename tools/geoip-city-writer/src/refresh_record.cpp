#include "refresh_record.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "atomic_file.h"
#include "conversion_error.h"

namespace geoip_city_writer {

namespace {

constexpr const char *kHeader =
    "# The GeoIP City databases geoip-city-refresh wrote: device inode size mtime path\n";

std::string DirectoryOf(const std::string &path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string LineOf(const RecordedFile &file) {
  return std::to_string(file.device) + " " + std::to_string(file.inode) + " " +
         std::to_string(file.size) + " " + std::to_string(file.mtime) + " " + file.path + "\n";
}

}  // namespace

std::optional<RecordedFile> CurrentFile(const std::string &path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  RecordedFile file;
  file.device = static_cast<std::uint64_t>(info.st_dev);
  file.inode = static_cast<std::uint64_t>(info.st_ino);
  file.size = static_cast<std::int64_t>(info.st_size);
  file.mtime = static_cast<std::int64_t>(info.st_mtime);
  file.path = path;
  return file;
}

std::vector<RecordedFile> ReadRefreshRecord(const std::string &record_path) {
  std::vector<RecordedFile> entries;
  std::ifstream in(record_path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    RecordedFile file;
    if (!(fields >> file.device >> file.inode >> file.size >> file.mtime)) continue;
    fields.get();  // the one blank before the path, which may hold blanks itself
    std::getline(fields, file.path);
    if (!file.path.empty() && file.path[0] == '/') entries.push_back(file);
  }
  return entries;
}

bool IsRecordedFile(const std::string &path, const std::vector<RecordedFile> &entries) {
  const auto now = CurrentFile(path);
  return now && std::find(entries.begin(), entries.end(), *now) != entries.end();
}

void UpdateRefreshRecord(const std::string &record_path, const std::vector<std::string> &written) {
  std::string text = kHeader;
  for (const std::string &path : written) {
    if (const auto file = CurrentFile(path)) text += LineOf(*file);
  }
  for (const RecordedFile &entry : ReadRefreshRecord(record_path)) {
    if (std::find(written.begin(), written.end(), entry.path) != written.end()) continue;
    if (IsRecordedFile(entry.path, {entry})) text += LineOf(entry);
  }
  const std::string directory = DirectoryOf(record_path);
  if (mkdir(directory.c_str(), 0755) != 0 && errno != EEXIST) {
    throw ConversionError(
        directory + ": cannot make the directory of the refresh's record: " + std::strerror(errno));
  }
  AtomicFile file(record_path);
  file.Write(reinterpret_cast<const unsigned char *>(text.data()), text.size());
  file.Commit();
}

}  // namespace geoip_city_writer
