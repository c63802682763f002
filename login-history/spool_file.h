// An unlinked temporary file that holds output on disk rather than in memory: the output
// of a command that must let go of the history before it writes to standard output (a
// slow reader must not keep the plugin waiting), and the rows of aligned columns until
// their widths are known. Memory stays the same however much it holds.
#pragma once

#include <cstdio>

namespace login_history {

class SpoolFile {
 public:
  // Makes the file in $TMPDIR, or /tmp, with mode 0600 and no name (O_TMPFILE; where the
  // file system has none, a named file that is removed at once). Raises HistoryError when
  // it cannot be made.
  SpoolFile();
  ~SpoolFile();
  SpoolFile(const SpoolFile &) = delete;
  SpoolFile &operator=(const SpoolFile &) = delete;

  // The stream to write to (and, after Rewind, to read from); owned by the spool.
  std::FILE *stream() const { return stream_; }
  // Flushes what was written and goes back to the start. Raises HistoryError when what
  // was written did not reach the file (a full disk).
  void Rewind();
  // Writes everything it holds to `out`, from the start. Raises HistoryError as Rewind.
  void CopyTo(std::FILE *out);

 private:
  std::FILE *stream_ = nullptr;
};

}  // namespace login_history
