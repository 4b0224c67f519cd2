#pragma once
// The bodies the daemon exchanges with the local model server ("/api/tags",
// "/api/ps", "/api/generate", "/api/pull"), the body of POST
// /local-llm/unload and the loaded-model items of the /local-llm answers.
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

}  // namespace qm::codec
