// The triage job's outcome rule: an unreachable model server leaves the note
// for later; any other failure fails it.

#include "workers/triage_dispatch.hpp"

#include <gtest/gtest.h>

namespace qm {
namespace {

using gpu_job::Outcome;

TEST(TriageDispatch, FailuresBecomeOutcomes) {
  EXPECT_EQ(triage_dispatch::classify_error("triage: Failed to send request").kind,
            Outcome::Skipped);
  EXPECT_EQ(triage_dispatch::classify_error("bad answer: not JSON").kind, Outcome::Failed);
}

}  // namespace
}  // namespace qm
