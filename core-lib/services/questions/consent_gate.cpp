/*
 * Looks for the acceptance record first and, without one, refuses whether or not a card could be
 * raised. The card's file carries the state between calls: its status and its modification time
 * decide whether it is written again. Nothing here records an acceptance, so a refused vault
 * passes only once the record exists.
 */
#include "services/questions/consent_gate.hpp"

#include <chrono>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "base/utc_time.hpp"
#include "decisions/card_frontmatter.hpp"
#include "services/questions/consent_card.hpp"
#include "utils/atomic_write.hpp"
#include "utils/config_service.hpp"
#include "utils/file_text.hpp"
#include "utils/log_gate.hpp"

namespace qm::consent_gate {
namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("consent_gate");
  return l;
}

// An open card waits for its answer; an answered or dismissed one stays a
// day before it is asked again.
bool card_is_due(const fs::path& card) {
  auto text = file_text::read_all(card);
  // A card that cannot be read, which includes one that was never written, counts as due.
  if (!text) return true;
  const auto status = card_frontmatter::field(*text, "status");
  if (status && unicode::trim_white_space(*status) == "open") return false;
  std::error_code ec;
  const auto changed = fs::last_write_time(card, ec);
  if (ec) return true;
  const auto age = fs::file_time_type::clock::now() - changed;
  // A negative age means the file's time lies ahead of the clock; such a card is due at once
  // instead of waiting for the clock to catch up. At 86399 seconds a settled card still rests, at
  // 86400 it is due.
  return age < std::chrono::seconds(0) || age >= std::chrono::seconds(kReraiseAfterSeconds);
}

void raise_card(const fs::path& card, product_editions::Edition edition) {
  std::error_code ec;
  // The error is not looked at: without the folder the write below fails, and that failure is
  // logged.
  fs::create_directories(card.parent_path(), ec);
  auto config = config_service::load_config();
  const auto texts = consent_card::card_texts(
      edition, config ? std::optional<AppConfig>(std::move(*config)) : std::nullopt);
  auto written = atomic_write::write_file_atomic(
      card,
      consent_card::card_text(
          texts, utc_time::now_rfc3339(utc_time::Suffix::Z, utc_time::Precision::WholeSeconds)));
  if (written)
    logger()->info("Consent card: put on the queue at {}", unicode::path_to_utf8_lossy(card));
  else
    logger()->warn("Consent card: could not write {}: {}", unicode::path_to_utf8_lossy(card),
                   written.error().display());
}

}  // namespace

Status check_or_raise_card(const fs::path& vault, product_editions::Edition edition) {
  if (consent_card::acceptance_recorded(vault)) return {};
  const std::string vault_text = unicode::path_to_utf8_lossy(vault);
  if (log_gate::should_log("consent_gate.refused", vault_text))
    logger()->info("Consent gate: refused to start an agent in {} (the acceptance card is unanswered)",
                   vault_text);
  if (auto card = consent_card::card_path_for_vault(vault); card && card_is_due(*card))
    raise_card(*card, edition);
  return fail(
      "Not started: {} has not been allowed to work as you yet. Answer the card that says what that means (it is on "
      "your queue, on this computer and on your phone); then ask again.",
      product_editions::row(edition).display_name);
}

}  // namespace qm::consent_gate
