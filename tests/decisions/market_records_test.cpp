#include "decisions/market_records.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "decisions/embedded_markets.hpp"

namespace qm::market_records {
namespace {

TEST(MarketRecords, AllNinetyEightRead) {
  EXPECT_EQ(embedded_markets::names().size(), 98u);
  auto codes = market_codes();
  ASSERT_EQ(codes.size(), 98u);
  for (const auto& code : codes) {
    const auto record = market_record(code);
    ASSERT_TRUE(record) << code;
    EXPECT_EQ((*record)["country"], code);
    EXPECT_EQ((*record)["reviewed"], false) << code;
    EXPECT_EQ((*record)["railNames"].size(), 3u) << code;
    const bool fuller = code == "FI" || code == "SE";
    EXPECT_EQ(record->size(), fuller ? (code == "FI" ? 10u : 9u) : 3u) << code;
  }
}

TEST(MarketRecords, Lookups) {
  const auto russia = *market_record("RU");
  EXPECT_EQ(russia["railNames"], (nlohmann::json{"\xD0\xA1\xD0\x91\xD0\x9F", "\xD0\xAEMoney",
                                                 "\xD0\xAF\xD0\xBD\xD0\xB4\xD0\xB5\xD0\xBA\xD1\x81 "
                                                 "\xD0\x9F\xD1\x8D\xD0\xB9"}));
  const auto finland = *market_record("FI");
  EXPECT_EQ(finland["bankExamples"], (nlohmann::json{"Nordea", "Revolut"}));
  EXPECT_EQ(finland["film"]["mysteryPayment"]["evidence"], "screenshot");
  EXPECT_EQ(finland["contractSwitch"], "s\xC3\xA4hk\xC3\xB6sopimus");
  EXPECT_EQ((*market_record("SE"))["film"]["mysteryPayment"]["charged"], 154);
  EXPECT_EQ((*market_record("MY"))["railNames"][0], "Touch 'n Go");
  EXPECT_FALSE(market_record("fi"));
  EXPECT_FALSE(market_record("FIN"));
  EXPECT_FALSE(market_record(""));
}

}  // namespace
}  // namespace qm::market_records
