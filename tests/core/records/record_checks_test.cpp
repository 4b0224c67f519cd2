// The checks of texts that become folder, file and session names.

#include <gtest/gtest.h>

#include "records/round_records.hpp"
#include "records/migration_records.hpp"
#include "records/record_checks.hpp"

namespace qm {
namespace {

// The three checks differ in strictness: a slug and a period allow a fixed small set of
// characters, a file name refuses just what would lead out of its folder or cut the name short.
TEST(RecordChecks, SlugsPeriodsAndFileNames) {
  using namespace record_checks;
  // Lowercase letters and digits, with single hyphens between them: a hyphen at either end or two
  // in a row is refused below.
  for (auto s : {"a", "north-shop", "x1-2", "2026"}) {
    SCOPED_TRACE(s);
    EXPECT_TRUE(is_slug(s));
  }
  for (auto s : {"", "-a", "a-", "a--b", "A", "a b", "a/b", ".."}) {
    SCOPED_TRACE(s);
    EXPECT_FALSE(is_slug(s));
  }
  // Pins the limit from both sides: 64 characters pass, 65 do not.
  EXPECT_TRUE(is_slug(std::string(64, 'a')));
  EXPECT_FALSE(is_slug(std::string(65, 'a')));
  // The Q of a quarter may be small or capital. The month needs both digits, so 2026-3 fails
  // below, as does a full date.
  for (auto s : {"2026", "2026-03", "2026-Q1", "2026-q4"}) {
    SCOPED_TRACE(s);
    EXPECT_TRUE(is_period_slug(s));
  }
  for (auto s : {"", " ", "26", "2026-3", "2026-Q", "2026-03-01", "2026/03", "../2026", "20x6"}) {
    SCOPED_TRACE(s);
    EXPECT_FALSE(is_period_slug(s));
  }
  // Dots are refused just as the whole names "." and "..", so "..a" is fine.
  for (auto s : {"a.m4a", "card 1.md", "..a", "ä.txt"}) {
    SCOPED_TRACE(s);
    EXPECT_TRUE(is_plain_file_name(s));
  }
  // These are string_views because of the last one: "a\0b" is given its length of 3, while a plain
  // C string would end at the zero byte and test just "a".
  for (std::string_view s :
       {std::string_view(""), std::string_view("."), std::string_view(".."),
        std::string_view("a/b"), std::string_view("a\\b"), std::string_view("a\0b", 3)}) {
    EXPECT_FALSE(is_plain_file_name(s)) << s;
  }
  // The no-break space takes two bytes in UTF-8 and still counts as blank, so a test of single
  // ASCII characters would not do.
  EXPECT_TRUE(is_blank(" \t\u00a0"));
  EXPECT_FALSE(is_blank(" x "));
}

TEST(RecordChecks, SessionNamesOfThisVault) {
  using round_records::check_session_name;
  const std::string_view tag = "v0f3a9c21";
  // The accepted form starts with qm-, and ends with the vault's tag and a number. The part
  // between may be a single word or hold underscores and double hyphens.
  for (auto name :
       {"qm-dreamer-nightly-check-v0f3a9c21-1767225600",
        "qm-dreamer-map_scan--north-shop-v0f3a9c21-1767225600", "qm-yours-v0f3a9c21-1767225600"}) {
    EXPECT_TRUE(check_session_name(name, tag)) << name;
  }
  // Each name breaks one thing: a foreign tag, no tag, no number after the tag, another prefix,
  // characters such as ";" and ":", or a tag in capitals. The right tag and number do not make up
  // for a bad character in the middle.
  for (auto name : {"qm-dreamer-weekly-v11111111-1767225600", "qm-dreamer-weekly-1767225600",
                    "qm-dreamer-weekly-v0f3a9c21", "other-v0f3a9c21-1767225600",
                    "qm-x;rm -rf ~-v0f3a9c21-1", "qm-a:b-v0f3a9c21-1", "qm-V0F3A9C21-1"}) {
    SCOPED_TRACE(name);
    auto r = check_session_name(name, tag);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), std::string("not a session of this vault: ") + name);
  }
}

TEST(RecordChecks, TriggerBodyAndPrimaryFolder) {
  round_records::RoundTriggerBody body;
  // With nothing set the body passes, so the checks apply only to texts that are present.
  EXPECT_TRUE(round_records::check_trigger_body(body));
  body.period = "2026-03";
  body.map = "north-shop";
  EXPECT_TRUE(round_records::check_trigger_body(body));
  body.books = "../x";
  EXPECT_EQ(round_records::check_trigger_body(body).error().display(),
            "books must be a slug: ../x");
  // Taken away again so that the period is the one bad text and the next message must come from
  // it.
  body.books.reset();
  body.period = "2026-03/..";
  EXPECT_EQ(round_records::check_trigger_body(body).error().display(),
            "period must be YYYY, YYYY-MM or YYYY-Qn: 2026-03/..");

  // The preview's folder list decides which names are allowed. The chosen name must equal one of
  // them exactly, so "Photos" fails against "photos", and paths fail without a rule of their own.
  migration_records::V4MigrationPreview preview;
  migration_records::OldFolderInfo photos;
  photos.name = "photos";
  preview.old_folders.push_back(photos);
  // The three texts are identity_id, display_name and primary_folder, in the order of the struct.
  EXPECT_TRUE(migration_records::check_v4_run_body({"me", "Me", "photos"}, preview));
  for (auto folder : {"", "../photos", "photos/..", "/tmp", "Photos"}) {
    SCOPED_TRACE(folder);
    auto r = migration_records::check_v4_run_body({"me", "Me", folder}, preview);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(),
              std::string("primary_folder must name one of the old folders: ") + folder);
  }
}

}  // namespace
}  // namespace qm
