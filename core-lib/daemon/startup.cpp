/*
 * Prepares the daemon's configuration and data before its workers run. The bootstrap gives a fresh
 * install a data folder, an identity and a first saved configuration. The VLM and GPU corrections
 * each load, change and save the configuration themselves and record an id in completed_migrations
 * so that they are not repeated. Deciding the hold looks at pending vault-layout migrations, runs
 * the v4 one when forced, then checks again. Several steps come from daemon_wiring's services and
 * are skipped when not wired.
 */
#include "daemon/startup.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "base/debug_text.hpp"
#include "base/log.hpp"
#include "base/utc_time.hpp"
#include "daemon/daemon_wiring.hpp"
#include "integrations/media_folders.hpp"
#include "registry/read_only.hpp"
#include "services/media/caption_unreachable_retry.hpp"
#include "services/media/photo_url_migration.hpp"
#include "services/agents/vault_layout.hpp"
#include "utils/cache_cell.hpp"
#include "utils/config_service.hpp"
#include "utils/file_text.hpp"
#include "utils/frontmatter.hpp"
#include "utils/task_pool.hpp"
#include "utils/user_dirs.hpp"

namespace qm::startup {
namespace fs = std::filesystem;
namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("startup");
  return l;
}

// These ids are stored in completed_migrations, so changing one makes its step look undone on
// installs that have finished it.
constexpr std::string_view kBootstrapId = "fresh_install_bootstrap";
constexpr std::string_view kGpuTranscriptionId = "v0.2.0_windows_gpu_transcription";
constexpr std::string_view kVlmReseedId = "v0.11_vlm_backend_reseed";

bool recorded(const AppConfig& config, std::string_view id) {
  return std::ranges::find(config.completed_migrations, id) != config.completed_migrations.end();
}

// Adds the identity's iCloud source unless one is there. The check goes by identity and provider,
// not by the source's own id, so calling this again for the same identity leaves the list as it
// is.
void add_icloud_source(AppConfig& config, const std::string& user, const std::string& identity_id,
                       const std::string& now) {
  bool exists = std::ranges::any_of(config.cloud_sources, [&](const CloudSource& s) {
    return s.identity_id == identity_id && s.provider == "icloud";
  });
  if (exists) return;
  config.cloud_sources.push_back(CloudSource{fmt::format("{}-icloud", user),
                                             identity_id,
                                             "icloud",
                                             "iCloud",
                                             std::nullopt,
                                             {},
                                             {"photos", "voice"},
                                             now,
                                             now});
}

// Picks the data folder: the candidate when it is missing, empty or one of
// our vaults; else the first free "<name> N" beside it.
struct FolderChoice {
  fs::path folder;
  bool declined = false;
};

// Works from what is on disk and creates nothing. For a candidate "Vault" that holds unrelated
// files it tries "Vault 2", then "Vault 3", in the same parent folder and returns the first that
// does not exist, marked as declined.
FolderChoice choose_data_folder(const fs::path& candidate) {
  static constexpr std::string_view kOurs[] = {"Notes",        "Registry",  ".quillmere",
                                               ".tallyhandai", ".coinwise", ".scribewell",
                                               ".tendwell",    ".leadloom", ".salesmith"};
  std::error_code ec;
  if (!fs::exists(candidate, ec)) return {candidate};
  // A plain file at the candidate's path fails is_directory, so it is not taken for an empty
  // folder; an error while listing also counts as not empty.
  bool empty = fs::is_directory(candidate, ec) && fs::is_empty(candidate, ec) && !ec;
  if (empty) return {candidate};
  for (auto name : kOurs)
    if (fs::exists(candidate / name, ec)) return {candidate};
  // A path ending in a separator has an empty filename(), so the numbered names are then built on
  // "Vault".
  std::string base = candidate.filename().empty() ? "Vault" : candidate.filename().string();
  for (int n = 2; n <= 99; ++n) {
    fs::path alt = candidate.parent_path() / fmt::format("{} {}", base, n);
    if (!fs::exists(alt, ec) || n == 99) return {alt, true};
  }
  return {candidate, true};
}

