/*
 * Works out which folders are read for photos and recordings, and adjusts the configuration so
 * that photos found there can be used. A configured list replaces the defaults altogether, even
 * when it is empty; either one then passes through normalized_list, which drops refused, repeated
 * and nested folders. No folder list is kept between calls, so each call looks at the disk again.
 * correct_photo_reading starts from that same list: a folder left in it turns photo capture on,
 * and captioning and the model's download consent follow from capture.
 */
#include "integrations/media_folders.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "base/log.hpp"
#include "utils/config_service.hpp"
#include "utils/path_guard.hpp"
#include "utils/user_dirs.hpp"

namespace qm::media_folders {
namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("media_folders");
  return l;
}

}  // namespace

std::optional<fs::path> pictures_dir() {
  return user_dirs::xdg_user_dir("XDG_PICTURES_DIR", "Pictures");
}

std::optional<fs::path> documents_dir() {
  return user_dirs::xdg_user_dir("XDG_DOCUMENTS_DIR", "Documents");
}

std::vector<fs::path> candidates_in(const std::optional<fs::path>& pictures,
                                    const std::optional<fs::path>& documents,
                                    const std::function<bool(const fs::path&)>& is_dir) {
  std::vector<fs::path> out;
  if (pictures) {
    for (const fs::path& p : {*pictures / "iCloud Photos" / "Photos",
                              *pictures / "iCloud Photos" / "Downloads", *pictures / "Camera Roll"})
      if (is_dir(p)) out.push_back(p);
    // Screenshots is listed by itself only beside one of the folders above; otherwise Pictures is
    // taken whole and covers it. With Camera Roll and Screenshots present both are listed; with
    // Screenshots alone the result is just Pictures.
    if (!out.empty()) {
      if (is_dir(*pictures / "Screenshots")) out.push_back(*pictures / "Screenshots");
    } else if (is_dir(*pictures)) {
      out.push_back(*pictures);
    }
  }
  if (documents) {
    // At most one spelling is taken, since both name the same folder on a file system that ignores
    // case.
    if (is_dir(*documents / "Sound recordings"))
      out.push_back(*documents / "Sound recordings");
    else if (is_dir(*documents / "Sound Recordings"))
      out.push_back(*documents / "Sound Recordings");
  }
  return out;
}

std::vector<fs::path> default_candidates() {
  return candidates_in(pictures_dir(), documents_dir(), [](const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
  });
}

std::vector<fs::path> normalized_list(const std::optional<std::vector<std::string>>& configured) {
  std::vector<fs::path> list;
  if (configured)
    list.assign(configured->begin(), configured->end());
  else
    list = default_candidates();
  // Never walk the whole disk or the system's folders, whatever the file
  // says; a refused folder takes none of the folders inside it along.
  std::erase_if(list, [](const fs::path& p) { return refusal_reason(p).has_value(); });
  // std::unique removes only neighbours that are equal, so the list must be sorted first.
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  std::vector<fs::path> out;
  for (const auto& p : list) {
    // Each folder is checked against the full list, not against `out`: of /a, /a/b and /a/b/c only
    // /a stays.
    bool nested = std::any_of(list.begin(), list.end(), [&](const fs::path& other) {
      return other != p && path_guard::is_within(p, other);
    });
    if (!nested) out.push_back(p);
  }
  return out;
}

std::vector<fs::path> normalized_list(const AppConfig& config) {
  return normalized_list(config.media_folders);
}

std::optional<std::string> refusal_reason(const fs::path& folder) {
  // The system reads such a path only up to the NUL: another folder.
  if (path_guard::holds_nul(folder.native())) return "a path holding a NUL character";
  const fs::path normal = folder.lexically_normal();
  if (!normal.is_absolute()) return "not an absolute folder";
  std::error_code ec;
  // Resolving symbolic links judges a link by its target, so a link to /etc is refused like /etc
  // itself. The weak form also accepts a path whose last parts do not exist yet.
  fs::path real = fs::weakly_canonical(normal, ec);
  if (ec) real = normal;
  if (real == real.root_path()) return "the whole disk";
  // The person's own folders are theirs to choose, wherever the system keeps
  // homes (/var/home on some systems).
  if (auto home = user_dirs::home_dir(); home && !home->empty()) {
    std::error_code home_ec;
    fs::path real_home = fs::weakly_canonical(fs::path(*home), home_ec);
    // A home of "/" must not count here, or every folder would lie within it and the system list
    // below would never be reached.
    if (!home_ec && real_home != real_home.root_path() && path_guard::is_within(real, real_home))
      return std::nullopt;
  }
  static const fs::path kSystem[] = {"/bin", "/boot", "/dev", "/etc", "/lib", "/lib64", "/proc",
                                     "/run", "/sbin", "/sys", "/usr", "/var", "/snap"};
  for (const auto& system : kSystem)
    if (path_guard::is_within(real, system)) return "a system folder";
  return std::nullopt;
}

Status correct_photo_reading() {
  auto config = QM_TRY_CTX(config_service::load_config(), "photo reading: load config");
  AppFeatures f = app_config::effective_features(config);
  bool changed = false;
  // The defaults count here too, so capture can be turned on without any configured folder.
  if (!normalized_list(config).empty() && !f.capture_photos) {
    logger()->info("photo reading: this PC's photo folders are read; turning capture_photos on");
    f.capture_photos = true;
    config.features = f;
    changed = true;
  }
  // This step and the next test the value of capture_photos as the step above left it, so they
  // must stay after it.
  if (f.capture_photos && !f.caption_photos) {
    logger()->info("photo reading: photos are a source but caption_photos was off; turning it on");
    f.caption_photos = true;
    config.features = f;
    changed = true;
  }
  if (f.capture_photos && !config.vlm_model_pull_consent) {
    logger()->info(
        "photo reading: allowing the first download of the photo model '{}' (vlm_model_pull_consent)",
        config.vlm_model);
    config.vlm_model_pull_consent = true;
    changed = true;
  }
  // Once all three settings are in place a further call ends here and leaves the configuration
  // file alone.
  if (!changed) return {};
  QM_TRY_CTX(config_service::save_config(config), "photo reading: save config");
  return {};
}

}  // namespace qm::media_folders
