#pragma once
// The person's photo library as the caption work sees it. Linux has no photo
// library: every read fails with the Photos-unavailable error, except for a
// demo identity, whose pictures come from its demo dataset.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "records/photo_probe_records.hpp"

namespace qm::photo_library {

/// The platform word of the messages.
inline constexpr std::string_view kPlatformWord = "linux";

/// "{operation} needs the Photos library, which exists only on macOS (this
/// build targets linux). No photo was read, written or skipped."
Error unavailable_error(std::string_view operation);

/// The active identity when it names a demo dataset.
struct DemoIdentity {
  std::string dataset_root;
  std::string identity_id;
};

/// None when the configuration does not load, has no active identity, or the
/// active identity has no demo dataset.
std::optional<DemoIdentity> active_demo_identity();

/// The picture of a demo photo from its dataset.
Result<std::string> picture_from_fixture(const DemoIdentity& demo, std::string_view photo_uuid);

/// The full-size picture of a photo (blocking).
Result<std::string> read_photo_full_size(std::string_view photo_uuid);

/// A picture of the photo when the full-size read failed (blocking):
/// `arrived_late` tells the full picture from a smaller copy.
struct FallbackPicture {
  std::string bytes;
  bool arrived_late = false;
};
Result<FallbackPicture> read_photo_fallback(std::string_view photo_uuid);

/// The photo's modification date as the library reports it (none: it has
/// none); with a demo identity always none.
Result<std::optional<std::string>> photo_modification_date(std::string_view photo_uuid);

/// The library's view of a helper process: the daemon's own program run
/// with "photos-probe" (and "--with-data" for a photo count). Errors are the
/// texts of the probe's "helper_error".
Result<photo_probe_records::PhotoAccessView> run_photos_probe(bool with_data);

/// GET /photos/probe's record (blocking): this process's view, which here is
/// always that there is no library, beside the helper's.
photo_probe_records::GrantProbe grant_probe(bool with_data);

}  // namespace qm::photo_library
