// login-replay's inputs as the command line gives them: typed records (a file, standard
// input, the journal) in order, never a name that stands for something else: a file
// whose name reads like the journal is a file, and the replay and the backtest walk the
// same inputs the same way (InputFileLines).
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "command_line.h"
#include "diagnostics.h"
#include "event_lines.h"
#include "input_file.h"

namespace login_replay {
namespace {

using Kind = Input::Kind;

CommandLine Parse(std::vector<std::string> words) {
  words.insert(words.begin(), "login-replay");
  std::vector<char *> argv;
  for (std::string &word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return ParseCommandLine(static_cast<int>(argv.size() - 1), argv.data());
}

TEST(Inputs, TheCommandLineGivesTypedInputsInOrder) {
  struct {
    std::vector<std::string> words;
    std::vector<Input> inputs;
  } cases[] = {
      {{}, {{Kind::kStandardInput, ""}}},
      {{"-"}, {{Kind::kStandardInput, ""}}},
      {{"--journal"}, {{Kind::kJournal, ""}}},
      {{"--journal=/var/log/journal", "a.jsonl", "-", "b.jsonl"},
       {{Kind::kJournal, "/var/log/journal"},
        {Kind::kFile, "a.jsonl"},
        {Kind::kStandardInput, ""},
        {Kind::kFile, "b.jsonl"}}},
      // Names that read like the journal are files.
      {{"journal", "journal:/var/log/journal", std::string("\0journal:", 9)},
       {{Kind::kFile, "journal"}, {Kind::kFile, "journal:/var/log/journal"}, {Kind::kFile, ""}}},
  };
  for (const auto &test : cases) {
    const CommandLine command = Parse(test.words);
    ASSERT_EQ(command.action, cli::Action::kRun) << command.error;
    ASSERT_EQ(command.inputs.size(), test.inputs.size());
    for (size_t i = 0; i < test.inputs.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(command.inputs[i].kind, test.inputs[i].kind);
      EXPECT_EQ(command.inputs[i].path, test.inputs[i].path);
    }
  }
}

TEST(Inputs, AFileNamedLikeTheJournalIsReadAsAFile) {
  const std::string path = testing::TempDir() + "journal:inputs-test";
  std::ofstream(path) << "{\"TYPE\": \"login\"}\n\n";
  Diagnostics diagnostics(stderr, "abnormal_login");
  static const volatile std::sig_atomic_t no_stop = 0;
  InputFileLines lines({FileInput(path), FileInput(path + ".missing")}, diagnostics, no_stop);
  EventLine line;
  ASSERT_EQ(lines.Next(line), LineRead::kLine);
  EXPECT_FALSE(line.has_event);
  EXPECT_EQ(line.text, "{\"TYPE\": \"login\"}");
  EXPECT_EQ(PositionOf(line), path + ":1");
  ASSERT_EQ(lines.Next(line), LineRead::kLine);
  EXPECT_EQ(line.text, "");
  EXPECT_EQ(lines.Next(line), LineRead::kEnd);
  EXPECT_EQ(lines.InputsUnreadable(), 1u);
  EXPECT_EQ(InputSize(FileInput(path)), 19u);
  EXPECT_FALSE(InputSize(Input{Kind::kJournal, ""}).has_value());
  std::remove(path.c_str());
}

}  // namespace
}  // namespace login_replay
