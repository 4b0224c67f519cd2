/*
 * Pins how a problem report's JSON payload becomes readable rows, each a label and an optional
 * size detail. The tests feed JSON values to field_rows and compare whole row lists, so labels,
 * order and wording are all fixed. The last test fixes the opening line of a follow-up.
 */
#include "decisions/problem_report.hpp"

#include <gtest/gtest.h>

namespace qm::problem_report {
namespace {

using Rows = std::vector<FieldRow>;

// The null email and the boolean give no row, while the unknown array gets an "Also:" row with its
// entry count. Of metadata, os_version gets a row and arch does not.
TEST(ProblemReport, RowsInTheOrderOfTheSortedKeys) {
  const auto payload = nlohmann::json::parse(R"({
    "install_id": "abc", "description": "Bröd", "daemon_log_tail": "x",
    "reporter_email": null, "system_ram_mb": 16384, "ok": true, "foo": [1, 2, 3],
    "metadata": {"os_version": "Debian 12", "arch": "x86_64"}, "sanitized_config": {"a": 1, "b": 2}})");
  // Characters are counted, not bytes: "Bröd" is five bytes in UTF-8 but counts as 4.
  EXPECT_EQ(field_rows(payload), (Rows{{"The end of the engine's log", "1 characters"},
                                       {"What you typed", "4 characters"},
                                       {"Also: foo", "3 entries"},
                                       {"This installation's anonymous id", "3 characters"},
                                       {"Which version of your operating system", "9 characters"},
                                       {"Your settings, with anything secret removed", "2 settings"},
                                       {"How much memory this machine has", std::nullopt}}));
  // An empty string still makes a row, unlike null.
  EXPECT_EQ(field_rows(nlohmann::json::parse(R"({"reporter_email": ""})")),
            (Rows{{"Your email, if you gave one", "0 characters"}}));
}

TEST(ProblemReport, LongTextsInThousands) {
  const auto detail = [](std::size_t characters) {
    return field_rows(nlohmann::json{{"description", std::string(characters, 'a')}}).at(0).detail;
  };
  // Counts are exact up to 999, then rounded to the nearest thousand: 1499 gives 1, 1500 gives 2.
  EXPECT_EQ(detail(999), "999 characters");
  EXPECT_EQ(detail(1000), "about 1 thousand characters");
  EXPECT_EQ(detail(1499), "about 1 thousand characters");
  EXPECT_EQ(detail(1500), "about 2 thousand characters");
}

TEST(ProblemReport, OnlyObjectsHaveRows) {
  EXPECT_TRUE(field_rows(nlohmann::json::array({1})).empty());
  EXPECT_TRUE(field_rows(nlohmann::json("text")).empty());
  EXPECT_TRUE(field_rows(nlohmann::json()).empty());
  EXPECT_TRUE(field_rows(nlohmann::json{{"metadata", "x"}}).empty());
}

TEST(ProblemReport, FollowUpFirstLine) {
  EXPECT_EQ(follow_up_first_line("QM-2026-0042"),
            "Follow-up to report QM-2026-0042 (Claude Code, on the reporter's machine):");
}

}  // namespace
}  // namespace qm::problem_report
