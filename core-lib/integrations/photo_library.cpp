#include "integrations/photo_library.hpp"

#include <fmt/format.h>

#include "models/app_config.hpp"
#include "utils/config_service.hpp"
#include "utils/photos_fixture.hpp"

namespace qm::photo_library {

Error unavailable_error(std::string_view operation) {
  return Error(fmt::format(
      "{} needs the Photos library, which exists only on macOS (this build targets {}). No photo was read, written or skipped.",
      operation, kPlatformWord));
}

std::optional<DemoIdentity> active_demo_identity() {
  auto config = config_service::load_config();
  if (!config) return std::nullopt;
  const Identity* identity = app_config::find_active_identity(*config);
  if (!identity || !identity->demo_dataset_root) return std::nullopt;
  return DemoIdentity{*identity->demo_dataset_root, identity->id};
}

Result<std::string> picture_from_fixture(const DemoIdentity& demo, std::string_view photo_uuid) {
  // Only read: the dataset is shipped data and stays as it is.
  return photos_fixture::picture_from_fixture(demo.dataset_root, demo.identity_id, photo_uuid);
}

Result<std::string> read_photo_full_size(std::string_view photo_uuid) {
  auto demo = active_demo_identity();
  if (!demo) return std::unexpected(unavailable_error("reading a photo"));
  return picture_from_fixture(*demo, photo_uuid);
}

Result<FallbackPicture> read_photo_fallback(std::string_view photo_uuid) {
  auto bytes = QM_TRY(read_photo_full_size(photo_uuid));
  return FallbackPicture{std::move(bytes), true};
}

Result<std::optional<std::string>> photo_modification_date(std::string_view) {
  if (active_demo_identity()) return std::nullopt;
  return std::unexpected(unavailable_error("checking a photo's status"));
}

}  // namespace qm::photo_library
