// The review's checks that need no map, from tables.

#include "services/maps/review_checks.hpp"

#include <gtest/gtest.h>

#include "services/books/company_records.hpp"
#include "support/test_env.hpp"

namespace qm::review_checks {
namespace {
namespace fs = std::filesystem;

TEST(ReviewChecks, TargetsAndCampaignValues) {
  // A quoted value of two blanks counts as no party at all, so the error is the one for a record
  // without a target.
  EXPECT_EQ(draft_target("---\nparty: '  '\n---\n").error().message(),
            "the record names no `party:` (a message) or `asset:` (a listing, post or campaign)");
  EXPECT_EQ(draft_target("---\nparty: acme\nasset: site\n---\n").error().message(),
            "the record names both `party:` and `asset:`; a draft is for one");
  auto party = draft_target("---\nparty: acme\n---\n");
  ASSERT_TRUE(party);
  EXPECT_EQ(std::get<PartyTarget>(*party).slug, "acme");

  // Exponents and outer blanks are accepted. Zero, both spellings of NaN and a number followed by
  // a unit are refused.
  for (const char* good : {"1e3", " 12.5 ", "0.01"}) EXPECT_TRUE(positive_amount(good)) << good;
  for (const char* bad : {"NaN", "nan", "0", "-5", "", "12 EUR"}) EXPECT_FALSE(positive_amount(bad)) << bad;
  // The result is true for a bad value. Zero days and a plus sign pass; a lone sign, a fraction, a
  // number beyond 32 bits and a missing value do not.
  for (const char* good : {"0", "+7", "30"}) EXPECT_FALSE(bad_budget_days(std::string(good))) << good;
  for (const char* bad : {"-3", "3.5", "+", "", "99999999999"}) EXPECT_TRUE(bad_budget_days(std::string(bad))) << bad;
  EXPECT_TRUE(bad_budget_days(std::nullopt));
}

class OptOutTest : public test::TempEnvTest {};

TEST_F(OptOutTest, NotesThenCachedRowsDecide) {
  const fs::path vault = root() / "vault";
  const fs::path cache = root() / "cache";
  write_file(vault / "Notes/leadloom/companies/acme.md", "---\ndomain: acme.se\nmarketing_opt_out: false\n---\n");
  // The row's id is country and number joined by a colon, so "SE" and "55" find "SE:55".
  company_records::cache_row(cache, {{"id", "SE:55"}, {"marketing_opt_out", true}});
  EXPECT_EQ(marketing_opt_out(vault, cache, std::string("https://www.acme.se/"), std::nullopt, std::nullopt),
            OptOut::NotOptedOut);
  EXPECT_EQ(marketing_opt_out(vault, cache, std::nullopt, std::string("SE"), std::string("55")), OptOut::OptedOut);
  EXPECT_EQ(marketing_opt_out(vault, cache, std::string("other.se"), std::nullopt, std::nullopt), OptOut::Unknown);
  // A country without a number makes no id, so the answer is Unknown and not a guess from the
  // cached row.
  EXPECT_EQ(marketing_opt_out(vault, cache, std::nullopt, std::string("SE"), std::nullopt), OptOut::Unknown);
}

}  // namespace
}  // namespace qm::review_checks
