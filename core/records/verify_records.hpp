#pragma once
// Answers of the set-up checks: POST /verify/transcribe, /caption, /photos
// and /browser (VerifyResult), POST /verify/engine (EngineVerifyResult) and
// GET /verify/browser/progress (BrowserVerifyProgress). Written in
// declaration order; `args` is an object of strings in key order.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "codec/describe.hpp"
#include "codec/record_io.hpp"

namespace qm::verify_records {

struct VerifyResult {
  bool ok = false;
  bool skipped = false;
  /// What the tested part produced (a transcript, a caption).
  std::optional<std::string> text;
  /// In English for the person.
  std::string message;
  std::optional<std::string> model;
  std::uint64_t latency_ms = 0;
  std::optional<std::string> error;
  /// Text-catalog key of the outcome ("verify_photos_denied", ...).
  std::optional<std::string> key;
  /// Values for the catalog text's placeholders.
  std::map<std::string, std::string> args;
  friend bool operator==(const VerifyResult&, const VerifyResult&) = default;
};

/// The engine check: a VerifyResult and the account it is signed in with.
struct EngineVerifyResult : VerifyResult {
  std::optional<std::string> account_email;
  /// "paid" or "none".
  std::optional<std::string> account_plan;
  friend bool operator==(const EngineVerifyResult&, const EngineVerifyResult&) = default;
};

/// A snapshot of the running browser check.
struct BrowserVerifyProgress {
  std::string stage;
  std::optional<std::string> stage_key;
  /// The agent session that drives the browser, once started.
  std::optional<std::string> session;
  std::optional<std::string> last_line;
  bool running = false;
  std::map<std::string, std::string> args;
  friend bool operator==(const BrowserVerifyProgress&, const BrowserVerifyProgress&) = default;
};

}  // namespace qm::verify_records

namespace qm::codec {

namespace verify_fields {
// The nine keys both check results begin with.
constexpr auto result_fields() {
  using V = verify_records::VerifyResult;
  return std::make_tuple(
      field("ok", &V::ok), field("skipped", &V::skipped), field("text", &V::text).skip_if_none(),
      field("message", &V::message), field("model", &V::model).skip_if_none(),
      field("latency_ms", &V::latency_ms), field("error", &V::error).skip_if_none(),
      field("key", &V::key).skip_if_none(),
      field("args", &V::args).default_value().skip_if_empty());
}
}  // namespace verify_fields

template <>
struct Describe<verify_records::VerifyResult> {
  static constexpr std::string_view name = "VerifyResult";
  static constexpr auto fields = verify_fields::result_fields();
};

template <>
struct Describe<verify_records::EngineVerifyResult> {
  using R = verify_records::EngineVerifyResult;
  static constexpr std::string_view name = "EngineVerifyResult";
  static constexpr auto fields =
      std::tuple_cat(verify_fields::result_fields(),
                     std::make_tuple(field("account_email", &R::account_email).skip_if_none(),
                                     field("account_plan", &R::account_plan).skip_if_none()));
};

template <>
struct Describe<verify_records::BrowserVerifyProgress> {
  using R = verify_records::BrowserVerifyProgress;
  static constexpr std::string_view name = "BrowserVerifyProgress";
  static constexpr auto fields = std::make_tuple(
      field("stage", &R::stage), field("stage_key", &R::stage_key).skip_if_none(),
      field("session", &R::session).skip_if_none(),
      field("last_line", &R::last_line).skip_if_none(), field("running", &R::running),
      field("args", &R::args).default_value().skip_if_empty());
};

}  // namespace qm::codec
