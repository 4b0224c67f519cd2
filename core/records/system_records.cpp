/*
 * Turns a failed Chrome install into one line of text.
 */
#include "records/system_records.hpp"

#include <fmt/format.h>

#include "base/debug_text.hpp"

namespace qm::system_records {

std::string debug_text(const ChromeInstallFailure& failure) {
  // Indexed by the enum's value, so the order must follow Stage: Setup is 2, the third name.
  static constexpr std::string_view kStages[] = {"Download", "Unverified", "Setup"};
  return fmt::format("{}({})", kStages[static_cast<int>(failure.stage)],
                     debug_text::quoted(failure.message));
}

}  // namespace qm::system_records
