#pragma once
// The letter-sending record of one book period's letter to the accountant:
// the page's words for the three ways of sending it (set it up in the mail
// program, let the agent send it, send it by hand) and where the letter
// stands. The period letter model fills it; the `letter` answer carries it as
// its member "send", null when the model has none. Every member is always
// written, none is ever left out.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "codec/describe.hpp"

namespace qm {

struct LetterStep {
  std::string title;
  std::string body;
  std::string act;
  std::vector<std::string> buttons;
};

/// Where the letter stands.
struct LetterNotSent {
  std::optional<std::string> last_note;
};
struct LetterAsked {
  bool send_for_me = false;
};
struct LetterSaidSent {
  std::optional<std::string> at;
  std::string line;
};
using LetterWhereabouts = std::variant<LetterNotSent, LetterAsked, LetterSaidSent>;

struct LetterSending {
  std::string heading;
  std::string set_up_title;
  std::string set_up_badge;
  std::string set_up_body;
  std::string set_up_button;
  std::string set_up_request;
  std::string send_for_me_button;
  std::string send_for_me_request;
  std::string send_for_me_note;
  std::string by_hand_title;
  std::string by_hand_lead;
  std::vector<LetterStep> steps;
  std::string mail_note;
  std::string mail_button;
  std::string sent_label;
  std::string sent_pending_label;
  std::string sent_note;
  std::string confirm_label;
  LetterWhereabouts whereabouts;
  std::string whereabouts_line;
};

}  // namespace qm

namespace qm::codec {

template <>
struct Describe<LetterStep> {
  static constexpr std::string_view name = "LetterStep";
  static constexpr auto fields = std::make_tuple(field("title", &LetterStep::title), field("body", &LetterStep::body),
                                                 field("act", &LetterStep::act), field("buttons", &LetterStep::buttons));
};
template <>
struct Describe<LetterNotSent> {
  static constexpr std::string_view name = "NotSent";
  static constexpr auto fields = std::make_tuple(field("last_note", &LetterNotSent::last_note));
};
template <>
struct Describe<LetterAsked> {
  static constexpr std::string_view name = "Asked";
  static constexpr auto fields = std::make_tuple(field("send_for_me", &LetterAsked::send_for_me));
};
template <>
struct Describe<LetterSaidSent> {
  static constexpr std::string_view name = "TallyhandSaysSent";
  static constexpr auto fields =
      std::make_tuple(field("at", &LetterSaidSent::at), field("line", &LetterSaidSent::line));
};
template <>
struct DescribeVariant<LetterWhereabouts> {
  static constexpr std::string_view name = "Whereabouts";
  static constexpr std::string_view tag = "kind";
  static constexpr auto alternatives = std::make_tuple(alternative<LetterNotSent>("not_sent", "NotSent"),
                                                       alternative<LetterAsked>("asked", "Asked"),
                                                       alternative<LetterSaidSent>("tallyhand_says_sent",
                                                                                   "TallyhandSaysSent"));
};
template <>
struct Describe<LetterSending> {
  using S = LetterSending;
  static constexpr std::string_view name = "LetterSending";
  static constexpr auto fields = std::make_tuple(
      field("heading", &S::heading), field("set_up_title", &S::set_up_title),
      field("set_up_badge", &S::set_up_badge), field("set_up_body", &S::set_up_body),
      field("set_up_button", &S::set_up_button), field("set_up_request", &S::set_up_request),
      field("send_for_me_button", &S::send_for_me_button), field("send_for_me_request", &S::send_for_me_request),
      field("send_for_me_note", &S::send_for_me_note), field("by_hand_title", &S::by_hand_title),
      field("by_hand_lead", &S::by_hand_lead), field("steps", &S::steps), field("mail_note", &S::mail_note),
      field("mail_button", &S::mail_button), field("sent_label", &S::sent_label),
      field("sent_pending_label", &S::sent_pending_label), field("sent_note", &S::sent_note),
      field("confirm_label", &S::confirm_label), field("whereabouts", &S::whereabouts),
      field("whereabouts_line", &S::whereabouts_line));
};

}  // namespace qm::codec
