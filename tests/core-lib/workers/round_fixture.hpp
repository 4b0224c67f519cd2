#pragma once
// Agent rounds with the agent stand-in in real tmux: the person has accepted
// the agent terms and the rounds' events are recorded.

#include <memory>

#include "core-lib/integrations/agent_session_fixture.hpp"
#include "integrations/note_queue.hpp"
#include "support/event_recorder.hpp"

namespace qm::test {

class RoundTest : public AgentSessionTest {
 protected:
  void SetUp() override {
    AgentSessionTest::SetUp();
    note_queue::use_file_for_tests(root() / "queued-notes.json");
    write_file("vault/.quillmere/browser-handover.json", R"({"acceptedAt": "2026-01-01T00:00:00Z"})");
    events_ = std::make_shared<EventRecorder>();
  }
  std::shared_ptr<EventRecorder> events_;
};

}  // namespace qm::test
