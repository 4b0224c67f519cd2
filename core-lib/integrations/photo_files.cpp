/*
 * Turns a photo identifier into something a caller can hand out: the path of its source file, the
 * bytes of a demo picture, or a live-photo movie. Path look-ups take the allowed roots from the
 * configuration and the recorded source from the read-only index, then compare real paths before
 * answering. The demo look-up goes from the index to the note, its identity and that identity's
 * dataset. The movie look-up tries a chain of identifiers and gathers the failures into one text.
 * Apart from the logger, no state is kept between calls: the index and configuration are opened
 * afresh where needed.
 */
#include "integrations/photo_files.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "integrations/media_folders.hpp"
#include "integrations/photo_copies.hpp"
#include "utils/config_service.hpp"
#include "utils/file_text.hpp"
#include "utils/frontmatter.hpp"
#include "utils/path_guard.hpp"

namespace qm::photo_files {
namespace fs = std::filesystem;
namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("photo_files");
  return l;
}

}  // namespace

// NotFound leaves the switch and shares the final return, so a value outside the enumerators also
// gives 404.
int PhotoError::status() const {
  switch (kind) {
    case Kind::Internal:
      return 500;
    case Kind::Forbidden:
      return 403;
    case Kind::NotFound:
      break;
  }
  return 404;
}

// Order matters: source_file_for_photo puts a relative source below the first root. Media holds
// that place when it is served; otherwise the first media folder takes it.
std::vector<fs::path> photo_roots(const AppConfig& config) {
  std::vector<fs::path> roots;
  // A Media folder that is a link out of the vault serves nothing.
  if (!config.quillmere_path.empty())
    if (fs::path media = fs::path(config.quillmere_path) / "Media";
        path_guard::resolve_within(media, config.quillmere_path))
      roots.push_back(std::move(media));
  for (auto& folder : media_folders::normalized_list(config))
    roots.push_back(std::move(folder));
  return roots;
}

// Three outcomes: a path, an empty optional when no source is recorded, or an error text. The
// checks run from the path as written to the path as resolved, and the resolved one is returned,
// so the caller gets exactly the path that was judged.
Result<std::optional<fs::path>> source_file_for_photo(const registry::ReadOnlyIndex& index,
                                                      std::string_view photo_uuid,
                                                      const std::vector<fs::path>& roots) {
  auto source = registry::photo_source_file(index, photo_uuid);
  if (!source) return fail("could not read the index: {}", source.error().display());
  if (!*source) return std::optional<fs::path>();
  const std::string& value = **source;
  // With a first root of /v/Media, a recorded "2024/a.jpg" becomes /v/Media/2024/a.jpg; an
  // absolute source is kept as it is.
  fs::path candidate(std::string(unicode::trim_white_space(value)));
  if (!roots.empty() && candidate.is_relative()) candidate = roots.front() / candidate;
  const std::string shown = candidate.string();
  auto refuse = [&] {
    return fail("photo {} is {}, which is not in the Media folder or a photo folder the app reads",
                photo_uuid, shown);
  };
  // Still relative means there was no root to join, or the first root is itself relative; either
  // way the path would depend on the working directory.
  if (candidate.is_relative()) return refuse();
  // This must come before the canonical call: when that fails, the candidate is held against the
  // roots as written, with its ".." parts unresolved.
  for (const auto& part : candidate)
    if (part == "..") return refuse();
  // Judge the real file: a link inside a root may point anywhere.
  std::error_code ec;
  const fs::path real = fs::canonical(candidate, ec);
  // A path that does not resolve is reported as gone only when it lies under a root. Elsewhere the
  // answer is the same refusal an existing outside file gets, so the text does not tell whether
  // such a file exists.
  if (ec) {
    bool under_root = false;
    for (const auto& root : roots)
      under_root = under_root || path_guard::is_within(candidate, root);
    if (!under_root) return refuse();
    return fail("photo {} was {}, and that file is not there any more", photo_uuid, shown);
  }
  // The roots are resolved too, since the file's path already is: a root reached through a link
  // would otherwise not match its own files. A root that does not resolve is passed over, and with
  // no roots at all the file is refused.
  bool inside = false;
  for (const auto& root : roots) {
    std::error_code root_ec;
    const fs::path real_root = fs::canonical(root, root_ec);
    if (!root_ec && path_guard::is_within(real, real_root)) inside = true;
  }
  if (!inside) return refuse();
  // canonical also succeeds for a directory, so existing is not enough.
  if (!fs::is_regular_file(real, ec))
    return fail("photo {} was {}, and that file is not there any more", photo_uuid, shown);
  return std::optional<fs::path>(real);
}

