#pragma once
// The bookkeeping edition's delivery plan ("delivery.md"): one step per
// "## " heading, and the card the page shows for a step.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/describe.hpp"
#include "codec/record_io.hpp"

namespace qm::delivery_plan {

enum class StepKind { Email, Upload, Book, Other };
enum class StepStatus { Draft, Ready, Doing, Done, Failed };

struct PlanStep {
  std::string verb;
  std::string target;
  std::vector<std::string> notes;
  std::string body;
  std::optional<std::string> asked;
  bool attachments = true;
  StepKind kind = StepKind::Other;
  std::optional<StepStatus> status;
  friend bool operator==(const PlanStep&, const PlanStep&) = default;
};

struct StepCard {
  std::string eyebrow;
  std::string title;
  std::optional<std::string> state_line;
  bool asking = false;
  bool busy = false;
  bool done = false;
  bool failed = false;
  std::optional<std::string> notes_heading;
  std::vector<std::string> notes;
  std::optional<std::string> detail_label;
  bool detail_open = false;
  std::string body;
  bool ready = false;
  std::string go_ahead_label;
  bool go_ahead_sent = false;
  std::string sent_line;
  std::string change_label;
  std::optional<std::string> then_line;
  std::string go_ahead_request;
};

/// Whether the person already pressed "Go ahead" on the step.
enum class GoAhead { NotSent, Sent };
/// Whether the card names the step after it.
enum class NextStep { Leave, Show };

std::vector<PlanStep> parse(std::string_view note);
PlanStep finish_step(std::string_view heading, const std::vector<std::string_view>& lines);
/// The card of the step at the index (which must be within the list).
StepCard step_card(const std::vector<PlanStep>& steps, std::size_t index, GoAhead go_ahead, NextStep next);

}  // namespace qm::delivery_plan

namespace qm::codec {

template <>
struct Describe<delivery_plan::StepCard> {
  using R = delivery_plan::StepCard;
  static constexpr std::string_view name = "StepCard";
  static constexpr auto fields = std::make_tuple(
      field("eyebrow", &R::eyebrow), field("title", &R::title), field("state_line", &R::state_line),
      field("asking", &R::asking), field("busy", &R::busy), field("done", &R::done), field("failed", &R::failed),
      field("notes_heading", &R::notes_heading), field("notes", &R::notes), field("detail_label", &R::detail_label),
      field("detail_open", &R::detail_open), field("body", &R::body), field("ready", &R::ready),
      field("go_ahead_label", &R::go_ahead_label), field("go_ahead_sent", &R::go_ahead_sent),
      field("sent_line", &R::sent_line), field("change_label", &R::change_label), field("then_line", &R::then_line),
      field("go_ahead_request", &R::go_ahead_request));
};

}  // namespace qm::codec
