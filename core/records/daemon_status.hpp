/*
 * Defines two plain snapshots of the daemon: a detailed one for status and a short one for health,
 * which repeats some of the same facts and adds a status text. The Describe specializations give
 * the codec their keys, the key order and the conditions for leaving a key out. A member that is
 * not listed there does not reach the answer. Nothing here fills the records or keeps related
 * members in step; that is up to the code that builds them.
 */
#pragma once
// The answers of GET /status and GET /health, and the speech engine's
// backend the status names.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/describe.hpp"
#include "records/vault_sync_snapshot.hpp"

namespace qm {

/// How the speech engine runs.
enum class WhisperBackend { Metal, Vulkan, CpuBuild, CpuByConfig, CpuFallback };

struct DaemonStatus {
  // Starts true, unlike the other flags here, so a default record already reports a running
  // daemon.
  bool running = true;
  std::optional<VaultSyncSnapshot> vault_sync;
  bool workers_running = false;
  std::vector<std::string> worker_names;
  std::string version;
  // This and git_commit are the optional members without skip_if_none, so their keys stay in the
  // answer even when no value is known.
  std::optional<std::string> build;
  std::optional<std::string> git_commit;
  std::uint32_t pid = 0;
  std::optional<std::string> binary_path;
  std::optional<std::int64_t> binary_mtime;
  bool vlm_circuit_open = false;
  std::optional<std::string> declined_vault_folder;
  // Not tied to vlm_circuit_open by the type; whoever sets one has to set or clear the other.
  std::optional<std::string> vlm_circuit_reason;
  std::optional<WhisperBackend> whisper_backend;
  std::optional<std::string> whisper_backend_reason;
  std::string session_host;
  std::string agent_harness;
  std::optional<std::string> vault_path;
  bool swiftlm_warming = false;
  std::optional<std::string> startup_stage;
  // In seconds. Zero is also the starting value, so an age that was never filled in looks like a
  // fresh heartbeat.
  std::uint64_t heartbeat_age_secs = 0;
  bool dispatch_idle = false;
  bool transcription_active = false;
  bool processing_active = false;
  std::uint64_t pending_items = 0;
  std::optional<std::string> photos_access;
  // Compares every member, including heartbeat_age_secs, so two snapshots of an unchanged daemon
  // can still differ.
  friend bool operator==(const DaemonStatus&, const DaemonStatus&) = default;
};

/// The answer of GET /health. Its keys are written in ascending byte order,
/// which is the order of the fields.
struct HealthAnswer {
  std::optional<std::string> build;
  // A plain string, where DaemonStatus has an optional: an unknown commit has to be given as some
  // text here.
  std::string git_commit;
  std::uint64_t heartbeat_age_secs = 0;
  std::uint64_t pending_items = 0;
  std::string status;
  bool transcription_active = false;
  std::string version;
  friend bool operator==(const HealthAnswer&, const HealthAnswer&) = default;
};

}  // namespace qm

namespace qm::codec {

template <>
struct DescribeEnum<WhisperBackend> {
  // These texts are what clients see, so an enumerator can be renamed freely but its text cannot.
  // A new backend needs a row here to have a text.
  static constexpr auto values =
      std::to_array<EnumValue<WhisperBackend>>({{WhisperBackend::Metal, "metal"},
                                                {WhisperBackend::Vulkan, "vulkan"},
                                                {WhisperBackend::CpuBuild, "cpu-build"},
                                                {WhisperBackend::CpuByConfig, "cpu-by-config"},
                                                {WhisperBackend::CpuFallback, "cpu-fallback"}});
};

template <>
struct Describe<DaemonStatus> {
  using S = DaemonStatus;
  static constexpr std::string_view name = "DaemonStatus";
  // Follows the struct's order and is not sorted, unlike HealthAnswer. The two marks do separate
  // jobs: skip_if_none acts on writing and leaves out an unset key, while default_value acts on
  // reading and accepts a missing one. The members from swiftlm_warming on all carry
  // default_value, so a status without those keys still reads.
  static constexpr auto fields = std::make_tuple(
      field("running", &S::running), field("vault_sync", &S::vault_sync).skip_if_none(),
      field("workers_running", &S::workers_running), field("worker_names", &S::worker_names),
      field("version", &S::version), field("build", &S::build),
      field("git_commit", &S::git_commit).default_value(), field("pid", &S::pid),
      field("binary_path", &S::binary_path).skip_if_none(),
      field("binary_mtime", &S::binary_mtime).skip_if_none(),
      field("vlm_circuit_open", &S::vlm_circuit_open),
      field("declined_vault_folder", &S::declined_vault_folder).skip_if_none(),
      field("vlm_circuit_reason", &S::vlm_circuit_reason).skip_if_none(),
      field("whisper_backend", &S::whisper_backend).skip_if_none(),
      field("whisper_backend_reason", &S::whisper_backend_reason).skip_if_none(),
      field("session_host", &S::session_host), field("agent_harness", &S::agent_harness),
      field("vault_path", &S::vault_path).default_value().skip_if_none(),
      field("swiftlm_warming", &S::swiftlm_warming).default_value(),
      field("startup_stage", &S::startup_stage).default_value().skip_if_none(),
      field("heartbeat_age_secs", &S::heartbeat_age_secs).default_value(),
      field("dispatch_idle", &S::dispatch_idle).default_value(),
      field("transcription_active", &S::transcription_active).default_value(),
      field("processing_active", &S::processing_active).default_value(),
      field("pending_items", &S::pending_items).default_value(),
      field("photos_access", &S::photos_access).default_value().skip_if_none());
};

template <>
struct Describe<HealthAnswer> {
  using S = HealthAnswer;
  static constexpr std::string_view name = "HealthAnswer";
  // Place a new key by its bytes, here and in the struct: "pid" would go after "pending_items",
  // since "e" sorts before "i", and before "status".
  static constexpr auto fields = std::make_tuple(
      field("build", &S::build), field("git_commit", &S::git_commit),
      field("heartbeat_age_secs", &S::heartbeat_age_secs),
      field("pending_items", &S::pending_items), field("status", &S::status),
      field("transcription_active", &S::transcription_active), field("version", &S::version));
};

}  // namespace qm::codec
