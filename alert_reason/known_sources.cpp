#include "known_sources.h"

#include <cstdlib>
#include <sstream>

#include "history_format/statement_texts.h"
#include "store/login_history.h"
#include "store/statement_templates.h"

namespace alert_reason {
namespace {

using abnormal_login::Call;
using abnormal_login::MessageId;
using abnormal_login::StatementTemplate;

// The counts of the user's rows up to a row id, as one text "addresses keys tokens": a
// key is a token that IsSshKeyFingerprint takes ("SHA256:...", or "MD5:" and 47
// hexadecimal digits and colons), a token any other non-empty one. Values: uid, row id.
constexpr char kCountsText[] =
    "SELECT count(DISTINCT ip) || ' ' || count(DISTINCT CASE WHEN is_key THEN token END) || "
    "' ' || count(DISTINCT CASE WHEN token <> '' AND NOT is_key THEN token END) AS counts "
    "FROM (SELECT ip, token, (substr(token, 1, 7) = 'SHA256:' OR (substr(token, 1, 4) = "
    "'MD5:' AND length(token) = 51 AND ltrim(substr(token, 5), '0123456789abcdefABCDEF:') = "
    "'')) AS is_key FROM login WHERE uid = '@KEPA:VAR' AND id <= '@KEPA:VAR');";
// The user's countries up to a row id, one a line, in byte order. Values: uid, row id.
constexpr char kCountriesText[] =
    "SELECT group_concat(country, char(10)) AS countries FROM (SELECT DISTINCT country FROM "
    "login WHERE uid = '@KEPA:VAR' AND id <= '@KEPA:VAR' AND country <> '' ORDER BY "
    "country);";
// The largest row id (0: no row). Values: none.
constexpr char kLastRowText[] = "SELECT coalesce(max(id), 0) AS last FROM login;";
// "1" when a row of the user up to a row id has the address, else "0". Values: uid, ip,
// row id.
constexpr char kAddressText[] =
    "SELECT count(*) AS found FROM (SELECT 1 FROM login WHERE uid = '@KEPA:VAR' AND ip = "
    "'@KEPA:VAR' AND id <= '@KEPA:VAR' limit 1);";

// The country of a source's row. Values: uid, ip, token.
constexpr char kSourceCountryText[] =
    "SELECT country FROM login WHERE uid = '@KEPA:VAR' AND ip = '@KEPA:VAR' AND token = "
    "'@KEPA:VAR' limit 1;";

constexpr StatementTemplate<2> kCounts{kCountsText};
constexpr StatementTemplate<3> kSourceCountry{kSourceCountryText};
constexpr StatementTemplate<2> kCountries{kCountriesText};
constexpr StatementTemplate<0> kLastRow{kLastRowText};
constexpr StatementTemplate<3> kAddress{kAddressText};
constexpr StatementTemplate<1> kReadFirstLogin{abnormal_login::kReadFirstLoginText};

}  // namespace

std::string ReadSourceCountry(const abnormal_login::StatementRunner &runner,
                              const abnormal_login::LoginEvent &login);

KnownSources ReadKnownSources(const abnormal_login::StatementRunner &runner,
                              const abnormal_login::LoginEvent &login) {
  KnownSources known;
  known.uid = login.uid;
  known.ip = login.ip;
  known.token = login.token;
  known.first_login = runner.first_field(runner.connection, Call(kReadFirstLogin, login.uid),
                                         "timestamp", MessageId::kFetchFirstLogin);
  if (!login.token.empty()) {
    const abnormal_login::FoundRow source = abnormal_login::KnowsSource(runner, login);
    known.source_found = source.found;
    known.source_row = source.id;
    known.source_ip = source.ip;
  }
  // (a row without a country reads as no row: its country is read again after the
  // analysis, which gives the same empty text)
  known.own_country = ReadSourceCountry(runner, login);
  known.own_row = !known.own_country.empty();
  const std::string last_row =
      runner.first_field(runner.connection, Call(kLastRow), "last", MessageId::kFetchFirstLogin);
  known.last_row = std::strtoll(last_row.c_str(), nullptr, 10);
  return known;
}

void CountKnownSources(const abnormal_login::StatementRunner &runner, KnownSources &known) {
  const std::string last_row = std::to_string(known.last_row);
  known.address_known =
      runner.first_field(runner.connection, Call(kAddress, known.uid, known.ip, last_row), "found",
                         MessageId::kFetchFirstLogin) == "1";
  std::istringstream counts(runner.first_field(runner.connection,
                                               Call(kCounts, known.uid, last_row), "counts",
                                               MessageId::kFetchFirstLogin));
  known.addresses = known.keys = known.tokens = 0;
  counts >> known.addresses >> known.keys >> known.tokens;
  const std::string countries =
      runner.first_field(runner.connection, Call(kCountries, known.uid, last_row), "countries",
                         MessageId::kFetchFirstLogin);
  known.countries.clear();
  size_t begin = 0;
  while (begin < countries.size()) {
    size_t end = countries.find('\n', begin);
    if (end == std::string::npos) end = countries.size();
    known.countries.push_back(countries.substr(begin, end - begin));
    begin = end + 1;
  }
  known.counted = true;
}

std::string ReadSourceCountry(const abnormal_login::StatementRunner &runner,
                              const abnormal_login::LoginEvent &login) {
  return runner.first_field(
      runner.connection,
      Call(kSourceCountry, login.uid, login.ip, abnormal_login::Secret(login.token)), "country",
      MessageId::kFetchFirstLogin);
}

}  // namespace alert_reason
