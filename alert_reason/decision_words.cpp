/*
 * Turns a login decision into a short English text and a fixed name, with helper texts for tokens,
 * UTC times and spans of seconds. DescribeDecision picks the text by the decision's kind; an alert
 * goes through AlertWords, which appends what KnownWords makes of the history's counts once these
 * were taken. Tokens reach a text through ShownToken, so only SSH key fingerprints appear whole.
 * The functions keep no state and read neither the clock nor the history: times come from the
 * login and the decision.
 */
#include "decision_words.h"

#include <time.h>

#include "history_format/learning_window.h"
#include "token_mask.h"

namespace alert_reason {
namespace {

using abnormal_login::DecisionKind;

// The countries an alert names; more are counted.
constexpr size_t kCountriesNamed = 8;

std::string Counted(unsigned long long n, const char *one, const char *many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "2 keys, 3 addresses, DE, FR", or "nothing".
std::string KnownWords(const KnownSources &known) {
  std::string words;
  const auto add = [&words](const std::string &part) {
    if (!words.empty()) words += ", ";
    words += part;
  };
  // Zero counts are left out, so a user with two addresses and nothing else reads "2 addresses".
  if (known.keys > 0) add(Counted(known.keys, "key", "keys"));
  if (known.tokens > 0) add(Counted(known.tokens, "token", "tokens"));
  if (known.addresses > 0) add(Counted(known.addresses, "address", "addresses"));
  for (size_t i = 0; i < known.countries.size() && i < kCountriesNamed; ++i) {
    add(known.countries[i]);
  }
  // With 10 countries the first 8 are named and "2 more countries" follows; with 9 it is "1 more
  // country".
  if (known.countries.size() > kCountriesNamed) {
    add(Counted(known.countries.size() - kCountriesNamed, "more country", "more countries"));
  }
  return words.empty() ? "nothing" : words;
}

// "key SHA256:..." or "token tk-9...[15]".
std::string TokenWords(const std::string &token) {
  return std::string(IsSshKeyFingerprint(token) ? "key " : "token ") + ShownToken(token);
}

std::string AlertWords(const abnormal_login::LoginEvent &login, const KnownSources *known) {
  std::string words;
  if (!login.token.empty()) {
    // Reported only when neither the token nor the address was known.
    words = "new " + TokenWords(login.token) + " from a new address";
  } else {
    words = "new country " + login.country_code;
    // address_known stays false until CountKnownSources has run, so without the check of counted
    // an unread history would read as "from a new address".
    if (known != nullptr && known->counted) {
      words += known->address_known ? " from a known address" : " from a new address";
    }
  }
  if (known != nullptr && known->counted) words += "; known: " + KnownWords(*known);
  return words;
}

}  // namespace

bool IsSshKeyFingerprint(const std::string &token) {
  if (token.rfind("SHA256:", 0) == 0) return true;
  // 4 + 48 - 1 = 51 characters, as the last pair has no colon after it. The SQL in
  // known_sources.cpp tests for the same 51, so the two must change together.
  constexpr size_t kMd5Length = 4 + 16 * 3 - 1;  // "MD5:" and 16 pairs between colons
  return token.rfind("MD5:", 0) == 0 && token.size() == kMd5Length &&
         token.find_first_not_of("0123456789abcdefABCDEF:", 4) == std::string::npos;
}

std::string ShownToken(const std::string &token) {
  return IsSshKeyFingerprint(token) ? token : login_history::MaskToken(token);
}

namespace {

// `value` as `width` decimal digits, zeros first, at `out`.
char *Digits(char *out, unsigned value, int width) {
  // Fills from the right, so 7 with width 2 gives "07". Digits beyond the width are dropped, and
  // no terminating zero is written; the caller goes on at the returned pointer.
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + width;
}

// The first second of the year 10000: below it every year has four digits.
constexpr uint64_t kYear10000 = 253402300800;

}  // namespace

std::string UtcSecondsText(uint64_t seconds) {
  if (seconds < kYear10000) {
    // The civil date of the day (the proleptic Gregorian calendar, counted in eras of
    // 400 years from 0000-03-01), as gmtime gives it, without its lock and strftime.
    const uint64_t day_seconds = seconds % 86400;
    // 719468 is the number of days from 0000-03-01 to 1970-01-01. For 2027-01-10 this gives 20828
    // + 719468 = 740296, which is era 5 and day 9811 of it.
    const int64_t days = static_cast<int64_t>(seconds / 86400) + 719468;
    const int64_t era = days / 146097;
    const unsigned day_of_era = static_cast<unsigned>(days - era * 146097);
    // Takes out the leap days passed so far, so that the division by 365 is exact: (9811 - 6) /
    // 365 = 26. The last term keeps the final day of the era, 146096, in year 399 instead of a
    // year 400.
    const unsigned year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    // Counted from 1 March, so that a leap day is the last day of its year and shifts no other
    // date. In the example: 9811 - (9490 + 6 - 0) = 315.
    const unsigned day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // From March on, month lengths repeat in groups of five months with 153 days, which lets
    // integer division find the month: (5 * 315 + 2) / 153 = 10, January. The day is then 315 -
    // 306 + 1 = 10.
    const unsigned month_index = (5 * day_of_year + 2) / 153;  // 0: March
    const unsigned day = day_of_year - (153 * month_index + 2) / 5 + 1;
    const unsigned month = month_index < 10 ? month_index + 3 : month_index - 9;
    // January and February close a year that began in March, so they belong to the next civil
    // year: 26 + 5 * 400 + 1 = 2027.
    const unsigned year =
        static_cast<unsigned>(static_cast<int64_t>(year_of_era) + era * 400) + (month <= 2 ? 1 : 0);
    char text[32];
    char *out = Digits(text, year, 4);
    *out++ = '-';
    out = Digits(out, month, 2);
    *out++ = '-';
    out = Digits(out, day, 2);
    *out++ = ' ';
    out = Digits(out, static_cast<unsigned>(day_seconds / 3600), 2);
    *out++ = ':';
    out = Digits(out, static_cast<unsigned>(day_seconds % 3600 / 60), 2);
    *out++ = ':';
    out = Digits(out, static_cast<unsigned>(day_seconds % 60), 2);
    return std::string(text, out) + " UTC";
  }
  // Only years of five or more digits come here, which the fixed four-digit field above could not
  // hold.
  const time_t time = static_cast<time_t>(seconds);
  struct tm parts {};
  char text[64];
  // gmtime_r fails when the year does not fit its int, and strftime gives 0 when the text does not
  // fit the buffer; the bare number is then shown.
  if (gmtime_r(&time, &parts) == nullptr ||
      strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts) == 0) {
    return std::to_string(seconds) + " s after the epoch";
  }
  return text;
}

std::string SpanWords(uint64_t seconds) {
  constexpr uint64_t kMinute = 60, kHour = 3600, kDay = 86400;
  // Units are cut off, not rounded: 119 s reads "1 min". At most two units are shown, and a second
  // one that is zero is dropped: 11520 s is "3 h 12 min", 7200 s is "2 h".
  if (seconds < kMinute) return std::to_string(seconds) + " s";
  if (seconds < kHour) return std::to_string(seconds / kMinute) + " min";
  if (seconds < kDay) {
    const uint64_t minutes = seconds % kHour / kMinute;
    return std::to_string(seconds / kHour) + " h" +
           (minutes > 0 ? " " + std::to_string(minutes) + " min" : std::string());
  }
  // From one day on the minutes are dropped: 190800 s is 2 * 86400 + 5 * 3600, "2 days 5 h".
  const uint64_t hours = seconds % kDay / kHour;
  return Counted(seconds / kDay, "day", "days") +
         (hours > 0 ? " " + std::to_string(hours) + " h" : std::string());
}

std::string LateText(uint64_t seconds) {
  return (seconds > 0 ? "late by " + SpanWords(seconds) : std::string("late")) +
         ": the login predates the watcher's start";
}

const char *DecisionName(DecisionKind kind) {
  // No default case, so that a compiler can warn when a new kind is not listed; a value outside
  // the list gets "unknown" below.
  switch (kind) {
    case DecisionKind::kInvalid: return "invalid";
    case DecisionKind::kLocal: return "local";
    case DecisionKind::kFirstLogin: return "first_login";
    case DecisionKind::kLearning: return "learning";
    case DecisionKind::kRelay: return "relay";
    case DecisionKind::kKnownByAddress: return "known_by_address";
    case DecisionKind::kKnownByToken: return "known_by_token";
    case DecisionKind::kKnownSource: return "known_source";
    case DecisionKind::kKnownByCountry: return "known_by_country";
    case DecisionKind::kNoTokenNoCountry: return "no_token_no_country";
    case DecisionKind::kAlert: return "alert";
  }
  return "unknown";
}

std::string DescribeDecision(const abnormal_login::Decision &decision,
                             const abnormal_login::LoginEvent &login, const KnownSources *known) {
  switch (decision.kind) {
    case DecisionKind::kInvalid: return "invalid event: the plugin's intake refuses it";
    case DecisionKind::kLocal: return "local address " + login.ip;
    // A first login opens the window, so its end is the login's time plus the whole length. A
    // later login in the window has only seconds_left to add.
    case DecisionKind::kFirstLogin:
      return "first login: learning window until " +
             UtcSecondsText(login.time + abnormal_login::kLearningWindowSeconds);
    case DecisionKind::kLearning:
      return "learning window until " + UtcSecondsText(login.time + decision.seconds_left);
    case DecisionKind::kRelay: return "through the relay service";
    case DecisionKind::kKnownByAddress: return "known address " + login.ip;
    case DecisionKind::kKnownByToken: return "known " + TokenWords(login.token);
    // Used when the decision does not say which of the two was known, hence the "or".
    case DecisionKind::kKnownSource:
      return "known address " + login.ip + " or " + TokenWords(login.token);
    case DecisionKind::kKnownByCountry: return "known country " + login.country_code;
    case DecisionKind::kNoTokenNoCountry: return "neither a token nor a country";
    case DecisionKind::kAlert: return AlertWords(login, known);
  }
  return kReasonUnavailable;
}

}  // namespace alert_reason
