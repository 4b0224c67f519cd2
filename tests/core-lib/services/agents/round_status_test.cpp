// The rounds status text agents read.

#include <gtest/gtest.h>

#include "services/agents/round_status.hpp"
#include "support/test_env.hpp"

namespace qm {
namespace {

// The start time is read from the number at the end of the session name and shown in local time,
// so the zone is pinned to UTC: 1767225600 becomes 2026-01-01 00:00, and 60 more becomes 00:01.
TEST(RoundStatus, ListsTheRoundsThenTheQueuedNotes) {
  test::ScopedTimeZone zone("UTC");
  // "qm-yours-" is not a dreamer session, so it is left out, and the text is the same as for no
  // sessions.
  EXPECT_EQ(round_status::describe_rounds({{"qm-yours-v0f3a9c21-1767225600", false}}, {}),
            "No rounds are running in this vault.");
  QueuedNote note;
  note.cadence = "weekly";
  note.note = "Look at the March receipts";
  note.queued_at = "2026-03-01T10:00:00Z";
  // In "growth-round--shop" the double hyphen separates the cadence from the map. The flag set to
  // true adds ", finishing".
  EXPECT_EQ(round_status::describe_rounds({{"qm-dreamer-weekly-v0f3a9c21-1767225600", true},
                                           {"qm-dreamer-growth-round--shop-v0f3a9c21-1767225660", false}},
                                          {note}),
            "Rounds running in this vault:\n"
            "- weekly · no map or period · started 2026-01-01 00:00, finishing (qm-dreamer-weekly-v0f3a9c21-1767225600)\n"
            "- growth-round · map `shop` · started 2026-01-01 00:01 (qm-dreamer-growth-round--shop-v0f3a9c21-1767225660)\n"
            "\n"
            "Notes waiting for a round:\n"
            "- weekly · no map · queued 2026-03-01T10:00:00Z · \"Look at the March receipts\"");
}

}  // namespace
}  // namespace qm
