// A file that appears at its path complete or not at all.
//
// The bytes go to a temporary file in the target's directory (so the final rename stays
// on one file system); commit() flushes it to disk, renames it over the target and syncs
// the directory. A reader of the target path sees the old file or the new one, never a
// part. Until commit() succeeds the owner removes the temporary file when destroyed, so a
// failed conversion leaves neither a half file nor a stray temp file behind.
#pragma once

#include <cstddef>
#include <string>

namespace geoip_city_writer {

class AtomicFile {
public:
    // Creates the temporary file "<path>.tmp-XXXXXX". Raises ConversionError (with the
    // system's reason) when that is not possible.
    explicit AtomicFile(std::string path);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Appends bytes. Raises ConversionError on a write error.
    void write(const unsigned char* data, std::size_t size);

    // Gives the file mode 0644, syncs it, and renames it to the target path.
    // Raises ConversionError on failure (the temporary file is then removed by the destructor).
    void commit();

    const std::string& temp_path() const noexcept { return temp_path_; }

private:
    std::string path_;
    std::string temp_path_;
    int fd_ = -1;
    bool committed_ = false;
};

}  // namespace geoip_city_writer
