/*
 * Supplies the disabled update item and, independently of it, records when the application was
 * first started.
 */
#include "app/updates.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "app/app_log.hpp"
#include "decisions/using_the_app.hpp"
#include "utils/atomic_write.hpp"
#include "utils/user_dirs.hpp"

namespace qm::updates {

std::filesystem::path first_seen_path() { return user_dirs::app_local_data_dir() / "first-run-sent" / "first_seen"; }

// A time before 1970 is stored as zero: -5 becomes "0". An existing stamp returns early, before
// any folder is made.
void stamp_first_seen(std::int64_t now) {
  const auto path = first_seen_path();
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) return;
  std::filesystem::create_directories(path.parent_path(), ec);
  (void)atomic_write::link_new_file(path, std::to_string(std::max<std::int64_t>(0, now)));
}

UpdateItem off_item() {
  return {fmt::format("This build cannot update itself. Download the latest from {}.",
                      using_the_app::download_page(product_editions::Edition::Quillmere)),
          false};
}

// Differs from off_item only by the log line, so each call logs the notice again.
UpdateItem configure_updater() {
  app_log::log_line("updates", kUpdatesOff);
  return off_item();
}

}  // namespace qm::updates
