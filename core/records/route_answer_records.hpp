#pragma once
// Answers shared by many routes: the outcome of a route that did a thing or
// refused it (the worker and index control routes, the transcription review
// routes, the local model routes' refusals), and the failure that some
// routes write "ok" first.

#include <optional>
#include <string>
#include <string_view>

#include "codec/describe.hpp"

namespace qm::route_answer_records {

/// "ok" with an optional message, or not "ok" with the error; keys in byte
/// order: {"error":"…","ok":false}, {"message":"…","ok":true}, {"ok":true}.
struct OutcomeAnswer {
  std::optional<std::string> error;
  std::optional<std::string> message;
  bool ok = false;
  friend bool operator==(const OutcomeAnswer&, const OutcomeAnswer&) = default;
};

/// {"ok":true}.
inline OutcomeAnswer succeeded() {
  return {std::nullopt, std::nullopt, true};
}
/// {"message":…,"ok":true}.
inline OutcomeAnswer done(std::string message) {
  return {std::nullopt, std::move(message), true};
}
/// {"error":…,"ok":false}.
inline OutcomeAnswer refused(std::string error) {
  return {std::move(error), std::nullopt, false};
}

/// A failure written "ok" first: {"ok":false,"error":…}.
struct FailureAnswer {
  bool ok = false;
  std::string error;
  friend bool operator==(const FailureAnswer&, const FailureAnswer&) = default;
};

}  // namespace qm::route_answer_records

namespace qm::codec {

template <>
struct Describe<route_answer_records::OutcomeAnswer> {
  using R = route_answer_records::OutcomeAnswer;
  static constexpr std::string_view name = "OutcomeAnswer";
  static constexpr auto fields =
      std::make_tuple(field("error", &R::error).skip_if_none(),
                      field("message", &R::message).skip_if_none(), field("ok", &R::ok));
};

template <>
struct Describe<route_answer_records::FailureAnswer> {
  using R = route_answer_records::FailureAnswer;
  static constexpr std::string_view name = "FailureAnswer";
  static constexpr auto fields = std::make_tuple(field("ok", &R::ok), field("error", &R::error));
};

}  // namespace qm::codec
