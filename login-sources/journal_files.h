// The journal files of a directory that sd-journal passes over: sd_journal_open_directory
// skips a file it cannot open (one cut short, whose header promises more than the file
// holds, or one that is no journal file at all) without saying so; these are named here.
#pragma once

#include <string>
#include <vector>

namespace login_watch {

// Takes a journal directory; gives one line for each journal file in it that
// sd_journal_open_directory leaves out: the files named "*.journal" or "*.journal~" in the
// directory and in its machine-ID subdirectories (as sd-journal looks for them), each
// opened alone with sd_journal_open_files; a line names the file and why ("is cut short:
// ..." or the error). An empty list when all can be read or the directory cannot be
// listed (its open fails on its own). Raises nothing but std::bad_alloc.
std::vector<std::string> UnreadableJournalFiles(const std::string &directory);

}  // namespace login_watch
