#pragma once
// Rounds of the dreamer loop with the agent stand-in in real tmux: the
// person has accepted the agent terms, the daemon's wiring is installed,
// and the rounds' events are recorded.

#include <memory>

#include "core-lib/integrations/agent_session_fixture.hpp"
#include "daemon/dreamer_trigger.hpp"
#include "integrations/note_queue.hpp"
#include "support/event_recorder.hpp"

namespace qm::test {

class DreamerRoundTest : public AgentSessionTest {
 protected:
  void SetUp() override {
    AgentSessionTest::SetUp();
    note_queue::use_file_for_tests(root() / "queued-notes.json");
    write_file("vault/.quillmere/browser-handover.json", R"({"acceptedAt": "2026-01-01T00:00:00Z"})");
    (void)dreamer_trigger::consent_refusal(vault());  // installs the daemon's wiring
    events_ = std::make_shared<EventRecorder>();
  }
  std::shared_ptr<EventRecorder> events_;
};

}  // namespace qm::test
