#pragma once
// The answer of the worker and index control routes (POST /process/start,
// /process/stop, /index/rebuild, /generate-entities): "ok" with a message,
// or not "ok" with an error. Keys in byte order.

#include <optional>
#include <string>
#include <string_view>

#include "codec/describe.hpp"

namespace qm::control_records {

struct ControlAnswer {
  std::optional<std::string> error;
  std::optional<std::string> message;
  bool ok = false;
  friend bool operator==(const ControlAnswer&, const ControlAnswer&) = default;
};

}  // namespace qm::control_records

namespace qm::codec {

template <>
struct Describe<control_records::ControlAnswer> {
  using R = control_records::ControlAnswer;
  static constexpr std::string_view name = "ControlAnswer";
  static constexpr auto fields =
      std::make_tuple(field("error", &R::error).skip_if_none(),
                      field("message", &R::message).skip_if_none(), field("ok", &R::ok));
};

}  // namespace qm::codec