std::optional<std::string> fixture_photo_bytes(std::string_view photo_uuid) {
  auto index = registry::open_read_only();
  if (!index) return std::nullopt;
  auto found = registry::photo_note(*index, photo_uuid);
  if (!found || !*found) return std::nullopt;
  const std::string& note = (*found)->file_path;
  const std::string& identity = (*found)->identity_id;
  if (identity.empty()) return std::nullopt;
  auto config = config_service::load_config();
  if (!config) return std::nullopt;
  auto owner = std::find_if(config->identities.begin(), config->identities.end(),
                            [&](const Identity& i) { return i.id == identity; });
  // Only an identity with a demo dataset goes further, so an ordinary photo ends here before its
  // note is read.
  if (owner == config->identities.end() || !owner->demo_dataset_root) return std::nullopt;
  auto text = file_text::read_all(note);
  if (!text) return std::nullopt;
  auto fm = frontmatter::parse_asset_note(*text);
  if (!fm || !fm->original_filename) return std::nullopt;
  // A plain file name only: the note may not lead the look-up out of the library.
  const fs::path name(*fm->original_filename);
  // "IMG_1.jpg" passes, while "a/IMG_1.jpg" and "/IMG_1.jpg" have a parent path. The backslash is
  // tested by hand because it is not a separator on Linux.
  if (name.empty() || name.has_parent_path() || name == "." || name == ".." ||
      fm->original_filename->find('\\') != std::string::npos)
    return std::nullopt;
  const fs::path library =
      fs::path(*owner->demo_dataset_root) / "generate/photos/library" / owner->id;
  std::error_code ec;
  // Looks one level down and takes the first folder holding the name, in whatever order the
  // directory lists them. Each file test has its own error code, because a miss written to ec
  // would end the loop.
  for (fs::directory_iterator it(library, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path file = it->path() / name;
    std::error_code file_ec;
    if (!fs::is_regular_file(file, file_ec)) continue;
    auto bytes = file_text::read_all(file);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
  }
  // A library that cannot be listed ends quietly; the warning is kept for one that was walked to
  // its end without a match.
  if (ec) return std::nullopt;
  logger()->warn("fixture photo {} ({}) not found under {}", photo_uuid, *fm->original_filename,
                 library.string());
  return std::nullopt;
}

// The empty optional of source_file_for_photo becomes an error here, so callers handle only a path
// or a failure.
Result<fs::path> resolve_photo_file(std::string_view photo_uuid) {
  auto config = QM_TRY(config_service::load_config());
  auto index = QM_TRY(registry::open_read_only());
  auto found = QM_TRY(source_file_for_photo(index, photo_uuid, photo_roots(config)));
  if (!found) return fail("Photo not found: no photo {} in the index", photo_uuid);
  return *found;
}

std::string photos_unavailable(std::string_view what) {
  return fmt::format("no Photos library on {} — cannot read the Live Photo video of {}", "linux",
                     what);
}

// CheckFailed falls out of the switch to the last return, which makes Internal the answer for any
// state not handled above it.
std::optional<PhotoError> access_refusal(const PhotosAccess& access) {
  switch (access.state) {
    case PhotosAccess::State::Granted:
      return std::nullopt;
    case PhotosAccess::State::GrantedButStale:
      return PhotoError{
          PhotoError::Kind::Forbidden,
          "Photos access is granted, but the process that reads the library started before you granted it and can no longer see any photos. Restarting the helper fixes it."};
    case PhotosAccess::State::NotAuthorized:
      return PhotoError{PhotoError::Kind::Forbidden,
                        fmt::format("Photos library access not authorized ({})", access.text)};
    case PhotosAccess::State::CheckFailed:
      break;
  }
  return PhotoError{PhotoError::Kind::Internal,
                    fmt::format("Permission check failed: {}", access.text)};
}

std::optional<std::string> cloud_identifier_for_photo(std::string_view photo_uuid) {
  auto index = registry::open_read_only();
  if (!index) return std::nullopt;
  auto found = registry::photo_cloud_identifier(*index, photo_uuid);
  if (!found) return std::nullopt;
  return std::move(*found);
}

// The look-up takes a list of photos and answers by identifier, so a photo with no entry yields an
// empty list.
std::vector<std::string> copy_cloud_ids(std::string_view photo_uuid) {
  auto index = registry::open_read_only();
  if (!index) return {};
  const std::string uuid(photo_uuid);
  auto copies = photo_copies::cloud_ids_of_copies(*index, {uuid});
  auto found = copies.find(uuid);
  return found == copies.end() ? std::vector<std::string>() : std::move(found->second);
}

Result<std::string> export_live_video(std::string_view local_id) {
  return fail(photos_unavailable(local_id));
}

std::optional<std::string> resolve_cloud_id(std::string_view) {
  return std::nullopt;
}

// Returns at the first movie found; until then message collects what failed. With
// export_live_video and resolve_cloud_id as defined above, every call reaches the final failure.
Result<std::string> live_video_for_photo(std::string_view photo_uuid) {
  // Logged where the vision-model integration logs its photo look-ups.
  std::string message;
  auto first = export_live_video(photo_uuid);
  if (first) return first;
  message = first.error().display();
  // Through the cloud identifier: a photo indexed on another computer has
  // another local identifier here.
  const auto cloud_id = cloud_identifier_for_photo(photo_uuid);
  const auto local_id = cloud_id ? resolve_cloud_id(*cloud_id) : std::nullopt;
  if (!local_id) {
    message = fmt::format(
        "{} — no cloud_identifier is stored for this asset, so it can't be resolved to this Mac's Photos library (the photo_uuid came from another Mac). Re-index on the Mac that owns the library, or run the cloud-id backfill.",
        message);
  } else if (*local_id != photo_uuid) {
    // An identifier equal to photo_uuid is not tried again, as it has just failed; message then
    // keeps the first error alone.
    logger()->info("photo_uuid {} not local; resolved via cloud_identifier → {}", photo_uuid,
                   *local_id);
    auto second = export_live_video(*local_id);
    if (second) return second;
    message = fmt::format("{} — and the cloud-resolved id for this Mac ({}) also failed: {}",
                          message, *local_id, second.error().display());
  }
  // Another copy of the same picture may still be in the library.
  for (const auto& copy : copy_cloud_ids(photo_uuid)) {
    // A copy that does not resolve or export is skipped silently, so its error is not part of the
    // final text.
    auto copy_id = resolve_cloud_id(copy);
    if (!copy_id) continue;
    auto bytes = export_live_video(*copy_id);
    if (!bytes) continue;
    logger()->info("photo_uuid {} is not in Photos; showing another copy of the same picture ({})",
                   photo_uuid, *copy_id);
    return bytes;
  }
  return fail(std::move(message));
}

}  // namespace qm::photo_files
