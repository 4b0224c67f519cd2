#pragma once
// The gate every agent start in a vault passes: without the person's
// recorded acceptance it refuses the start with one fixed sentence and puts
// the consent card on their questions queue (at most once while it waits,
// afresh a day after an answer that did not accept).

#include <filesystem>

#include "base/error.hpp"
#include "decisions/product_editions.hpp"

namespace qm::consent_gate {

/// How long an answered or dismissed card stays before it is raised again.
inline constexpr long long kReraiseAfterSeconds = 86400;

/// Nothing when an acceptance is recorded; otherwise the refusal "Not
/// started: {edition} has not been allowed to work as you yet. ...", after
/// raising the card when it is due. The gate's own troubles (no card path, a
/// card that cannot be written) are logged, never returned.
Status check_or_raise_card(const std::filesystem::path& vault, product_editions::Edition edition);

}  // namespace qm::consent_gate
