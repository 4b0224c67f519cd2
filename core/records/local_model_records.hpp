#pragma once
// The bodies the daemon exchanges with the local model server ("/api/tags",
// "/api/ps", "/api/generate", "/api/pull"), the body of POST
// /local-llm/unload, the /local-llm answers, and the bodies and answers of
// the vision model routes.
//
// Answers of the server: keys the records do not list are ignored (the
// server sends many more).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/describe.hpp"
#include "codec/record_io.hpp"

namespace qm::local_model_records {

/// POST "/api/generate", written compactly in declaration order.
struct GenerateRequest {
  std::string model;
  std::string prompt;
  /// Each image's bytes in standard base64.
  std::vector<std::string> images;
  bool stream = false;
  bool think = false;
  friend bool operator==(const GenerateRequest&, const GenerateRequest&) = default;
};

struct GenerateResponse {
  std::string response;
  friend bool operator==(const GenerateResponse&, const GenerateResponse&) = default;
};

struct ModelInfo {
  std::string name;
  friend bool operator==(const ModelInfo&, const ModelInfo&) = default;
};

/// "/api/tags": the installed models.
struct TagsResponse {
  std::vector<ModelInfo> models;
  friend bool operator==(const TagsResponse&, const TagsResponse&) = default;
};

struct PsModelInfo {
  std::string name;
  /// Bytes in memory, and the part of them in graphics memory.
  std::uint64_t size = 0;
  std::uint64_t size_vram = 0;
  friend bool operator==(const PsModelInfo&, const PsModelInfo&) = default;
};

/// "/api/ps": the models loaded in memory.
struct PsResponse {
  std::vector<PsModelInfo> models;
  friend bool operator==(const PsResponse&, const PsResponse&) = default;
};

/// One line of the streamed "/api/pull" answer; "success" ends it.
struct PullResponse {
  std::string status;
  std::uint64_t total = 0;
  std::uint64_t completed = 0;
  friend bool operator==(const PullResponse&, const PullResponse&) = default;
};

/// The download's percentage, none while the total is unknown (0).
std::optional<double> pull_percent(const PullResponse& line);

/// POST /local-llm/unload.
struct LocalLlmUnloadBody {
  std::optional<std::string> reason;
  /// Present and not 0: keep the models held this many minutes.
  std::optional<std::uint64_t> hold_minutes;
  friend bool operator==(const LocalLlmUnloadBody&, const LocalLlmUnloadBody&) = default;
};

/// The reason trimmed; none or blank gives "asked to unload".
std::string unload_reason(const LocalLlmUnloadBody& body);

/// One model the server holds in memory, in the `loaded` lists of the
/// /local-llm answers.
struct LoadedModelItem {
  std::string name;
  std::uint64_t size_mb = 0;
  friend bool operator==(const LoadedModelItem&, const LoadedModelItem&) = default;
};

/// Size in whole mebibytes (bytes shifted right by 20).
LoadedModelItem loaded_model_item(const PsModelInfo& model);

/// The model server's part of the /local-llm answers.
struct OllamaMemory {
  std::string keep_alive;
  std::vector<LoadedModelItem> loaded;
  friend bool operator==(const OllamaMemory&, const OllamaMemory&) = default;
};

/// The daemon's last unload of SwiftLM: when (seconds since 1970) and why.
struct SwiftLmUnloadNote {
  std::uint64_t at = 0;
  std::string reason;
  friend bool operator==(const SwiftLmUnloadNote&, const SwiftLmUnloadNote&) = default;
};

/// SwiftLM's part of the /local-llm answers; `last_unload` and `pid` are
/// null while there is none.
struct SwiftLmMemory {
  std::uint64_t idle_secs = 0;
  std::uint64_t idle_unload_secs = 0;
  std::optional<SwiftLmUnloadNote> last_unload;
  bool loaded = false;
  std::optional<std::uint32_t> pid;
  bool unloaded_by_daemon = false;
  bool warming = false;
  friend bool operator==(const SwiftLmMemory&, const SwiftLmMemory&) = default;
};

/// What POST /local-llm/unload let go.
struct UnloadedModels {
  std::vector<std::string> ollama;
  bool swiftlm = false;
  friend bool operator==(const UnloadedModels&, const UnloadedModels&) = default;
};

/// GET /local-llm and POST /local-llm/release: the local model servers'
/// status; POST /local-llm/unload adds `held_until` and `unloaded`. Keys in
/// byte order.
struct LocalLlmStatus {
  std::uint64_t held_secs = 0;
  std::optional<std::uint64_t> held_until;
  bool loaded = false;
  bool ok = true;
  OllamaMemory ollama;
  SwiftLmMemory swiftlm;
  std::optional<UnloadedModels> unloaded;
  friend bool operator==(const LocalLlmStatus&, const LocalLlmStatus&) = default;
};

/// POST /vlm/resume: whether captioning's circuit was open.
struct VlmResumeAnswer {
  bool ok = true;
  bool was_open = false;
  friend bool operator==(const VlmResumeAnswer&, const VlmResumeAnswer&) = default;
};

/// POST /vlm/model-pull-consent: the consent as saved and the model it is for.
struct VlmModelPullConsentAnswer {
  bool granted = false;
  std::string model;
  bool ok = true;
  friend bool operator==(const VlmModelPullConsentAnswer&,
                         const VlmModelPullConsentAnswer&) = default;
};

/// POST /sidecar/vlm/restart: the configured backend ("Swiftlm" or "Ollama").
struct VlmRestartAnswer {
  std::string backend;
  bool ok = true;
  bool swiftlm_running = false;
  friend bool operator==(const VlmRestartAnswer&, const VlmRestartAnswer&) = default;
};

/// POST /vlm/model-pull-consent.
struct VlmModelPullConsentBody {
  bool granted = false;
  friend bool operator==(const VlmModelPullConsentBody&, const VlmModelPullConsentBody&) = default;
};

/// POST /vlm/caption-assets.
struct CaptionAssetsBody {
  std::vector<std::string> uuids;
  friend bool operator==(const CaptionAssetsBody&, const CaptionAssetsBody&) = default;
};

}  // namespace qm::local_model_records

