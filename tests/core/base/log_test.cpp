#include "base/log.hpp"

#include <gtest/gtest.h>

#include "support/test_env.hpp"

namespace qm {
namespace {

TEST(LogLevels, ParsesSpdlogSyntaxAndRejectsGarbageWhole) {
  auto spec = log::parse_level_spec("debug, registry=trace,http_server=info");
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->default_level, spdlog::level::debug);
  ASSERT_EQ(spec->per_logger.size(), 2u);
  EXPECT_EQ(spec->per_logger[0].first, "registry");
  EXPECT_EQ(spec->per_logger[0].second, spdlog::level::trace);

  for (const char* bad : {"", "loud", "registry=", "=info", "info,registry=verbose"}) {
    EXPECT_FALSE(log::parse_level_spec(bad)) << bad;
  }
}

class LogInit : public test::TempEnvTest {};

TEST_F(LogInit, DefaultsAndOverride) {
  log::init();
  EXPECT_EQ(log::level_for("registry"), spdlog::level::info);
  EXPECT_EQ(log::level_for("http_server"), spdlog::level::warn);
  EXPECT_EQ(log::level_for("tls"), spdlog::level::warn);

  {
    test::ScopedEnv env("QM_LOG", "error,registry=debug");
    log::init();
    EXPECT_EQ(log::level_for("registry"), spdlog::level::debug);
    EXPECT_EQ(log::level_for("workers"), spdlog::level::err);
    EXPECT_EQ(log::get("workers")->level(), spdlog::level::err);
  }
  {
    test::ScopedEnv env("QM_LOG", "nonsense");
    log::init();
    EXPECT_EQ(log::level_for("workers"), spdlog::level::info);
    EXPECT_EQ(log::get("workers")->level(), spdlog::level::info);
  }
}

}  // namespace
}  // namespace qm
