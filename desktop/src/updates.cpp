/*
 * Logs kUpdatesOff on every call and returns a disabled item for the menu.
 */
#include "updates.hpp"

#include "app_log.hpp"

namespace qm::updates {

UpdateItem configure_updater() {
  app_log::log_line("updates", kUpdatesOff);
  return {"Updates come from the download page", false};
}

}  // namespace qm::updates
