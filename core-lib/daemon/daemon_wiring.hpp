#pragma once
// The subsystems the daemon reaches that are not part of this build yet:
// the vision-backend check, the vault-layout migrations, the question cards
// answered by a recording, the browser-verification sessions, and the photo
// library's access state. Code of this build is called directly; only these
// stay behind a seam.
//
// `OptionalServices` is that list, one member per missing piece, like the
// not-built rows of the worker table. Every member is empty in this build
// but the two spoken-answer members (the recording route's and the
// transcription worker's way to the question cards);
// a caller skips its step quietly while its member is empty, and reports
// every failure of a wired service as its step says. A subsystem that
// becomes part of the build is called directly and leaves the list.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "daemon/daemon_state.hpp"
#include "integrations/photo_files.hpp"
#include "models/app_config.hpp"
#include "services/agents/studios.hpp"

namespace qm::daemon_wiring {

using studios::StudioBrief;

/// What the vault-layout (v4) migration would do.
struct V4MigrationPreview {
  std::vector<std::string> old_folders;
  std::vector<std::string> legacy_dirs;
  std::string identity_id;
  std::string identity_display_name;
  std::size_t recommended_primary_idx = 0;
  bool needs_migration = false;
  bool identity_exists = false;
};

struct OptionalServices {
  // ---- start-up corrections of the configuration
  /// The vision-backend check; applies its outcome to `config` and answers
  /// whether it changed anything.
  std::function<Result<bool>(AppConfig& config, const std::optional<std::string>& raw_text)>
      vlm_backend_reseed;

  // ---- the vault's layout (both migration members are set together)
  /// Whether the v3 folder migration is pending.
  std::function<Result<bool>(const AppConfig& config)> needs_v3_folder_migration;
  std::function<Result<V4MigrationPreview>()> preview_v4_migration;
  std::function<Result<std::string>(const std::string& primary, const std::string& identity_id,
                                    const std::string& display_name, DaemonState& state)>
      run_v4_migration;

  // ---- agent and browser sessions
  /// Kills the vault's browser-verification terminal sessions (blocking).
  std::function<void()> reap_browser_sessions;

  // ---- question cards
  /// Answers the question card that waits for a transcribed recording with
  /// its words (a recording without words leaves the card unlinked):
  /// registry folder, note, transcript. Its outcome is not looked at.
  std::function<void(const std::filesystem::path& registry_dir, const std::filesystem::path& note,
                     const std::optional<std::string>& words)>
      answer_with_recording;

  // ---- the photo library's access
  /// The access state recorded for this process, if any (the status route
  /// leaves it out while empty).
  std::function<std::optional<std::string>()> photos_access;
  /// Whether photos may be read (blocking: it may run the probe helper); the
  /// live-photo route refuses without it.
  std::function<photo_files::PhotosAccess()> photos_access_status;

  // ---- studios

  // ---- recordings that answer question cards, the month timeline
  /// Links an uploaded recording to the question card it answers: card
  /// path (as the request named it), note. The error is the refusal text.
  /// While empty, the record route answers its own refusal text.
  std::function<Status(const std::filesystem::path& card, const std::filesystem::path& note)>
      link_recording_to_card;
};

/// The process's optional services: in this build, every member empty.
const OptionalServices& services();

/// The name of the terminal multiplexer that hosts agent sessions.
std::string session_host_name();

}  // namespace qm::daemon_wiring
