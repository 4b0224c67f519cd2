/*
 * Builds the consent question card and carries its answer over into the vault's acceptance record.
 * card_texts and card_text make the note, record_answer turns a valid answer into the record, and
 * close_answered_card dismisses a card still open once acceptance is on record. The record file
 * says whether consent was given; the card's `consent_recorded` field only marks that card as
 * dealt with.
 */
#include "services/questions/consent_card.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "base/utc_time.hpp"
#include "decisions/agent_acceptance.hpp"
#include "decisions/card_frontmatter.hpp"
#include "decisions/i18n.hpp"
#include "utils/atomic_write.hpp"
#include "utils/config_service.hpp"
#include "utils/file_text.hpp"
#include "utils/note_edit.hpp"
#include "utils/vault_edition.hpp"

namespace qm::consent_card {
namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("consent_card");
  return l;
}

std::string path_text(const fs::path& path) {
  return unicode::path_to_utf8_lossy(path);
}

// A missing field stays nullopt, which differs from every text, so the checks in record_answer
// fail on it without a test of their own.
std::optional<std::string> trimmed_field(std::string_view note, std::string_view key) {
  auto value = card_frontmatter::field(note, key);
  if (!value) return std::nullopt;
  return std::string(unicode::trim_white_space(*value));
}

}  // namespace

fs::path acceptance_file(const fs::path& vault) {
  return vault_edition::app_state_dir(vault) / kAcceptanceFile;
}

// A missing or unreadable file, a record that does not parse and one without an acceptance time
// all count as not accepted.
bool acceptance_recorded(const fs::path& vault) {
  auto text = file_text::read_all(acceptance_file(vault));
  if (!text) return false;
  auto record = agent_acceptance::parse_acceptance_record(std::string(*text));
  return record && record->accepted_at.has_value();
}

// Adds no spaces between pieces, so each must bring its own. "Terms" with detail "x" becomes
// "Terms (x)".
std::string card_body(const std::vector<BodyPiece>& pieces) {
  std::string out;
  for (const auto& piece : pieces) {
    out += piece.text;
    if (piece.detail) out += fmt::format(" ({})", *piece.detail);
  }
  return out;
}

// Works without a config as well, falling back to English and the default provider. The opening
// stays unset when the card has no points.
CardTexts card_texts(product_editions::Edition edition, const std::optional<AppConfig>& config) {
  const bool codex = config && config->agent_harness == AgentHarnessKind::Codex;
  const auto provider = codex ? agent_acceptance::Provider::OpenAi : agent_acceptance::Provider::Anthropic;
  const std::string locale_tag = config && config->locale ? *config->locale : std::string("en");
  const auto card = agent_acceptance::acceptance_card(
      agent_acceptance::Platform::Pc, edition, agent_acceptance::DeclineVariant::Quit,
      product_editions::row(edition).display_name, agent_acceptance::terms_links(provider), provider,
      i18n::locale_or_english(locale_tag));
  CardTexts texts;
  texts.question = card.opening;
  std::string opening;
  for (const auto& point : card.points) {
    if (!opening.empty()) opening += "\n\n";
    opening += point;
  }
  if (!opening.empty()) texts.opening = std::move(opening);
  for (const auto& segment : card.terms) texts.body.push_back({segment.text, segment.url});
  texts.accept_answer = card.accept_label;
  return texts;
}

std::string card_text(const CardTexts& texts, std::string_view asked_at) {
  const std::string note = fmt::format("{}\n\n{}", texts.opening.value_or(""), card_body(texts.body));
  // The same quoted label serves as the suggested action and as accept_answer, so choosing the
  // suggestion gives the very text record_answer compares with. Question and note are quoted too,
  // since they go into front matter; asked_at goes in as given.
  const std::string accept = card_frontmatter::quote_value(texts.accept_answer);
  return fmt::format(
      "---\nentity_type: question\nslug: {}\nquestion: {}\nstatus: open\nasked_by: {}\nasked_at: {}"
      "\nurgency: high\nkind: consent\nnote: {}\nsuggested_actions: {}\naccept_answer: {}\nwording: {}"
      "\n---\n# Question\n\n{}\n\n{}\n",
      kCardSlug, card_frontmatter::quote_value(texts.question), kAskedBy, asked_at,
      card_frontmatter::quote_value(note), accept, accept, agent_acceptance::kWording, texts.question, note);
}

