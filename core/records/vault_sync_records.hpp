#pragma once
// Records of the vault-sync routes: what one pull would do (POST
// /vault-sync/plan) and the answers of /vault-sync/now, /pull and /plan. The
// snapshot and repository state themselves (VaultSyncSnapshot,
// VaultRepoStatus) are shared with GET /status.
//
// These answers are objects that the routes write with sorted keys
// (codec::KeyOrder::Sorted), the order a value tree would give.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/describe.hpp"
#include "codec/record_io.hpp"
#include "records/vault_sync_snapshot.hpp"

namespace qm::vault_sync_records {

/// How a pull would go.
enum class SyncPlanKind { NoUpstream, Adopt, UpToDate, FastForward, Merge };

/// What a pull would do with one file.
enum class PlanAction {
  TakenFromTheirs,
  MergedByLines,
  ResolvedByRule,
  KeptChange,
  Conflict,
  KeptBothCopies,
};

struct PlanEntry {
  /// Relative to the vault root; "(branch NAME)" for the one adopt entry.
  std::string path;
  PlanAction action = PlanAction::TakenFromTheirs;
  /// Why, in English ("fast-forward", "deleted on both Macs", ...).
  std::string detail;
  friend bool operator==(const PlanEntry&, const PlanEntry&) = default;
};

struct SyncPlan {
  SyncPlanKind kind = SyncPlanKind::NoUpstream;
  /// A fetch from "origin" ran before planning.
  bool fetched = false;
  /// Commit ids, 40 hexadecimal digits; none where the side has no commit.
  std::optional<std::string> ours;
  std::optional<std::string> theirs;
  std::vector<PlanEntry> files;
  /// Entries of `files` whose action is Conflict.
  std::uint64_t conflicts = 0;
  bool would_write = false;
  friend bool operator==(const SyncPlan&, const SyncPlan&) = default;
};

/// Fills `conflicts` from the entries and `would_write` from the kind: adopt
/// and fast-forward write, a merge writes only without conflicts.
void settle_plan_counts(SyncPlan& plan);

/// Answer of POST /vault-sync/plan: the plan, or `why` it could not be made.
struct SyncPlanAnswer {
  bool ok = false;
  std::optional<SyncPlan> plan;
  std::optional<std::string> why;
  friend bool operator==(const SyncPlanAnswer&, const SyncPlanAnswer&) = default;
};

SyncPlanAnswer plan_made(SyncPlan plan);
/// 409: "no vault configured — nothing to plan for".
SyncPlanAnswer plan_without_vault();
/// 500: the planner's error with its context chain.
SyncPlanAnswer plan_failed(std::string why);
/// 500: "plan task failed: " and the task failure's text.
SyncPlanAnswer plan_task_failed(std::string_view failure);

/// Answer of POST /vault-sync/now.
struct SyncNowReport {
  std::string outcome;
  std::optional<VaultSyncSnapshot> vault_sync;
  friend bool operator==(const SyncNowReport&, const SyncNowReport&) = default;
};

/// Answer of POST /vault-sync/now when the sync did not run: the outcome alone.
struct SyncOutcome {
  std::string outcome;
  friend bool operator==(const SyncOutcome&, const SyncOutcome&) = default;
};

/// Answer of POST /vault-sync/pull; the outcome tells the caller where to
/// watch for the result.
struct SyncPullAnswer {
  bool accepted = false;
  std::string outcome = "read /status.vault_sync.last_pull_at";
  std::optional<VaultSyncSnapshot> vault_sync;
  friend bool operator==(const SyncPullAnswer&, const SyncPullAnswer&) = default;
};

/// The outcome of a sync request while the app neither pulls nor pushes.
inline constexpr std::string_view kPushOffOutcome =
    "The app does not pull or push this vault (vault_sync_push is off), so nothing was synced. Turn it on in the app's config, or sync with git yourself.";

}  // namespace qm::vault_sync_records

namespace qm::codec {

template <>
struct DescribeEnum<vault_sync_records::SyncPlanKind> {
  using K = vault_sync_records::SyncPlanKind;
  static constexpr std::string_view name = "SyncPlanKind";
  static constexpr auto values = std::to_array<EnumValue<K>>({
      {K::NoUpstream, "no-upstream"},
      {K::Adopt, "adopt"},
      {K::UpToDate, "up-to-date"},
      {K::FastForward, "fast-forward"},
      {K::Merge, "merge"},
  });
};

template <>
struct DescribeEnum<vault_sync_records::PlanAction> {
  using A = vault_sync_records::PlanAction;
  static constexpr std::string_view name = "PlanAction";
  static constexpr auto values = std::to_array<EnumValue<A>>({
      {A::TakenFromTheirs, "taken-from-theirs"},
      {A::MergedByLines, "merged-by-lines"},
      {A::ResolvedByRule, "resolved-by-rule"},
      {A::KeptChange, "kept-change"},
      {A::Conflict, "conflict"},
      {A::KeptBothCopies, "kept-both-copies"},
  });
};

template <>
struct Describe<vault_sync_records::PlanEntry> {
  using R = vault_sync_records::PlanEntry;
  static constexpr std::string_view name = "PlanEntry";
  static constexpr auto fields = std::make_tuple(
      field("path", &R::path), field("action", &R::action), field("detail", &R::detail));
};

template <>
struct Describe<vault_sync_records::SyncPlan> {
  using R = vault_sync_records::SyncPlan;
  static constexpr std::string_view name = "SyncPlan";
  static constexpr auto fields = std::make_tuple(
      field("kind", &R::kind), field("fetched", &R::fetched), field("ours", &R::ours),
      field("theirs", &R::theirs), field("files", &R::files), field("conflicts", &R::conflicts),
      field("would_write", &R::would_write));
};

template <>
struct Describe<vault_sync_records::SyncPlanAnswer> {
  using R = vault_sync_records::SyncPlanAnswer;
  static constexpr std::string_view name = "SyncPlanAnswer";
  static constexpr auto fields =
      std::make_tuple(field("ok", &R::ok), field("plan", &R::plan).skip_if_none(),
                      field("why", &R::why).skip_if_none());
};

template <>
struct Describe<vault_sync_records::SyncNowReport> {
  using R = vault_sync_records::SyncNowReport;
  static constexpr std::string_view name = "SyncNowReport";
  static constexpr auto fields =
      std::make_tuple(field("outcome", &R::outcome), field("vault_sync", &R::vault_sync));
};

template <>
struct Describe<vault_sync_records::SyncPullAnswer> {
  using R = vault_sync_records::SyncPullAnswer;
  static constexpr std::string_view name = "SyncPullAnswer";
  static constexpr auto fields =
      std::make_tuple(field("accepted", &R::accepted), field("outcome", &R::outcome),
                      field("vault_sync", &R::vault_sync));
};

template <>
struct Describe<vault_sync_records::SyncOutcome> {
  using R = vault_sync_records::SyncOutcome;
  static constexpr std::string_view name = "SyncOutcome";
  static constexpr auto fields = std::make_tuple(field("outcome", &R::outcome));
};

}  // namespace qm::codec
