#include "reason_check.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include "abnormal_login.h"
#include "decimal_time.h"
#include "decision_words.h"
#include "geo/local_address.h"
#include "history_format/statement_texts.h"
#include "read_only_history.h"

namespace alert_reason {
namespace {

using abnormal_login::FoundRow;
using abnormal_login::StatementCall;

// A runner that answers the detection rules' two queries from what was read before, and
// only for the login that was asked about; anything else raises, and the reason is then
// unavailable.
struct KnownAnswers {
  const KnownSources &known;
  // The country question's answer when the countries were not counted (a login that was
  // not reported); none: from the countries counted.
  std::optional<bool> country_known = std::nullopt;

  static std::string Value(const StatementCall &call, size_t index) {
    return index < call.value_count ? std::string(call.values[index].text) : std::string();
  }
  static std::string FirstField(void *, const StatementCall &, const char *,
                                abnormal_login::MessageId) {
    throw std::logic_error("not a question of the rules");
  }
  static FoundRow FindRow(void *connection, const StatementCall &call) {
    const KnownSources &known = static_cast<KnownAnswers *>(connection)->known;
    FoundRow row;
    if (call.format_text == abnormal_login::kKnownSourceQueryText) {
      // Values: uid, ip, uid, token: the login that was asked about, or no answer.
      if (Value(call, 0) != known.uid || Value(call, 1) != known.ip ||
          Value(call, 2) != known.uid || Value(call, 3) != known.token || known.token.empty()) {
        throw std::logic_error("another login");
      }
      row.found = known.source_found;
      row.id = known.source_row;
      row.ip = known.source_ip;
      return row;
    }
    if (call.format_text == abnormal_login::kKnownCountryQueryText) {
      // Values: uid, country: the history's countries of the user, compared as the
      // query's text comparison does, byte for byte.
      if (Value(call, 0) != known.uid) throw std::logic_error("another user");
      const auto *answers = static_cast<KnownAnswers *>(connection);
      if (answers->country_known) {
        row.found = *answers->country_known;
        return row;
      }
      if (!known.counted) throw std::logic_error("countries not counted");
      row.found =
          std::binary_search(known.countries.begin(), known.countries.end(), Value(call, 1));
      return row;
    }
    throw std::logic_error("not a question of the rules");
  }
  static void Execute(void *, const StatementCall &) {
    throw std::logic_error("not a question of the rules");
  }
};

// The text of the alert's argument `name`, empty when absent.
std::string Arg(const Json::Value &alert, const char *name) {
  const Json::Value &args = alert["args"];
  if (!args.isObject() || !args.isMember(name) || !args[name].isString()) return std::string();
  return args[name].asString();
}

}  // namespace

namespace {

// Runs `read` in one read transaction, so that every answer is of one state of the file;
// ends the transaction on every way out, so that no lock is held once this returns.
template <typename Read>
void InReadTransaction(ReadOnlyHistory &history, const std::string &path, const Read &read) {
  history.Exec("BEGIN;");
  try {
    read(history.Runner());
    history.Exec("COMMIT;");
  } catch (const std::exception &error) {
    try {
      history.Exec("ROLLBACK;");
    } catch (const ReadError &) {
    }
    if (dynamic_cast<const ReadError *>(&error) != nullptr) throw;
    throw ReadError(path + ": " + error.what());
  }
}

}  // namespace

HistoryReader::HistoryReader(std::string history_path) : path_(std::move(history_path)) {}

HistoryReader::~HistoryReader() = default;

std::optional<KnownSources> HistoryReader::Read(const Json::Value &event) {
  abnormal_login::LoginEvent login;
  if (abnormal_login::CheckLoginEvent(event, login) != abnormal_login::IntakeCheck::kPassed) {
    return std::nullopt;
  }
  return Read(login);
}

KnownSources HistoryReader::Read(const abnormal_login::LoginEvent &login) {
  if (history_ != nullptr && !history_->StillAtItsName()) history_.reset();
  if (history_ == nullptr) history_ = std::make_unique<ReadOnlyHistory>(path_);
  KnownSources known;
  try {
    InReadTransaction(*history_, path_, [&](const abnormal_login::StatementRunner &runner) {
      known = ReadKnownSources(runner, login);
    });
  } catch (const ReadError &) {
    history_.reset();  // opened afresh for the next login
    throw;
  }
  return known;
}

void HistoryReader::Count(KnownSources &known) {
  if (history_ == nullptr || !history_->StillAtItsName()) {
    history_.reset();
    throw ReadError(path_ + " is not the file that was read before the analysis");
  }
  try {
    InReadTransaction(*history_, path_, [&](const abnormal_login::StatementRunner &runner) {
      CountKnownSources(runner, known);
    });
  } catch (const ReadError &) {
    history_.reset();
    throw;
  }
}

std::string HistoryReader::SourceCountry(const Json::Value &event) {
  abnormal_login::LoginEvent login;
  if (abnormal_login::CheckLoginEvent(event, login) != abnormal_login::IntakeCheck::kPassed) {
    return std::string();
  }
  return SourceCountry(login);
}

std::string HistoryReader::SourceCountry(const abnormal_login::LoginEvent &login) {
  if (history_ != nullptr && !history_->StillAtItsName()) history_.reset();
  if (history_ == nullptr) history_ = std::make_unique<ReadOnlyHistory>(path_);
  std::string country;
  try {
    InReadTransaction(*history_, path_, [&](const abnormal_login::StatementRunner &runner) {
      country = ReadSourceCountry(runner, login);
    });
  } catch (const ReadError &) {
    history_.reset();
    throw;
  }
  return country;
}

LoginWords DescribeUnreported(const std::optional<KnownSources> &before,
                              abnormal_login::LoginEvent login, const std::string &country) {
  const LoginWords unknown{"unknown", kReasonUnavailable};
  try {
    abnormal_login::Decision decision;
    if (abnormal_login::IsLocalAddress(login.ip, login.family)) {
      decision.kind = abnormal_login::DecisionKind::kLocal;
    } else {
      login.country_code = country;
      if (!before || before->uid != login.uid || before->ip != login.ip ||
          before->token != login.token) {
        return unknown;
      }
      if (before->first_login.empty()) {
        decision.kind = abnormal_login::DecisionKind::kFirstLogin;
      } else {
        const uint64_t first_login = abnormal_login::ParseDecimalTime(before->first_login);
        KnownAnswers answers{*before, true};
        const abnormal_login::StatementRunner runner{&answers, KnownAnswers::FirstField,
                                                     KnownAnswers::FindRow, KnownAnswers::Execute};
        Json::Value result;
        decision = abnormal_login::ApplyDetectionRules(login, first_login, runner, result);
        if (decision.kind == abnormal_login::DecisionKind::kAlert) return unknown;
      }
    }
    return LoginWords{DecisionName(decision.kind), DescribeDecision(decision, login, nullptr)};
  } catch (const std::exception &) {
    return unknown;
  }
}

std::string AlertReason(const std::optional<KnownSources> &before, const Json::Value &event,
                        const Json::Value &alert) {
  if (!before || !before->counted || !alert.isObject()) return kReasonUnavailable;
  abnormal_login::LoginEvent login;
  if (abnormal_login::CheckLoginEvent(event, login) != abnormal_login::IntakeCheck::kPassed) {
    return kReasonUnavailable;
  }
  // The country is the plugin's: its lookup's answer, as the alert carries it.
  login.country_code = Arg(alert, "country_code");
  if (before->first_login.empty()) return kReasonUnavailable;  // a first login: no alert
  try {
    const uint64_t first_login = abnormal_login::ParseDecimalTime(before->first_login);
    KnownAnswers answers{*before};
    const abnormal_login::StatementRunner runner{&answers, KnownAnswers::FirstField,
                                                 KnownAnswers::FindRow, KnownAnswers::Execute};
    Json::Value result;
    const abnormal_login::Decision decision =
        abnormal_login::ApplyDetectionRules(login, first_login, runner, result);
    if (decision.kind != abnormal_login::DecisionKind::kAlert || !result.isArray() ||
        result.size() != 1 || result[0] != alert) {
      return kReasonUnavailable;
    }
    return DescribeDecision(decision, login, &*before);
  } catch (const std::exception &) {
    return kReasonUnavailable;
  }
}

}  // namespace alert_reason
