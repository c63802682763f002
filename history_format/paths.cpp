#include "history_format/paths.h"

#include <array>
#include <cstddef>

#ifndef ABNORMAL_LOGIN_ROOT
#error "ABNORMAL_LOGIN_ROOT names the paths' root; history_format_paths() defines it"
#endif

namespace abnormal_login {
namespace {

// `path` under the root, made when this file is compiled.
template <size_t P>
constexpr std::array<char, sizeof ABNORMAL_LOGIN_ROOT + P - 1> Rooted(const char (&path)[P]) {
  constexpr char kRoot[] = ABNORMAL_LOGIN_ROOT;
  std::array<char, sizeof kRoot + P - 1> rooted{};
  size_t next = 0;
  for (size_t i = 0; i + 1 < sizeof kRoot; ++i) rooted[next++] = kRoot[i];
  for (size_t i = 0; i < P; ++i) rooted[next++] = path[i];
  return rooted;
}

constexpr auto kDataDirectory = Rooted(kDataDirectoryUnderRoot);
constexpr auto kDatabase = Rooted(kDatabaseUnderRoot);
constexpr auto kJournal = Rooted(kJournalUnderRoot);
constexpr auto kWal = Rooted(kWalUnderRoot);
constexpr auto kWalIndex = Rooted(kWalIndexUnderRoot);
constexpr auto kGeoIpV4 = Rooted(kGeoIpV4UnderRoot);
constexpr auto kGeoIpV6 = Rooted(kGeoIpV6UnderRoot);

}  // namespace

extern const char *const kDataDirectoryPath = kDataDirectory.data();
extern const char *const kDatabasePath = kDatabase.data();
extern const char *const kJournalPath = kJournal.data();
extern const char *const kWalPath = kWal.data();
extern const char *const kWalIndexPath = kWalIndex.data();
extern const char *const kGeoIpV4Path = kGeoIpV4.data();
extern const char *const kGeoIpV6Path = kGeoIpV6.data();

}  // namespace abnormal_login
