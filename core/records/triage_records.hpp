#pragma once
// What the local language model answers when it triages a note's text: whether
// the text holds tasks, which, how urgent, and which life domains it touches.

#include <string>
#include <vector>

#include "codec/describe.hpp"
#include "codec/record_io.hpp"

namespace qm::triage_records {

/// One task the model found.
struct ExtractedTask {
  std::string task;
  std::string urgency;  // "now", "soon" or "someday"; anything else is none of them
  friend bool operator==(const ExtractedTask&, const ExtractedTask&) = default;
};

/// The model's answer. `urgency` and `extracted_task` describe a single task
/// in the older answer form; they are read when present.
struct TriageResponse {
  bool is_task = false;
  bool needs_claude = false;
  std::vector<std::string> life_domains;
  std::vector<ExtractedTask> extracted_tasks;
  std::string urgency;
  std::string extracted_task;
  friend bool operator==(const TriageResponse&, const TriageResponse&) = default;
};

}  // namespace qm::triage_records

namespace qm::codec {

template <>
struct Describe<triage_records::ExtractedTask> {
  using R = triage_records::ExtractedTask;
  static constexpr std::string_view name = "ExtractedTask";
  static constexpr auto fields =
      std::make_tuple(field("task", &R::task), field("urgency", &R::urgency));
};

template <>
struct Describe<triage_records::TriageResponse> {
  using R = triage_records::TriageResponse;
  static constexpr std::string_view name = "TriageResponse";
  static constexpr auto fields = std::make_tuple(
      field("is_task", &R::is_task), field("needs_claude", &R::needs_claude).default_value(),
      field("life_domains", &R::life_domains).default_value(),
      field("extracted_tasks", &R::extracted_tasks).default_value(),
      field("urgency", &R::urgency).default_value(),
      field("extracted_task", &R::extracted_task).default_value());
};

}  // namespace qm::codec