// One correction step: a load, a change, a save; its failure only warns.
void gpu_transcription_correction() {
  auto run = [&]() -> Status {
    auto config =
        QM_TRY_CTX(config_service::load_config(), "windows_gpu_transcription: load config");
    if (recorded(config, kGpuTranscriptionId)) return {};
    if (config.cpu_only_transcription) {
      logger()->info(
          "windows_gpu_transcription: clearing the stored cpu_only_transcription (the old x86_64 default); "
          "transcription will try the GPU (Vulkan) first");
      config.cpu_only_transcription = false;
    }
    // The id is recorded even when the flag was already false. Otherwise a person who later chose
    // CPU-only transcription would have that choice cleared on the next start.
    config.completed_migrations.emplace_back(kGpuTranscriptionId);
    QM_TRY_CTX(config_service::save_config(config), "windows_gpu_transcription: save config");
    return {};
  };
  if (auto done = run(); !done)
    logger()->warn("windows_gpu_transcription migration failed: {}", done.error().display());
}

void vlm_reseed_correction() {
  auto run = [&]() -> Status {
    auto config = QM_TRY_CTX(config_service::load_config(), "vlm_backend_reseed: load config");
    if (recorded(config, kVlmReseedId)) return {};
    auto path = QM_TRY(config_service::config_file_path());
    // Stays empty when the file cannot be read; the reseed step is still called and receives no
    // text.
    std::optional<std::string> raw;
    if (auto text = file_text::read_all(path)) raw = std::move(*text);
    const auto& reseed = daemon_wiring::services().vlm_backend_reseed;
    // A build without this step returns before the id is recorded, so a later build that has it
    // will still run it.
    if (!reseed) return {};
    // An error here leaves before the record and the save, so the correction is tried again on the
    // next start.
    QM_TRY(reseed(config, raw));
    config.completed_migrations.emplace_back(kVlmReseedId);
    QM_TRY_CTX(config_service::save_config(config), "vlm_backend_reseed: save config");
    return {};
  };
  if (auto done = run(); !done) {
    logger()->warn("v0.11_vlm_backend_reseed migration failed: {}", done.error().display());
    fmt::print(stderr, "warning: vlm_backend_reseed migration failed ({})\n",
               debug_text::escape_controls(done.error().display()));
  }
}

// Photos a stopped daemon was describing go back to the queue, on a task
// of their own.
void start_caption_retry_task(std::shared_ptr<RegistrySlot> slot) {
  // The task holds its own share of the slot, which keeps the slot alive after the caller has
  // returned.
  task_pool::spawn([slot = std::move(slot)] {
    // The list is read under the index's lock; the notes are rewritten after.
    auto notes = slot->with_reader([](const registry::ReadOnlyIndex* index) -> Result<std::vector<std::string>> {
      if (index == nullptr) return fail("Index not initialized");
      return registry::visual_processing_notes(*index);
    });
    if (!notes) {
      logger()->warn("caption_unreachable_retry failed: {}", notes.error().display());
      return;
    }
    if (auto requeued = caption_unreachable_retry::requeue_notes(*notes); requeued > 0)
      logger()->info("caption_unreachable_retry: {} photo notes set back to pending", requeued);
  });
}

void photo_reading_correction() {
  if (auto done = media_folders::correct_photo_reading(); !done)
    logger()->warn("local_ai_only_in_qm correction failed: {}", done.error().display());
}

// Pending only when the check is wired and answers true. A missing or failed check counts as not
// pending, so neither holds the start.
bool v3_pending(const AppConfig& config) {
  const auto& needs_v3 = daemon_wiring::services().needs_v3_folder_migration;
  return needs_v3 && needs_v3(config).value_or(false);
}

// The vault-layout migration's preview; none while the migration is not
// part of the build or when the preview fails (logged).
std::optional<daemon_wiring::V4MigrationPreview> v4_preview() {
  const auto& services = daemon_wiring::services();
  if (!services.preview_v4_migration || !services.run_v4_migration) return std::nullopt;
  auto preview = services.preview_v4_migration();
  if (!preview) {
    logger()->warn("v4 preview failed: {}", preview.error().display());
    return std::nullopt;
  }
  return std::move(*preview);
}

CacheCell<std::optional<std::string>>& declined_slot() {
  static CacheCell<std::optional<std::string>> slot;
  return slot;
}

// USER, else LOGNAME, else "user" (an empty value counts as a value).
std::string user_name_or_default() {
  if (const char* user = std::getenv("USER")) return user;
  if (const char* logname = std::getenv("LOGNAME")) return logname;
  return "user";
}


}  // namespace

void set_declined_vault_folder(std::optional<std::string> folder) {
  declined_slot().set(std::move(folder));
}

