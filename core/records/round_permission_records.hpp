#pragma once
// The round-permission ledger ("round-permissions.json" in the vault's hidden
// folder): the cards raised about what unattended rounds were refused, and
// the person's answers; and the body of POST /round-permissions/remove.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "codec/describe.hpp"

namespace qm::round_permission_records {

/// One round permission: the card that asked and the rules it offers.
struct Entry {
  std::string card;
  std::vector<std::string> rules;
  std::string what;
  std::string tool;
  std::string asked_at;
  std::optional<std::string> round;
  std::optional<std::string> at;
  std::optional<std::string> by;
  std::optional<std::string> via;
  friend bool operator==(const Entry&, const Entry&) = default;
};

struct Ledger {
  std::vector<Entry> asked;
  std::vector<Entry> allowed;
  std::vector<Entry> never;
  /// Card to the time it was answered Not now.
  std::map<std::string, std::string> not_now;
  friend bool operator==(const Ledger&, const Ledger&) = default;
};

/// POST /round-permissions/answer.
struct AnswerBody {
  std::string card;
  std::string answer;  // "allow", "not_now" or "never"
  friend bool operator==(const AnswerBody&, const AnswerBody&) = default;
};

/// POST /round-permissions/remove.
struct RoundPermissionRemoveBody {
  std::string card;
  friend bool operator==(const RoundPermissionRemoveBody&,
                         const RoundPermissionRemoveBody&) = default;
};

}  // namespace qm::round_permission_records

namespace qm::codec {

template <>
struct Describe<round_permission_records::Entry> {
  using R = round_permission_records::Entry;
  static constexpr std::string_view name = "Entry";
  static constexpr auto fields = std::make_tuple(
      field("card", &R::card), field("rules", &R::rules), field("what", &R::what), field("tool", &R::tool),
      field("asked_at", &R::asked_at), field("round", &R::round).default_value().skip_if_none(),
      field("at", &R::at).default_value().skip_if_none(), field("by", &R::by).default_value().skip_if_none(),
      field("via", &R::via).default_value().skip_if_none());
};

template <>
struct Describe<round_permission_records::Ledger> {
  using R = round_permission_records::Ledger;
  static constexpr std::string_view name = "Ledger";
  static constexpr auto fields =
      std::make_tuple(field("asked", &R::asked).default_value(), field("allowed", &R::allowed).default_value(),
                      field("never", &R::never).default_value(), field("not_now", &R::not_now).default_value());
};

template <>
struct Describe<round_permission_records::AnswerBody> {
  using R = round_permission_records::AnswerBody;
  static constexpr std::string_view name = "RoundPermissionAnswerBody";
  static constexpr auto fields = std::make_tuple(field("card", &R::card), field("answer", &R::answer));
};

template <>
struct Describe<round_permission_records::RoundPermissionRemoveBody> {
  using R = round_permission_records::RoundPermissionRemoveBody;
  static constexpr std::string_view name = "RoundPermissionRemoveBody";
  static constexpr auto fields = std::make_tuple(field("card", &R::card));
};

}  // namespace qm::codec
