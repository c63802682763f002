// The file that -o names, resolved and checked before anything is read or written.
//
// A symbolic link is followed to the file it finally names (which is then replaced in its
// own directory, so the link stays and points at the new file), but only a link that
// belongs to the user running the writer or to the owner of the directory holding it (the
// rule of the kernel's protected_symlinks): another user's link is refused. Only a regular file or
// a name that does not exist yet may be replaced: a device node, a FIFO, a socket or a directory is
// refused, so `-o /dev/null` cannot destroy the machine's /dev/null.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

namespace geoip_city_writer {

struct OutputTarget {
  std::string path;     // the file to replace: the name given, or the end of its chain of links
  bool exists = false;  // whether `path` exists (it is then a regular file)
  struct stat info {};  // of the existing file: owner, mode, device and inode
};

// Takes the output name. Follows symbolic links (at most 40, relative ones from the link's
// directory) to the file they name, even when that file does not exist yet. Gives the
// target. Raises ConversionError when a link on the way belongs neither to the effective
// user nor to the owner of its directory, when the target exists and is not a regular
// file, when the links loop, or when the target's state cannot be read. Changes nothing.
OutputTarget ResolveOutputTarget(const std::string &path);

// Takes the input names ("-" is standard input) and the target. Raises ConversionError
// naming the first input that is the target file itself (same device and inode), so a
// conversion cannot overwrite what it reads.
void RefuseInputAsOutput(const std::vector<std::string> &inputs, const OutputTarget &target);

}  // namespace geoip_city_writer