std::optional<std::string> declined_vault_folder() {
  return declined_slot().get();
}

// Asks the v3 check first and returns at once if it says yes, so the v4 preview is made only when
// v3 is not pending. A failed preview counts as no migration and, unlike in v4_preview, is not
// logged here.
bool layout_migration_pending(const AppConfig& config) {
  const auto& services = daemon_wiring::services();
  if (v3_pending(config)) return true;
  if (!services.preview_v4_migration) return false;
  auto preview = services.preview_v4_migration();
  return preview && preview->needs_migration;
}

std::string current_dir_text() {
  std::error_code ec;
  auto dir = fs::current_path(ec);
  return ec ? std::string("?") : dir.string();
}

// All four conditions must hold: neither path set, no active identity and no bootstrap record. The
// record keeps an install from being bootstrapped a second time even if its paths and identity are
// later cleared.
bool needs_fresh_install_bootstrap(const AppConfig& config,
                                   const std::optional<std::string>& active_identity) {
  return config.quillmere_path.empty() && config.vault_path.empty() && !active_identity &&
         !recorded(config, kBootstrapId);
}

// Fills the caller's config in place, then makes the folders, then saves. A failed home lookup
// returns before anything is changed, but after a failed save the new values are still in config
// although the call reported an error.
Status fresh_install_bootstrap(AppConfig& config) {
  auto home = user_dirs::home_dir();
  if (!home) return fail("Could not resolve home directory");
  fs::path candidate = fs::path(*home) / app_config::kProductName;
  auto choice = choose_data_folder(candidate);
  if (choice.declined) {
    fmt::print(
        stderr,
        "  NOTE:     {} already exists and is not one of our vaults — leaving it untouched and using {} "
        "instead\n",
        debug_text::escape_controls(candidate.string()),
        debug_text::escape_controls(choice.folder.string()));
    set_declined_vault_folder(candidate.string());
  }
  std::string user = user_name_or_default();
  std::string id = fmt::format("{}-personal", user);
  std::string shown = user;
  // Capitalises ASCII a to z alone; an empty name or any other first character stays as it is. The
  // id keeps the original spelling: "user" gives the id "user-personal" and the display name "User
  // (Personal)".
  if (!shown.empty() && shown[0] >= 'a' && shown[0] <= 'z')
    shown[0] = static_cast<char>(shown[0] - 'a' + 'A');
  std::string display_name = fmt::format("{} (Personal)", shown);
  fmt::print(
      stderr,
      "Fresh install detected — bootstrapping defaults:\n  folder:   {}\n  identity: {} ({})\n",
      debug_text::escape_controls(choice.folder.string()), debug_text::escape_controls(id),
      debug_text::escape_controls(display_name));
  // One timestamp is taken for both the identity and its iCloud source, so that their times agree.
  std::string now = utc_time::now_rfc3339();
  config.quillmere_path = choice.folder.string();
  config.identities.push_back(Identity{id, display_name, now, true, std::nullopt});
  config.active_identity_id = id;
  add_icloud_source(config, user, id, now);
  config.selected_assets = {"photos", "voicememos"};
  config.completed_migrations.emplace_back(kBootstrapId);
  // The folders come first and the record last: a stop in between leaves a
  // configuration that bootstraps again, never one that names a folder that
  // was never made.
  if (auto made = vault_layout::scaffold_data_folder(choice.folder, /*mobile_sync=*/false); !made)
    fmt::print(stderr, "Warning: failed to scaffold data folder: {}\n",
               debug_text::escape_controls(made.error().display()));
  QM_TRY_CTX(config_service::save_config(config), "Failed to persist fresh-install bootstrap");
  fmt::print(stderr, "Bootstrap complete.\n\n");
  return {};
}

// Works on the calling thread up to the last step, which only starts a task. The VLM and GPU
// corrections each read the whole configuration and write it back, so they must stay one after the
// other: side by side, the later save could undo the other's change and its record.
void run_startup_corrections(const fs::path& registry_dir, std::uint16_t port,
                             std::shared_ptr<RegistrySlot> slot) {

  // The two passes have separate ids, and the second runs even if the first failed. The label
  // serves the messages alone.
  for (auto [id, label] : {std::pair{"photo_url_v1", ""}, std::pair{"photo_url_v2", " v2"}}) {
    auto done = photo_url_migration::run_photo_url_migration(registry_dir, id, port);
    if (!done) {
      logger()->warn("Registry photo-URL{} migration failed: {}", label, done.error().display());
      fmt::print(stderr, "warning: registry photo-URL{} migration failed ({})\n", label,
                 debug_text::escape_controls(done.error().display()));
    }
  }
  vlm_reseed_correction();
  gpu_transcription_correction();
  photo_reading_correction();
  start_caption_retry_task(std::move(slot));
}

