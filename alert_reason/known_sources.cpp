#include "known_sources.h"

#include <sstream>

#include "history_format/statement_texts.h"
#include "store/login_history.h"
#include "store/statement_templates.h"

namespace alert_reason {
namespace {

using abnormal_login::Call;
using abnormal_login::MessageId;
using abnormal_login::StatementTemplate;

// The counts of the user's rows, as one text "addresses keys tokens". Values: uid.
constexpr char kCountsText[] =
    "SELECT count(DISTINCT ip) || ' ' || count(DISTINCT CASE WHEN substr(token, 1, 7) = "
    "'SHA256:' THEN token END) || ' ' || count(DISTINCT CASE WHEN token <> '' AND "
    "substr(token, 1, 7) <> 'SHA256:' THEN token END) AS counts FROM login WHERE uid = "
    "'@KEPA:VAR';";
// The user's countries, one a line, in byte order. Values: uid.
constexpr char kCountriesText[] =
    "SELECT group_concat(country, char(10)) AS countries FROM (SELECT DISTINCT country FROM "
    "login WHERE uid = '@KEPA:VAR' AND country <> '' ORDER BY country);";
// "1" when a row of the user has the address, else "0". Values: uid, ip.
constexpr char kAddressText[] =
    "SELECT count(*) AS found FROM (SELECT 1 FROM login WHERE uid = '@KEPA:VAR' AND ip = "
    "'@KEPA:VAR' limit 1);";

constexpr StatementTemplate<1> kCounts{kCountsText};
constexpr StatementTemplate<1> kCountries{kCountriesText};
constexpr StatementTemplate<2> kAddress{kAddressText};
constexpr StatementTemplate<1> kReadFirstLogin{abnormal_login::kReadFirstLoginText};

}  // namespace

KnownSources ReadKnownSources(const abnormal_login::StatementRunner &runner,
                              const abnormal_login::LoginEvent &login) {
  KnownSources known;
  known.uid = login.uid;
  known.ip = login.ip;
  known.token = login.token;
  known.first_login = runner.first_field(runner.connection, Call(kReadFirstLogin, login.uid),
                                         "timestamp", MessageId::kFetchFirstLogin);
  if (!login.token.empty()) known.source_found = abnormal_login::KnowsSource(runner, login).found;
  known.address_known = runner.first_field(runner.connection, Call(kAddress, login.uid, login.ip),
                                           "found", MessageId::kFetchFirstLogin) == "1";
  std::istringstream counts(runner.first_field(runner.connection, Call(kCounts, login.uid),
                                               "counts", MessageId::kFetchFirstLogin));
  counts >> known.addresses >> known.keys >> known.tokens;
  const std::string countries = runner.first_field(runner.connection, Call(kCountries, login.uid),
                                                   "countries", MessageId::kFetchFirstLogin);
  size_t begin = 0;
  while (begin < countries.size()) {
    size_t end = countries.find('\n', begin);
    if (end == std::string::npos) end = countries.size();
    known.countries.push_back(countries.substr(begin, end - begin));
    begin = end + 1;
  }
  return known;
}

}  // namespace alert_reason
