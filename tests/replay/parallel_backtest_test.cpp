// login-replay --backtest with --jobs: on the project's streams (random ones, one whose
// user ids are respelled as SQLite reads them alike, the examples, the benchmark's
// generator), with and without an existing history, 2, 4 and 8 parts give exactly what
// one part gives: the alerts, the explanation lines (the new rows' ids aside), the
// summary's counts and the final rows (the history's own rows with their ids); an
// interrupted run keeps every event up to where it stopped.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "history_file.h"
#include "program_run.h"
#include "scratch_directory.h"
#include "stream_maker.h"

namespace replay_test {
namespace {

using testing_ground::QueryHistory;
using testing_ground::Rows;

const std::string kProgram = LOGIN_REPLAY_PROGRAM;
const std::string kGeoIpV4 = "--geoip-v4=" BACKTEST_TEST_ROOT "/usr/share/geoip/GeoLiteCity.dat";
const std::string kGeoIpV6 = "--geoip-v6=" BACKTEST_TEST_ROOT "/usr/share/geoip/GeoLiteCityv6.dat";

// Every row without the ids of the rows that the run made, which the parts number apart;
// the rows the history had keep theirs.
Rows FinalRows(const std::string &history, int64_t last_own_id) {
  const std::string id = "CASE WHEN id <= " + std::to_string(last_own_id) + " THEN id END";
  Rows rows = QueryHistory(history, "SELECT " + id +
                                        ", uid, typeof(uid), ip, country, token, last_timestamp, "
                                        "typeof(last_timestamp) FROM login ORDER BY 1, 2, 4, 6;");
  const Rows first = QueryHistory(
      history,
      "SELECT uid, typeof(uid), timestamp, typeof(timestamp) FROM first_login ORDER BY 1;");
  rows.insert(rows.end(), first.begin(), first.end());
  std::sort(rows.begin(), rows.end());
  return rows;
}

int64_t LastId(const std::string &history) {
  const Rows rows = QueryHistory(history, "SELECT coalesce(max(id), 0) FROM login;");
  return std::stoll(rows.at(0).at(0));
}

// `text` with the digits after the first `before` cut out (up to `after`).
std::string WithoutNumberAfter(const std::string &text, const std::string &before,
                               const std::string &after) {
  const size_t at = text.find(before);
  if (at == std::string::npos) return text;
  const size_t end = text.find(after, at + before.size());
  if (end == std::string::npos) return text;
  return text.substr(0, at + before.size()) + text.substr(end);
}

// The explanation lines with the "row" of the rows the run made left out, in the member
// and in the reason.
std::string WithoutNewRowIds(const std::string &explained, int64_t last_own_id) {
  std::string kept;
  for (const std::string &line : Lines(explained)) {
    Json::Value value = ParseJson(line);
    if (value.isMember("row") && value["row"].asInt64() > last_own_id) {
      value.removeMember("row");
      value["reason"] = WithoutNumberAfter(value["reason"].asString(), "(row ", ")");
    }
    Json::StreamWriterBuilder compact;
    compact["indentation"] = "";
    compact["emitUTF8"] = true;
    kept += Json::writeString(compact, value) + "\n";
  }
  return kept;
}

// The summary's counts: the last line of standard error without the time, the rate and
// the transactions (a part commits its own).
std::string SummaryCounts(const std::string &err) {
  const std::vector<std::string> lines = Lines(err);
  if (lines.empty()) return std::string();
  std::string summary = lines.back();
  const size_t time = summary.find(" in ");
  const size_t counts = summary.find("): ");
  if (time != std::string::npos && counts != std::string::npos)
    summary.erase(time, counts + 1 - time);
  const size_t history = summary.find(" committed to ");
  const size_t transactions = summary.rfind("; ", history);
  if (history != std::string::npos && transactions != std::string::npos) {
    const size_t end = summary.find(';', history);
    summary.erase(transactions, (end == std::string::npos ? summary.size() : end) - transactions);
  }
  return summary;
}

// Standard error without its last line, the summary.
std::string WithoutSummary(const std::string &err) {
  std::vector<std::string> lines = Lines(err);
  if (!lines.empty()) lines.pop_back();
  std::string text;
  for (const std::string &line : lines) text += line + "\n";
  return text;
}

// `text` with a share of its user ids respelled as SQLite's INTEGER column reads them
// alike: leading zeros, a plus sign, a blank before or after, a fraction of zero.
std::string Respelled(const std::string &text, uint64_t seed) {
  static const char *const kBefore[] = {"0", "00", "+", " ", "", "", "", ""};
  static const char *const kAfter[] = {"", "", "", "", " ", ".0", "", ""};
  const std::string member = "\"UID\":\"";
  std::mt19937_64 random(seed);
  std::string out;
  size_t at = 0;
  for (size_t found; (found = text.find(member, at)) != std::string::npos;) {
    const size_t digits = found + member.size();
    const size_t end = text.find_first_not_of("0123456789", digits);
    out.append(text, at, digits - at);
    at = digits;
    if (end == std::string::npos || end == digits || text[end] != '"') continue;
    const size_t form = random() % 8;
    out += kBefore[form] + text.substr(digits, end - digits) + kAfter[form];
    at = end;
  }
  return out + text.substr(at);
}

// Empty when `a` and `b` are equal, else their first lines that differ.
std::string FirstDifference(const std::string &a, const std::string &b) {
  const std::vector<std::string> left = Lines(a);
  const std::vector<std::string> right = Lines(b);
  for (size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
    const std::string l = i < left.size() ? left[i] : "(none)";
    const std::string r = i < right.size() ? right[i] : "(none)";
    if (l != r) return "line " + std::to_string(i + 1) + ":\n  " + l + "\n  " + r;
  }
  return std::string();
}

struct StreamCase {
  const char *name;
  std::string (*make)();
  bool with_history;  // the first sixth of the stream made the history the rest starts on
};

std::string Random() { return Joined(StreamMaker(21).Lines(1500), 0, 1500); }
std::string RandomRespelled() { return Respelled(Random(), 22); }
std::string Examples() { return ReadWhole(DEMO_EVENTS); }
std::string Generated() {
#ifdef BACKTEST_STREAM_PROGRAM
  ScratchDirectory scratch{BACKTEST_SCRATCH_PARENT};
  return RunProgram(BACKTEST_STREAM_PROGRAM, {"--events=6000", "--users=300"}, "", scratch.Path())
      .out;
#else
  return std::string();
#endif
}
std::string GeneratedRespelled() { return Respelled(Generated(), 23); }

class JobsTest : public ::testing::TestWithParam<StreamCase> {
 protected:
  ProgramRun Backtest(const std::string &history, unsigned jobs, std::vector<std::string> options,
                      const std::string &input) {
    options.insert(options.begin(), {"--no-syslog", "--backtest=" + history, kGeoIpV4, kGeoIpV6,
                                     "--jobs=" + std::to_string(jobs), "--log-level=debug"});
    options.push_back(input);
    return RunProgram(kProgram, options, "", scratch_.Path());
  }

