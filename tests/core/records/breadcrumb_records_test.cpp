// Trails answer the configured sources without their secrets.

#include <gtest/gtest.h>

#include "api_records_test_support.hpp"
#include "records/breadcrumb_records.hpp"

namespace qm::breadcrumb_records {
namespace {

using api_records_test::sorted;

// Prints a trail holding a Slack source with a token and a Telegram source without one, and checks
// that neither the token's value nor the word "token" reaches the text. The full comparison that
// follows pins the remaining keys, which arrive sorted by name.
TEST(BreadcrumbRecords, TrailsHideTheSlackToken) {
  BreadcrumbSource slack{
      "s1", "me", "", true, BreadcrumbSlackApi{"xoxb-secret", {"general"}}, "Slack", std::nullopt};
  BreadcrumbSource telegram{"t1", "me", "", false, BreadcrumbTelegram{}, "Telegram", "2026-01-01"};
  const Trail trail{"telegram", "session", true, {slack, telegram}};
  const std::string text = sorted(trail);
  EXPECT_EQ(text.find("xoxb-secret"), std::string::npos) << text;
  EXPECT_EQ(text.find("token"), std::string::npos) << text;
  // For Slack, source_type keeps the channels and the type tag. An absent import time is written
  // as null, not left out.
  EXPECT_EQ(
      text,
      R"({"asks_consent":true,"connect":"session","kind":"telegram","sources":[{"account_id":"","enabled":true,"id":"s1","identity_id":"me","label":"Slack","last_imported_at":null,"source_type":{"channels":["general"],"type":"SlackApi"}},{"account_id":"","enabled":false,"id":"t1","identity_id":"me","label":"Telegram","last_imported_at":"2026-01-01","source_type":{"filter_chats":[],"type":"Telegram"}}]})");
  // The repeat is refused even though both values are equal.
  EXPECT_EQ(codec::from_query<TrailKindQuery>("kind=git&kind=git").error().display(),
            "duplicate field `kind`");
}

}  // namespace
}  // namespace qm::breadcrumb_records
