// Set-up check answers: the keys left out and their order.

#include <gtest/gtest.h>

#include "api_records_test_support.hpp"
#include "records/verify_records.hpp"

namespace qm::verify_records {
namespace {

using api_records_test::declared;

TEST(VerifyRecords, KeysLeftOutAndOrder) {
  // ok and skipped are written even when false, unlike the optional keys. A latency of zero is
  // also kept, as the engine answer below shows.
  VerifyResult bare;
  bare.message = "Transcription works";
  bare.latency_ms = 40;
  EXPECT_EQ(declared(bare),
            R"j({"ok":false,"skipped":false,"message":"Transcription works","latency_ms":40})j");

  EngineVerifyResult engine;
  engine.ok = true;
  engine.message = "ok";
  engine.key = "verify_engine_usage_limit";
  // The arguments are given with seconds first but come out by name, minutes before seconds.
  engine.args = {{"seconds", "5"}, {"minutes", "3"}};
  engine.account_plan = "paid";
  EXPECT_EQ(
      declared(engine),
      R"j({"ok":true,"skipped":false,"message":"ok","latency_ms":0,"key":"verify_engine_usage_limit","args":{"minutes":"3","seconds":"5"},"account_plan":"paid"})j");

  // session disappears while unset. Once set it takes its place between stage and running,
  // although it was assigned later than stage.
  BrowserVerifyProgress progress;
  progress.stage = "Looking";
  EXPECT_EQ(declared(progress), R"j({"stage":"Looking","running":false})j");
  progress.session = "qm-setup";
  progress.running = true;
  EXPECT_EQ(declared(progress), R"j({"stage":"Looking","session":"qm-setup","running":true})j");
}

}  // namespace
}  // namespace qm::verify_records