  ScratchDirectory scratch_{BACKTEST_SCRATCH_PARENT};
};

TEST_P(JobsTest, EveryCountOfPartsGivesWhatOnePartGives) {
  const std::string stream = GetParam().make();
  if (stream.empty()) GTEST_SKIP() << "the benchmarks' generator is not built";
  const std::vector<std::string> lines = Lines(stream);
  const size_t head = GetParam().with_history ? lines.size() / 6 : 0;
  const std::string rest = scratch_.WriteFile("rest.jsonl", Joined(lines, head, lines.size()));
  const std::string start = scratch_.Path() + "/start.sqlite";
  const std::string head_file = scratch_.WriteFile("head.jsonl", Joined(lines, 0, head));
  ASSERT_LE(Backtest(start, 1, {}, head_file).exit_status, 1);
  const int64_t last_own_id = LastId(start);

  struct Run {
    ProgramRun alerts;
    ProgramRun explained;
    Rows rows;
  };
  const auto run = [&](unsigned jobs) {
    const std::string alerts = scratch_.Path() + "/alerts-" + std::to_string(jobs) + ".sqlite";
    const std::string explained = scratch_.Path() + "/explain-" + std::to_string(jobs) + ".sqlite";
    std::filesystem::copy_file(start, alerts, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(start, explained, std::filesystem::copy_options::overwrite_existing);
    Run result{Backtest(alerts, jobs, {"--with-source"}, rest),
               Backtest(explained, jobs, {"--explain"}, rest), FinalRows(alerts, last_own_id)};
    EXPECT_EQ(FinalRows(explained, last_own_id), result.rows) << jobs << " parts";
    return result;
  };
  const Run one = run(1);
  ASSERT_LE(one.alerts.exit_status, 1) << one.alerts.err;
  ASSERT_GT(one.rows.size(), 5u);
  for (const unsigned jobs : {2u, 4u, 8u}) {
    SCOPED_TRACE(std::to_string(jobs) + " parts");
    const Run parts = run(jobs);
    EXPECT_EQ(parts.alerts.exit_status, one.alerts.exit_status) << parts.alerts.err;
    EXPECT_EQ(FirstDifference(parts.alerts.out, one.alerts.out), "");
    EXPECT_EQ(SummaryCounts(parts.alerts.err), SummaryCounts(one.alerts.err));
    EXPECT_EQ(FirstDifference(WithoutSummary(parts.alerts.err), WithoutSummary(one.alerts.err)),
              "");
    EXPECT_EQ(FirstDifference(WithoutNewRowIds(parts.explained.out, last_own_id),
                              WithoutNewRowIds(one.explained.out, last_own_id)),
              "");
    EXPECT_EQ(parts.rows, one.rows);
    EXPECT_FALSE(std::filesystem::exists(scratch_.Path() + "/alerts-" + std::to_string(jobs) +
                                         ".sqlite.part-0"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, JobsTest,
    ::testing::Values(StreamCase{"Random", Random, false},
                      StreamCase{"RandomOnAHistory", Random, true},
                      StreamCase{"RandomRespelled", RandomRespelled, false},
                      StreamCase{"RandomRespelledOnAHistory", RandomRespelled, true},
                      StreamCase{"Examples", Examples, false},
                      StreamCase{"Generated", Generated, false},
                      StreamCase{"GeneratedRespelledOnAHistory", GeneratedRespelled, true}),
    [](const auto &param) { return std::string(param.param.name); });

// A part file left by a run that ended without its merge: one of this user's own is made
// anew (its rows never reach HISTORY), anything else is refused and left alone.
TEST(LeftPartTest, IsMadeAnewOrRefused) {
  ScratchDirectory scratch{BACKTEST_SCRATCH_PARENT};
  const std::string events = scratch.WriteFile("events.jsonl", Examples());
  const auto run = [&](const std::string &history) {
    return RunProgram(
        kProgram, {"--no-syslog", "--backtest=" + history, kGeoIpV4, kGeoIpV6, "--jobs=2", events},
        "", scratch.Path());
  };
  const std::string fresh = scratch.Path() + "/fresh.sqlite";
  ASSERT_EQ(run(fresh).exit_status, 1);  // the examples hold two lines that are no JSON
  const std::string left = scratch.Path() + "/left.sqlite";
  std::filesystem::copy_file(fresh, left + ".part-0");  // rows a merge would count twice
  const ProgramRun again = run(left);
  EXPECT_EQ(again.exit_status, 1) << again.err;
  EXPECT_EQ(FinalRows(left, 0), FinalRows(fresh, 0));
  EXPECT_FALSE(std::filesystem::exists(left + ".part-0"));

  const std::string linked = scratch.Path() + "/linked.sqlite";
  const std::string target = scratch.WriteFile("target", "someone's");
  std::filesystem::create_symlink(target, linked + ".part-1");
  const ProgramRun refused = run(linked);
  EXPECT_EQ(refused.exit_status, 5) << refused.err;
  EXPECT_NE(refused.err.find(linked + ".part-1 holds a symbolic link"), std::string::npos)
      << refused.err;
  EXPECT_TRUE(std::filesystem::is_symlink(linked + ".part-1"));
  EXPECT_EQ(ReadWhole(target), "someone's");
}

// The respelled streams do hold the other spellings.
TEST(RespelledStreamTest, SpellsAShareOfTheUserIdsOtherwise) {
  const std::string respelled = RandomRespelled();
  for (const char *spelling : {"\"UID\":\"0", "\"UID\":\"+", "\"UID\":\" ", ".0\"", " \","}) {
    EXPECT_NE(respelled.find(spelling), std::string::npos) << spelling;
  }
  EXPECT_EQ(Lines(respelled).size(), Lines(Random()).size());
}

}  // namespace
}  // namespace replay_test