namespace qm::codec {

template <>
struct Describe<local_model_records::GenerateRequest> {
  using R = local_model_records::GenerateRequest;
  static constexpr std::string_view name = "GenerateRequest";
  static constexpr auto fields = std::make_tuple(
      field("model", &R::model), field("prompt", &R::prompt), field("images", &R::images),
      field("stream", &R::stream), field("think", &R::think));
};

template <>
struct Describe<local_model_records::GenerateResponse> {
  using R = local_model_records::GenerateResponse;
  static constexpr std::string_view name = "GenerateResponse";
  static constexpr auto fields = std::make_tuple(field("response", &R::response));
};

template <>
struct Describe<local_model_records::ModelInfo> {
  using R = local_model_records::ModelInfo;
  static constexpr std::string_view name = "ModelInfo";
  static constexpr auto fields = std::make_tuple(field("name", &R::name));
};

template <>
struct Describe<local_model_records::TagsResponse> {
  using R = local_model_records::TagsResponse;
  static constexpr std::string_view name = "TagsResponse";
  static constexpr auto fields = std::make_tuple(field("models", &R::models));
};

template <>
struct Describe<local_model_records::PsModelInfo> {
  using R = local_model_records::PsModelInfo;
  static constexpr std::string_view name = "PsModelInfo";
  static constexpr auto fields = std::make_tuple(field("name", &R::name), field("size", &R::size),
                                                 field("size_vram", &R::size_vram));
};

template <>
struct Describe<local_model_records::PsResponse> {
  using R = local_model_records::PsResponse;
  static constexpr std::string_view name = "PsResponse";
  static constexpr auto fields = std::make_tuple(field("models", &R::models));
};

template <>
struct Describe<local_model_records::PullResponse> {
  using R = local_model_records::PullResponse;
  static constexpr std::string_view name = "PullResponse";
  static constexpr auto fields =
      std::make_tuple(field("status", &R::status), field("total", &R::total).default_value(),
                      field("completed", &R::completed).default_value());
};

template <>
struct Describe<local_model_records::LocalLlmUnloadBody> {
  using R = local_model_records::LocalLlmUnloadBody;
  static constexpr std::string_view name = "LocalLlmUnloadBody";
  static constexpr auto fields =
      std::make_tuple(field("reason", &R::reason).default_value(),
                      field("hold_minutes", &R::hold_minutes).default_value());
};

template <>
struct Describe<local_model_records::LoadedModelItem> {
  using R = local_model_records::LoadedModelItem;
  static constexpr std::string_view name = "LoadedModelItem";
  static constexpr auto fields =
      std::make_tuple(field("name", &R::name), field("size_mb", &R::size_mb));
};

template <>
struct Describe<local_model_records::OllamaMemory> {
  using R = local_model_records::OllamaMemory;
  static constexpr std::string_view name = "OllamaMemory";
  static constexpr auto fields =
      std::make_tuple(field("keep_alive", &R::keep_alive), field("loaded", &R::loaded));
};

template <>
struct Describe<local_model_records::SwiftLmUnloadNote> {
  using R = local_model_records::SwiftLmUnloadNote;
  static constexpr std::string_view name = "SwiftLmUnloadNote";
  static constexpr auto fields = std::make_tuple(field("at", &R::at), field("reason", &R::reason));
};

template <>
struct Describe<local_model_records::SwiftLmMemory> {
  using R = local_model_records::SwiftLmMemory;
  static constexpr std::string_view name = "SwiftLmMemory";
  static constexpr auto fields = std::make_tuple(
      field("idle_secs", &R::idle_secs), field("idle_unload_secs", &R::idle_unload_secs),
      field("last_unload", &R::last_unload), field("loaded", &R::loaded), field("pid", &R::pid),
      field("unloaded_by_daemon", &R::unloaded_by_daemon), field("warming", &R::warming));
};

template <>
struct Describe<local_model_records::UnloadedModels> {
  using R = local_model_records::UnloadedModels;
  static constexpr std::string_view name = "UnloadedModels";
  static constexpr auto fields =
      std::make_tuple(field("ollama", &R::ollama), field("swiftlm", &R::swiftlm));
};

template <>
struct Describe<local_model_records::LocalLlmStatus> {
  using R = local_model_records::LocalLlmStatus;
  static constexpr std::string_view name = "LocalLlmStatus";
  static constexpr auto fields = std::make_tuple(
      field("held_secs", &R::held_secs), field("held_until", &R::held_until).skip_if_none(),
      field("loaded", &R::loaded), field("ok", &R::ok), field("ollama", &R::ollama),
      field("swiftlm", &R::swiftlm), field("unloaded", &R::unloaded).skip_if_none());
};

template <>
struct Describe<local_model_records::VlmResumeAnswer> {
  using R = local_model_records::VlmResumeAnswer;
  static constexpr std::string_view name = "VlmResumeAnswer";
  static constexpr auto fields =
      std::make_tuple(field("ok", &R::ok), field("was_open", &R::was_open));
};

template <>
struct Describe<local_model_records::VlmModelPullConsentAnswer> {
  using R = local_model_records::VlmModelPullConsentAnswer;
  static constexpr std::string_view name = "VlmModelPullConsentAnswer";
  static constexpr auto fields = std::make_tuple(field("granted", &R::granted),
                                                 field("model", &R::model), field("ok", &R::ok));
};

template <>
struct Describe<local_model_records::VlmRestartAnswer> {
  using R = local_model_records::VlmRestartAnswer;
  static constexpr std::string_view name = "VlmRestartAnswer";
  static constexpr auto fields = std::make_tuple(field("backend", &R::backend), field("ok", &R::ok),
                                                 field("swiftlm_running", &R::swiftlm_running));
};

template <>
struct Describe<local_model_records::VlmModelPullConsentBody> {
  using R = local_model_records::VlmModelPullConsentBody;
  static constexpr std::string_view name = "VlmModelPullConsentBody";
  static constexpr auto fields = std::make_tuple(field("granted", &R::granted));
};

template <>
struct Describe<local_model_records::CaptionAssetsBody> {
  using R = local_model_records::CaptionAssetsBody;
  static constexpr std::string_view name = "CaptionAssetsBody";
  static constexpr auto fields = std::make_tuple(field("uuids", &R::uuids));
};

}  // namespace qm::codec