// Looks at what is pending, then either runs the v4 migration (when forced) or prints a banner
// with the details, and finally returns the answer of layout_migration_pending combined with
// pre-onboarding. A failed forced migration returns its error before that last step.
Result<bool> decide_hold(bool force_migrate, bool pre_onboarding,
                         const std::shared_ptr<DaemonState>& state) {
  // A configuration that cannot be loaded is replaced by the defaults, so the checks still have
  // something to judge.
  auto load = [] {
    return config_service::load_config().value_or(app_config::default_app_config());
  };
  daemon_wiring::V4MigrationPreview view =
      v4_preview().value_or(daemon_wiring::V4MigrationPreview{});
  bool v3 = v3_pending(load());
  if (v3 || view.needs_migration) {
    if (force_migrate) {
      fmt::print(stderr, "--force-migrate: running pending migrations with defaults\n");
      if (view.needs_migration) {
        // The recommended index may be out of range, for instance 0 with no old folders, and the
        // identity id then takes its place. With two old folders an index of 1 picks the second.
        std::string primary = view.recommended_primary_idx < view.old_folders.size()
                                  ? view.old_folders[view.recommended_primary_idx]
                                  : view.identity_id;
        std::string id = view.identity_id.empty() ? "personal" : view.identity_id;
        std::string name =
            view.identity_display_name.empty() ? "Personal" : view.identity_display_name;
        fmt::print(stderr, "  v4: mapping primary folder '{}' to identity '{}'\n",
                   debug_text::escape_controls(primary), debug_text::escape_controls(id));
        // Listeners first see "preparing" with done false, then one "complete" event with done
        // true on success and failure alike; the failure carries an extra "error" field that tells
        // them apart.
        state->events->emit("migration-progress", {{"migration", "v4"},
                                                   {"phase", "preparing"},
                                                   {"message", "Preparing migration..."},
                                                   {"done", false}});
        auto summary = daemon_wiring::services().run_v4_migration(primary, id, name, *state);
        if (!summary) {
          std::string text = summary.error().display();
          state->events->emit("migration-progress",
                              {{"migration", "v4"},
                               {"phase", "complete"},
                               {"message", fmt::format("Migration failed: {}", text)},
                               {"done", true},
                               {"error", text}});
          fmt::print(stderr, "  v4: FAILED — {}\n", debug_text::escape_controls(text));
          return std::unexpected(summary.error());
        }
        state->events->emit(
            "migration-progress",
            {{"migration", "v4"}, {"phase", "complete"}, {"message", *summary}, {"done", true}});
        fmt::print(stderr, "  v4: {}\n", debug_text::escape_controls(*summary));
      }
    } else {
      std::string rule(62, '=');
      fmt::print(stderr, "\n{}\n  Migrations pending — workers held until user acknowledges.\n",
                 rule);
      fmt::print(stderr, "  v3 needed: {}\n  v4 needs migration: {}\n", v3, view.needs_migration);
      if (view.needs_migration) {
        fmt::print(stderr, "    old folders: {}\n    legacy dirs: {}\n", view.old_folders.size(),
                   view.legacy_dirs.size());
        if (view.recommended_primary_idx < view.old_folders.size())
          fmt::print(stderr, "    recommended primary: \"{}\"\n",
                     debug_text::escape_controls(view.old_folders[view.recommended_primary_idx]));
        else
          fmt::print(stderr, "    recommended primary: None\n");
      }
      fmt::print(stderr,
                 "  Launch the app to run the wizard, or re-invoke with --force-migrate.\n{}\n\n",
                 rule);
    }
  }
  // The configuration is loaded again because a migration run above may have changed it; the
  // earlier answer could hold a start whose migration has just finished. Pre-onboarding holds the
  // start whatever the migrations say.
  bool held = layout_migration_pending(load()) || pre_onboarding;
  if (held) {
    fmt::print(stderr, "Migrations still pending — holding entity generation + workers.\n");
    fmt::print(stderr, "HTTP API + photo server remain live so the app can drive the wizard.\n");
  }
  return held;
}

}  // namespace qm::startup
