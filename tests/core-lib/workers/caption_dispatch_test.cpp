// The caption job's outcome rules: which caption failures leave the asset for
// later, which fail it, and which mean the vision backend itself is sick.

#include "workers/caption_dispatch.hpp"

#include <gtest/gtest.h>

namespace qm {
namespace {

using gpu_job::Outcome;

TEST(CaptionDispatch, FailuresBecomeOutcomes) {
  struct Case {
    std::string reason;
    Outcome expected;
  };
  for (const auto& c : std::vector<Case>{
           {"Ollama not available — will retry automatically", Outcome::Skipped},
           {"SWIFTLM NOT AVAILABLE", Outcome::Skipped},
           {"Vision model 'x' still downloading — will retry automatically", Outcome::Skipped},
           {"Asset no longer pending", Outcome::Skipped},
           {"Asset is locked", Outcome::Skipped},
           {"Failed to fetch image: gone", Outcome::Skipped},
           {"Ollama API error (HTTP 500): llama runner process has terminated", Outcome::Failed},
           {"Failed to generate caption: timeout", Outcome::Failed},
       })
    EXPECT_EQ(caption_dispatch::classify_error(c.reason).kind, c.expected) << c.reason;

  EXPECT_TRUE(caption_dispatch::is_fatal_error("x connection refused y"));
  EXPECT_FALSE(caption_dispatch::is_fatal_error("Connection Refused"));
}

}  // namespace
}  // namespace qm
