#include "journal_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "journal_files.h"

namespace login_watch {
namespace {

std::string ErrorText(int negative_errno) { return std::strerror(-negative_errno); }

void Check(int status, const std::string &what) {
  if (status < 0) throw JournalError("cannot " + what + ": " + ErrorText(status));
}

// Sets `value` to field `name` of the current entry, or empty when the entry has none;
// the string's room is reused from one entry to the next.
void Field(sd_journal *journal, const char *name, std::string &value) {
  const void *data = nullptr;
  size_t length = 0;
  const int status = sd_journal_get_data(journal, name, &data, &length);
  const size_t prefix = std::strlen(name) + 1;  // "NAME="
  if (status == -ENOENT || status == -E2BIG || status == -EBADMSG ||
      (status >= 0 && length < prefix)) {
    value.clear();
    return;
  }
  if (status < 0) Check(status, std::string("read the journal field ") + name);
  value.assign(static_cast<const char *>(data) + prefix, length - prefix);
}

void AddMatch(sd_journal *journal, const std::string &match) {
  Check(sd_journal_add_match(journal, match.data(), match.size()), "filter the journal");
}

// (unit AND _UID=uid) OR SYSLOG_IDENTIFIER=identifier for each of the source's
// identifiers, ORed with what was added before. For a source trusted as a system user,
// whose uid is looked up only when one of its logins comes: (unit AND _COMM=process),
// or the unit alone when the row names no process; JudgeEntry checks the uid.
void AddSource(sd_journal *journal, const SourceChoice &choice) {
  AddMatch(journal, "_SYSTEMD_UNIT=" + choice.unit);
  const std::string &account = choice.trusted_account;
  if (!account.empty() && account.find_first_not_of("0123456789") == std::string::npos) {
    AddMatch(journal, "_UID=" + account);
  } else if (*choice.source->comm != '\0') {
    AddMatch(journal, std::string("_COMM=") + choice.source->comm);
  }
  Check(sd_journal_add_disjunction(journal), "filter the journal");
  for (const char *identifier : choice.source->identifiers) {
    AddMatch(journal, std::string("SYSLOG_IDENTIFIER=") + identifier);
    Check(sd_journal_add_disjunction(journal), "filter the journal");
  }
}

}  // namespace

uint64_t CursorRealtime(const std::string &cursor) {
  const size_t field = cursor.find(";t=");
  if (field == std::string::npos) return 0;
  const std::string hex = cursor.substr(field + 3, cursor.find(';', field + 3) - field - 3);
  char *end = nullptr;
  const unsigned long long value = std::strtoull(hex.c_str(), &end, 16);
  return end != nullptr && *end == '\0' && !hex.empty() ? value : 0;
}

JournalReader::JournalReader(const std::string &directory, const SourceSettings &settings)
    : unreadable_files_(directory.empty() ? std::vector<std::string>()
                                          : UnreadableJournalFiles(directory)) {
  const int status = directory.empty() ? sd_journal_open(&journal_, SD_JOURNAL_LOCAL_ONLY)
                                       : sd_journal_open_directory(&journal_, directory.c_str(), 0);
  if (status < 0) {
    journal_ = nullptr;
    throw JournalError("cannot open the journal" +
                       (directory.empty() ? std::string() : " in " + directory) + ": " +
                       ErrorText(status));
  }
  if (directory.empty() && sd_journal_has_persistent_files(journal_) <= 0 &&
      sd_journal_has_runtime_files(journal_) <= 0) {
    sd_journal_close(journal_);
    journal_ = nullptr;
    throw JournalError(
        "the system journal has no file this user may read (is it a member of the "
        "systemd-journal group?)");
  }
  // Two sources of one daemon (Dovecot's imap and pop3) would add the same terms: each is
  // added once, as the journal would only test it twice for every entry.
  std::vector<std::string> added;
  for (const SourceChoice &choice : settings.sources) {
    if (choice.on) {
      std::string terms = choice.unit + '\n' + choice.trusted_account + '\n' + choice.source->comm;
      for (const char *identifier : choice.source->identifiers)
        terms += std::string("\n") + identifier;
      if (std::find(added.begin(), added.end(), terms) == added.end()) {
        AddSource(journal_, choice);
        added.push_back(std::move(terms));
      }
    }
    if (*choice.source->comm != '\0') comm_units_.push_back(choice.unit);
  }
}

JournalReader::~JournalReader() {
  if (journal_ != nullptr) sd_journal_close(journal_);
}

void JournalReader::StartAtOldest() { Check(sd_journal_seek_head(journal_), "seek the journal"); }

bool JournalReader::StartAtNewest() {
  Check(sd_journal_seek_tail(journal_), "seek the journal");
  // Onto the newest entry, so that Next() gives the one after it.
  const int moved = sd_journal_previous(journal_);
  Check(moved, "seek the journal");
  return moved > 0;
}

ResumePoint JournalReader::Resume(const std::string &cursor) {
  ResumePoint point;
  point.saved_usec = CursorRealtime(cursor);
  uint64_t newest = 0;
  if (sd_journal_get_cutoff_realtime_usec(journal_, &point.oldest_usec, &newest) <= 0) {
    point.oldest_usec = 0;
  }
  const int sought = sd_journal_seek_cursor(journal_, cursor.c_str());
  if (sought >= 0) {
    // The seek lands on the saved entry when the journal holds it, or on the next one.
    const int moved = sd_journal_next(journal_);
    Check(moved, "read the journal");
    if (moved > 0 && sd_journal_test_cursor(journal_, cursor.c_str()) > 0) return point;
    // Not the saved entry, but the journal still reaches back to its time (the entry no
    // longer matches, with other sources chosen): go on from its place.
    if (point.saved_usec != 0 && point.saved_usec >= point.oldest_usec) {
      Check(sd_journal_seek_cursor(journal_, cursor.c_str()), "seek the journal");
      return point;
    }
  }
  point.found = false;
  // libsystemd parses the text first: EINVAL when it is no cursor (no "s=", "b=", "t="...).
  point.not_a_cursor = sought == -EINVAL;
  StartAtOldest();
  return point;
}

std::optional<JournalEntry> JournalReader::Next() {
  JournalEntry entry;
  if (!Next(entry)) return std::nullopt;
  return entry;
}

bool JournalReader::Next(JournalEntry &entry) {
  const int moved = sd_journal_next(journal_);
  Check(moved, "read the journal");
  if (moved == 0) return false;
  Field(journal_, "MESSAGE", entry.message);
  Field(journal_, "_UID", entry.uid);
  Field(journal_, "_SYSTEMD_UNIT", entry.unit);
  Field(journal_, "SYSLOG_IDENTIFIER", entry.syslog_identifier);
  // _COMM only where the trust rule looks at it: a field that an entry lacks costs a walk
  // of all the entry's fields.
  if (std::find(comm_units_.begin(), comm_units_.end(), entry.unit) != comm_units_.end()) {
    Field(journal_, "_COMM", entry.comm);
  } else {
    entry.comm.clear();
  }
  Check(sd_journal_get_realtime_usec(journal_, &entry.realtime_usec), "read the journal");
  return true;
}

std::string JournalReader::Cursor() {
  char *cursor = nullptr;
  Check(sd_journal_get_cursor(journal_, &cursor), "read the journal's position");
  const std::unique_ptr<char, decltype(&std::free)> owner(cursor, &std::free);
  return std::string(cursor);
}

void JournalReader::Wait(std::chrono::milliseconds timeout) {
  const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
  const int status = sd_journal_wait(journal_, static_cast<uint64_t>(usec));
  if (status != -EINTR) Check(status, "wait for the journal");  // a signal ends the wait
}

}  // namespace login_watch