// Gives a path only when the vault is the one in the config and an identity is active. The card
// lives in the registry folder of that config, so for another vault it would reach the wrong
// queue.
std::optional<fs::path> card_path_for_vault(const fs::path& vault) {
  auto config = config_service::load_config();
  if (!config) return std::nullopt;
  std::error_code ec_given;
  std::error_code ec_configured;
  // Canonical paths make links and ".." compare equal. The call fails for a path that does not
  // exist, and then no card is raised.
  const fs::path given = fs::canonical(vault, ec_given);
  const fs::path configured = config->quillmere_path.empty()
                                  ? fs::path()
                                  : fs::canonical(fs::path(config->quillmere_path), ec_configured);
  // The empty configured path needs its own test, because canonical is not called for it and its
  // error code stays clear.
  if (ec_given || ec_configured || config->quillmere_path.empty() || given != configured) {
    logger()->warn("Consent card: not raised; the refused vault {} is not this config's vault {}",
                   path_text(vault), config->quillmere_path);
    return std::nullopt;
  }
  const auto& identity = config->active_identity_id;
  if (!identity || unicode::trim_white_space(*identity).empty()) return std::nullopt;
  return app_config::registry_dir(*config) / *identity / "questions" / fmt::format("{}.md", kCardSlug);
}

// Returns true only when this call wrote the acceptance record. The card must have the right slug,
// be answered, carry exactly the accept answer and name the person as the one who answered.
bool record_answer(const fs::path& card, const fs::path& vault, product_editions::Edition edition) {
  auto text = file_text::read_all(card);
  if (!text) return false;
  if (trimmed_field(*text, "slug") != kCardSlug) return false;
  // The stamp's presence is enough to stop here, so one answer is not recorded twice.
  if (card_frontmatter::field(*text, "consent_recorded")) return false;
  if (trimmed_field(*text, "status") != "answered") return false;
  const auto accept = trimmed_field(*text, "accept_answer");
  if (!accept || accept->empty() || trimmed_field(*text, "answer") != *accept) return false;
  // An agent may write an answer into a card; only the person's counts.
  if (trimmed_field(*text, "answered_by") != kPersonAnswerer) return false;
  if (trimmed_field(*text, "answered_via") == "agent") return false;

  const fs::path record_file = acceptance_file(vault);
  std::optional<agent_acceptance::AcceptanceRecord> earlier;
  // An existing record is passed on as the starting point for the new one; without one, `earlier`
  // stays empty.
  if (auto stored = file_text::read_all(record_file))
    earlier = agent_acceptance::parse_acceptance_record(std::string(*stored));
  const auto record = agent_acceptance::acceptance_record(
      earlier, utc_time::now_rfc3339(utc_time::Suffix::Z, utc_time::Precision::WholeSeconds),
      product_editions::row(edition).display_name, std::string(kCardSlug), std::string(kCardSlug),
      card_frontmatter::field(*text, "question").value_or(""));
  // The record comes before the stamp. If writing it fails, the card stays unstamped and a later
  // call can try again; in the opposite order the answer would be marked as recorded without a
  // record.
  auto written =
      atomic_write::write_file_atomic(record_file, agent_acceptance::write_acceptance_record(record));
  if (!written) {
    logger()->warn("Consent card: answered, but the record could not be written to {}: {}",
                   path_text(record_file), written.error().display());
    return false;
  }
  const std::string stamp = card_frontmatter::quote_value(
      utc_time::now_rfc3339(utc_time::Suffix::Z, utc_time::Precision::WholeSeconds));
  // Works on the card's text at the time of the rewrite, not on the copy read above, so edits made
  // in between are kept. A failure here is only logged, since the acceptance already stands.
  auto stamped = note_edit::rewrite_note_text(card, [&](const std::optional<std::string>& now) {
    if (!now) return Result<std::optional<std::string>>(std::nullopt);
    return Result<std::optional<std::string>>(
        card_frontmatter::set_fields(*now, {{"consent_recorded", stamp}}));
  });
  if (!stamped)
    logger()->warn("Consent card: could not stamp {}: {}", path_text(card), stamped.error().display());
  logger()->info("Consent card: accepted from the queue; recorded in {}", path_text(record_file));
  return true;
}

// For acceptance that is on record while the card still waits in the queue. Does nothing without a
// recorded acceptance or a card path for this vault.
void close_answered_card(const fs::path& vault) {
  if (!acceptance_recorded(vault)) return;
  const auto card = card_path_for_vault(vault);
  if (!card) return;
  auto closed = note_edit::rewrite_note_text(*card, [](const std::optional<std::string>& text) {
    using Rewritten = Result<std::optional<std::string>>;
    // Only an open card is changed; an answered or dismissed one keeps its fields.
    if (!text || trimmed_field(*text, "status") != "open") return Rewritten(std::nullopt);
    const std::string now = card_frontmatter::quote_value(
        utc_time::now_rfc3339(utc_time::Suffix::Z, utc_time::Precision::WholeSeconds));
    // Setting `consent_recorded` as well keeps record_answer from taking this card up later.
    return Rewritten(card_frontmatter::set_fields(*text, {{"status", "dismissed"},
                                                          {"dismissed_by", "app"},
                                                          {"dismissed_at", now},
                                                          {"consent_recorded", now}}));
  });
  if (!closed) logger()->debug("Consent card: could not close {}: {}", path_text(*card), closed.error().display());
}

}  // namespace qm::consent_card
