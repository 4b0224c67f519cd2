/*
 * Shapes the JSON answers of the agent-engine routes: plain structs hold the values, and the codec
 * descriptions below bind them to keys. The main choice for each optional member is whether none
 * removes its key, through skip_if_none(), or keeps it as null. Clients can see that difference,
 * so a change to a description changes the route's answer even when the struct stays the same.
 */
#pragma once
// Records of the agent-engine routes: the engine's setup state, its sign-out,
// its account and the person's choice of engine.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "codec/describe.hpp"
#include "models/config_settings.hpp"

namespace qm::agent_engine_records {

/// GET /claude/setup-state, /agent/setup-state.
struct SetupState {
  bool ok = true;
  AgentHarnessKind engine = AgentHarnessKind::Claude;
  bool file_present = false;
  bool onboarding_complete = false;
  bool oauth_present = false;
  friend bool operator==(const SetupState&, const SetupState&) = default;
};

/// POST /claude/prepare.
struct PrepareAnswer {
  bool ok = true;
  friend bool operator==(const PrepareAnswer&, const PrepareAnswer&) = default;
};

/// POST /claude/sign-out, /agent/sign-out: "signed_out" on success, "error" on failure.
struct SignOutAnswer {
  // Starts as false, so an answer counts as a failure until the handler sets it.
  bool ok = false;
  std::optional<bool> signed_out;
  std::optional<std::string> error;
  friend bool operator==(const SignOutAnswer&, const SignOutAnswer&) = default;
};

/// GET /claude/account, /agent/account. The account keys are there (null
/// when unknown) only when an account was read.
struct AccountAnswer {
  AgentHarnessKind engine = AgentHarnessKind::Claude;
  bool signed_in = false;
  // Three states are possible: no value leaves the key out, a held JSON null writes null, and a
  // held text writes the address. Reset the optional to drop the key; storing a null JSON value
  // keeps it.
  std::optional<nlohmann::json> account_email;
  std::optional<nlohmann::json> account_plan;
  friend bool operator==(const AccountAnswer&, const AccountAnswer&) = default;
};

/// POST /agent/engine.
struct EngineAnswer {
  bool ok = false;
  // Unset on a default-built answer, so a failure need not name an engine.
  std::optional<AgentHarnessKind> engine;
  std::optional<std::string> error;
  friend bool operator==(const EngineAnswer&, const EngineAnswer&) = default;
};

/// GET /agent/engines; null where a state or the configuration is unknown.
struct EnginesAnswer {
  // None means the state is unknown, which is not the same as false, so test has_value() before
  // reading it as signed out.
  std::optional<bool> claude_signed_in;
  std::optional<bool> codex_signed_in;
  std::string choice;
  std::optional<AgentHarnessKind> engine;
  std::optional<bool> chosen;
  friend bool operator==(const EnginesAnswer&, const EnginesAnswer&) = default;
};

}  // namespace qm::agent_engine_records

namespace qm::codec {

template <>
struct Describe<agent_engine_records::SetupState> {
  using R = agent_engine_records::SetupState;
  static constexpr std::string_view name = "SetupState";
  static constexpr auto fields = std::make_tuple(
      field("ok", &R::ok), field("engine", &R::engine), field("file_present", &R::file_present),
      field("onboarding_complete", &R::onboarding_complete), field("oauth_present", &R::oauth_present));
};

template <>
struct Describe<agent_engine_records::PrepareAnswer> {
  using R = agent_engine_records::PrepareAnswer;
  static constexpr std::string_view name = "PrepareAnswer";
  static constexpr auto fields = std::make_tuple(field("ok", &R::ok));
};

// A success with signed_out set to true yields the keys "ok" and "signed_out" and no "error" key
// at all.
template <>
struct Describe<agent_engine_records::SignOutAnswer> {
  using R = agent_engine_records::SignOutAnswer;
  static constexpr std::string_view name = "SignOutAnswer";
  static constexpr auto fields =
      std::make_tuple(field("ok", &R::ok), field("signed_out", &R::signed_out).skip_if_none(),
                      field("error", &R::error).skip_if_none());
};

// An answer with no account read carries just "engine" and "signed_in".
template <>
struct Describe<agent_engine_records::AccountAnswer> {
  using R = agent_engine_records::AccountAnswer;
  static constexpr std::string_view name = "AccountAnswer";
  static constexpr auto fields = std::make_tuple(
      field("engine", &R::engine), field("signed_in", &R::signed_in),
      field("account_email", &R::account_email).skip_if_none(),
      field("account_plan", &R::account_plan).skip_if_none());
};

template <>
struct Describe<agent_engine_records::EngineAnswer> {
  using R = agent_engine_records::EngineAnswer;
  static constexpr std::string_view name = "EngineAnswer";
  static constexpr auto fields =
      std::make_tuple(field("ok", &R::ok), field("engine", &R::engine).skip_if_none(),
                      field("error", &R::error).skip_if_none());
};

// No field has skip_if_none(), so all five keys are present in each answer and an unknown state
// appears as null. Adding it here would take away keys that clients can now count on.
template <>
struct Describe<agent_engine_records::EnginesAnswer> {
  using R = agent_engine_records::EnginesAnswer;
  static constexpr std::string_view name = "EnginesAnswer";
  static constexpr auto fields = std::make_tuple(
      field("claude_signed_in", &R::claude_signed_in), field("codex_signed_in", &R::codex_signed_in),
      field("choice", &R::choice), field("engine", &R::engine), field("chosen", &R::chosen));
};

}  // namespace qm::codec
