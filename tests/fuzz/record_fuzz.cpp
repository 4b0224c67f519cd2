// Fuzzes the record readers (objects, the array form, tagged and untagged
// variants, defaults) on JSON text: an error or a record that writes and
// reads back as the same record, never a crash.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.hpp"
#include "records/daemon_status.hpp"
#include "records/logs_query.hpp"
#include "records/note_queue.hpp"
#include "records/speech_sidecar_event.hpp"
#include "records/suggested_action.hpp"
#include "records/time_log_entry.hpp"
#include "records/wakeup.hpp"

namespace {

template <class T>
void round_trip(std::string_view text) {
  auto r = qm::codec::from_json<T>(text);
  if (!r) return;
  const std::string out = qm::codec::to_json(*r);
  auto back = qm::codec::from_json<T>(out);
  if (!back || !(*back == *r)) {
    std::fprintf(stderr, "record does not read back:\n%s\n", out.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip<qm::DaemonStatus>(text);
  round_trip<qm::QueuedNote>(text);
  round_trip<std::vector<qm::HeldRound>>(text);
  round_trip<qm::Wakeup>(text);
  round_trip<qm::SpeechSidecarEvent>(text);
  round_trip<std::vector<qm::SuggestedAction>>(text);
  round_trip<std::vector<qm::TimeLogEntry>>(text);
  (void)qm::codec::from_query<qm::LogsQuery>(text);
  return 0;
}
