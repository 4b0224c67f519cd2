/*
 * Models the first run as a variant whose alternative is the state itself, so a question can exist
 * only while waiting and a finished run carries no leftover fields. Each alternative has a
 * Describe listing its own fields, and DescribeVariant ties it to the text written under the tag
 * key. A new state therefore needs an entry in the variant, a Describe and a line in the
 * alternatives.
 */
#pragma once
// Where the first run stands, as the command line's `app status` prints it
// under "first_run": an object whose "state" comes first and the fields of
// that state after it.

#include <optional>
#include <string>
#include <tuple>
#include <variant>

#include "codec/describe.hpp"

namespace qm::first_run_state {

// First in the variant, so a default-constructed FirstRunState holds this state.
struct NotStarted {
  friend bool operator==(const NotStarted&, const NotStarted&) = default;
};
/// The first-run question card waits for the person.
struct Waiting {
  std::string question;
  std::optional<std::string> note, prompt;
  std::string card;
  friend bool operator==(const Waiting&, const Waiting&) = default;
};
// Keeps only the card; the question, note and prompt of Waiting do not carry over.
struct Answered {
  std::string card;
  friend bool operator==(const Answered&, const Answered&) = default;
};
struct Done {
  friend bool operator==(const Done&, const Done&) = default;
};
using FirstRunState = std::variant<NotStarted, Waiting, Answered, Done>;

}  // namespace qm::first_run_state

namespace qm::codec {

template <>
struct Describe<first_run_state::NotStarted> {
  static constexpr std::string_view name = "NotStarted";
  // An empty tuple: the object holds nothing besides its "state" key.
  static constexpr auto fields = std::tuple<>();
};
template <>
struct Describe<first_run_state::Waiting> {
  using R = first_run_state::Waiting;
  static constexpr std::string_view name = "Waiting";
  static constexpr auto fields =
      std::make_tuple(field("question", &R::question), field("note", &R::note),
                      field("prompt", &R::prompt), field("card", &R::card));
};
template <>
struct Describe<first_run_state::Answered> {
  static constexpr std::string_view name = "Answered";
  static constexpr auto fields = std::make_tuple(field("card", &first_run_state::Answered::card));
};
template <>
struct Describe<first_run_state::Done> {
  static constexpr std::string_view name = "Done";
  static constexpr auto fields = std::tuple<>();
};
template <>
struct DescribeVariant<first_run_state::FirstRunState> {
  static constexpr std::string_view name = "FirstRunState";
  static constexpr std::string_view tag = "state";
  // A Waiting value, for example, gives "state": "waiting", then question, note, prompt and card
  // in that order.
  static constexpr auto alternatives =
      std::make_tuple(alternative<first_run_state::NotStarted>("not_started", "NotStarted"),
                      alternative<first_run_state::Waiting>("waiting", "Waiting"),
                      alternative<first_run_state::Answered>("answered", "Answered"),
                      alternative<first_run_state::Done>("done", "Done"));
};

}  // namespace qm::codec
