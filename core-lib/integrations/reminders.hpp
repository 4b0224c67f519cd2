#pragma once
// The platform's reminders service, which triage asks for a reminder of each
// urgent task. This platform has none: access is "not_supported" and every
// creation answers that reminders exist only on macOS.

#include <optional>
#include <string>

#include "base/error.hpp"

namespace qm::reminders {

struct ReminderAccess {
  std::string status;
  bool granted = false;
};

struct ReminderRequest {
  std::string title;
  std::string notes;
  std::string date;
  std::optional<std::string> list;  // the reminders list; unset: the default one
};

struct ReminderResult {
  std::optional<std::string> id;
  std::optional<std::string> error;
  bool success = false;
};

/// Whether this process may create reminders.
Result<ReminderAccess> access_status();

/// Creates one reminder.
Result<ReminderResult> create_reminder(const ReminderRequest& request);

}  // namespace qm::reminders
