/*
 * Gives workers a period that the environment can override, and one shared rescan signal.
 */
#include "workers/worker_types.hpp"

#include <cstdlib>

namespace qm::worker_types {

std::chrono::milliseconds period_or_override(std::chrono::milliseconds normal) {
  const char* text = std::getenv("QM_WORKER_PERIOD_MS");
  if (text == nullptr || *text == '\0') return normal;
  char* end = nullptr;
  const long long ms = std::strtoll(text, &end, 10);
  // The whole text must be a positive number: "250" counts, "250ms" and "0" give `normal`.
  if (*end != '\0' || ms <= 0) return normal;
  return std::chrono::milliseconds(ms);
}

std::shared_ptr<Notify> media_rescan_signal() {
  static const auto signal = std::make_shared<Notify>();
  return signal;
}

}  // namespace qm::worker_types
