/*
 * Answers both calls with fixed values; a refused reminder is a successful `Result` whose
 * `success` is false.
 */
#include "integrations/reminders.hpp"

namespace qm::reminders {

Result<ReminderAccess> access_status() {
  return ReminderAccess{"not_supported", false};
}

Result<ReminderResult> create_reminder(const ReminderRequest&) {
  return ReminderResult{std::nullopt, "Reminders only supported on macOS", false};
}

}  // namespace qm::reminders
