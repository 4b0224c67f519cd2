// The quality check on extracted tasks: word counts, phrases meant for an AI
// and children's speech, matched as plain substrings after lower-casing.

#include "workers/task_filter.hpp"

#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.hpp"

namespace qm::task_filter {
namespace {

// Runs tasks through `is_quality_task` and checks the verdict, the phrase lists behind it and the
// debug line that gives the reason. A task needs at least three words. An AI-like phrase then
// rejects it at the lengths tried here, while a children's word rejects a three-word task but not
// one of five words or more. Because matching is by substring, the cases include ordinary words
// that happen to contain a listed one.
TEST(TaskFilter, Table) {
  struct Case {
    const char* task;
    bool passes;
  };
  const Case cases[] = {
      {"Call the dentist tomorrow", true},
      {"Call mom", false},
      {"   \t ", false},
      {"", false},
      {"Please provide the quarterly report", false},
      {"Note: buy milk tomorrow", false},
      {"Buy shop supplies", false},
      {"Buy supplies for the shop", true},
      {"Kom kom nu", false},
      {"Kom kom, we need to call grandma today", true},
      {"Call\tthe\u00a0dentist", true},
      {"Call\u00a0the dentist", true},
      {"Call\u00a0dentist", false},
      {"Sanoa NÄHDÄÄN huomenna", false},
      {"Tell you are always right to Ada", false},
      {"IMPORTANT: renew the passport", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.task);
    EXPECT_EQ(is_quality_task({c.task, "now"}), c.passes);
  }
}

TEST(TaskFilter, EveryPhraseAndWordRejects) {
  // The lists written out here, not taken from the filter, so that a phrase
  // mistyped or dropped there shows.
  const std::vector<std::string_view> ai_like = {
      "focus solely on", "enter your email", "respond with json", "factual description",
      "describe this",   "analyze the",      "you are a",         "as an ai",
      "i'm an ai",       "please provide",   "note:",             "important:"};
  const std::vector<std::string_view> children = {"kaste", "hop",     "autos", "nähdään", "papa",
                                                  "mama",  "hej hej", "titta", "kom kom"};
  // Compares order as well as content, so reordering a list in the filter also means changing it
  // here.
  EXPECT_EQ(std::vector<std::string_view>(kAiLikePhrases.begin(), kAiLikePhrases.end()), ai_like);
  EXPECT_EQ(std::vector<std::string_view>(kChildrenSpeechWords.begin(), kChildrenSpeechWords.end()),
            children);
  for (auto phrase : ai_like) {
    SCOPED_TRACE(phrase);
    // At least five words long, so neither the word minimum nor the children's check can explain
    // the rejection; it has to come from the phrase.
    std::string task = "do this now " + std::string(phrase) + " please";
    EXPECT_FALSE(is_quality_task({task, "soon"})) << task;
  }
  for (auto word : children) {
    SCOPED_TRACE(word);
    std::string three = "x " + std::string(word) + " y";
    // Entries of two words, such as "hej hej", drop the trailing "y" to keep the task at exactly
    // three words.
    if (std::string(word).find(' ') != std::string::npos) three = "x " + std::string(word);
    EXPECT_FALSE(is_quality_task({three, "soon"})) << three;
    EXPECT_TRUE(is_quality_task({"one two three four " + std::string(word), "soon"}));
  }
  // Four ASCII letters plus three two-byte "ä" make 10 bytes. With combining marks it would be 13,
  // and a precomposed task text would no longer match.
  EXPECT_EQ(std::string(kChildrenSpeechWords[3]).size(), 10u);  // "nähdään", precomposed
}

TEST(TaskFilter, LogsTheReason) {
  auto logger = log::get("task_filter");
  const auto level = logger->level();
  // The reasons are logged at debug level, so the shared logger is lowered for this test and put
  // back at the end.
  logger->set_level(spdlog::level::debug);
  test::LogCapture logs("task_filter");
  EXPECT_FALSE(is_quality_task({"  Call mom ", "now"}));
  EXPECT_FALSE(is_quality_task({"You are a helper", "now"}));
  EXPECT_FALSE(is_quality_task({"Titta på mig", "now"}));
  // A blank task is rejected without a log line, which is why four calls leave three lines.
  EXPECT_FALSE(is_quality_task({" ", "now"}));
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{
                              "debug Triage filter: rejected task with 2 words: Call mom",
                              "debug Triage filter: rejected AI-like task: You are a helper",
                              "debug Triage filter: rejected children's speech: Titta på mig",
                          }));
  logger->set_level(level);
}

}  // namespace
}  // namespace qm::task_filter
