// Round-permission cards: raising them from the refused-request queue, and
// carrying out the person's answer.

#include <algorithm>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "decisions/card_frontmatter.hpp"
#include "decisions/question_note.hpp"
#include "decisions/round_permission_rules.hpp"
#include "decisions/suggested_actions.hpp"
#include "integrations/session_naming.hpp"
#include "integrations/session_transcript.hpp"
#include "services/agents/round_permissions.hpp"
#include "utils/atomic_write.hpp"
#include "utils/file_text.hpp"
#include "utils/note_edit.hpp"

namespace qm::round_permissions {
namespace fs = std::filesystem;
namespace rules = round_permission_rules;
namespace texts = round_permission_texts;
using card_frontmatter::field;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("round_permissions");
  return l;
}

std::string rfc3339(utc_time::Instant t) {
  return utc_time::rfc3339(t, utc_time::Suffix::Z, utc_time::Precision::WholeSeconds);
}

std::int64_t unix_seconds(utc_time::Instant t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

void drop_card(std::vector<Entry>& list, std::string_view card) {
  std::erase_if(list, [&](const Entry& e) { return e.card == card; });
}

const Entry* find_entry(const Ledger& ledger, std::string_view card) {
  for (const auto* list : {&ledger.asked, &ledger.allowed, &ledger.never}) {
    const auto found = std::find_if(list->begin(), list->end(), [&](const Entry& e) { return e.card == card; });
    if (found != list->end()) return &*found;
  }
  return nullptr;
}

bool lists_card(const std::vector<Entry>& list, std::string_view card) {
  return std::any_of(list.begin(), list.end(), [&](const Entry& e) { return e.card == card; });
}

struct Stamp {
  std::string_view word;
  AnswerChoice answer;
  bool applied;
};

constexpr Stamp kStamps[] = {
    {"allow", AnswerChoice::Allow, true},
    {"allow_failed", AnswerChoice::Allow, false},
    {"not_now", AnswerChoice::NotNow, true},
    {"never", AnswerChoice::Never, true},
};

const Stamp* stamp_of(std::string_view word) {
  for (const auto& stamp : kStamps)
    if (stamp.word == word) return &stamp;
  return nullptr;
}

std::string_view stamp_word(AnswerChoice answer, bool applied) {
  switch (answer) {
    case AnswerChoice::Allow: return applied ? "allow" : "allow_failed";
    case AnswerChoice::Never: return "never";
    case AnswerChoice::NotNow: break;
  }
  return "not_now";
}

// Whether the ledger holds what the stamp says was done: a stamp is only
// words in a file, which a round could have written itself.
bool ledger_agrees(const Ledger& ledger, std::string_view card, const Stamp& stamp) {
  if (stamp.word == "allow") return lists_card(ledger.allowed, card);
  if (stamp.word == "never") return lists_card(ledger.never, card);
  if (stamp.word == "not_now") return ledger.not_now.contains(std::string(card));
  return lists_card(ledger.asked, card);
}

bool is_card_slug(std::string_view slug) {
  if (!slug.starts_with("round-permission-")) return false;
  return std::all_of(slug.begin(), slug.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

struct RoundOfRequest {
  std::string asked_by = "app";
  std::optional<std::string> name;
  std::optional<std::string> period;
  std::optional<std::string> studio;
};

RoundOfRequest round_of(const nlohmann::json& value) {
  RoundOfRequest out;
  const auto id = value.find("session_id");
  if (id == value.end() || !id->is_string()) return out;
  out.name = round_of_session(id->get_ref<const std::string&>());
  if (!out.name) return out;
  if (const auto round = session_naming::parse_round_session(*out.name)) {
    out.asked_by = "dreamer:" + round->cadence;
    out.period = round->period;
    if (round->cadence == "studio") out.studio = round->map;
  }
  return out;
}

std::optional<std::string> open_card_status(const fs::path& card) {
  auto text = file_text::read_all(card);
  if (!text) return std::nullopt;
  return field(*text, "status");
}

bool held_back_by_not_now(const Ledger& ledger, const std::string& slug, utc_time::Instant now) {
  const auto found = ledger.not_now.find(slug);
  if (found == ledger.not_now.end()) return false;
  const auto at = utc_time::parse_rfc3339_seconds(found->second);
  return at && unix_seconds(now) - *at < kNotNowHold.count();
}

// One queued value into a card; true when a card was written and the
// ledger changed.
bool raise_one(const fs::path& questions_dir, const i18n::Locale& locale, utc_time::Instant now,
               const nlohmann::json& value, const nlohmann::json& settings, Ledger& ledger) {
  const auto request = rules::parse_refused_request(value);
  if (!request) return false;
  const std::string what = texts::request_what(*request);
  const auto why = texts::why_phrase(*request);
  const auto offered = rules::rules_to_offer(*request);
  if (!offered) {
    logger()->info("round permissions: refused {}; no rule narrow enough to offer", what);
    return false;
  }
  const auto verdict = rules::decide(*offered, *request, protected_folders());
  if (verdict != rules::OfferVerdict::Offerable) {
    logger()->info("round permissions: refused {}; not offered on a card because {}", what,
                   rules::reason_text(verdict));
    return false;
  }
  const std::string key = rules::join_rules(*offered);
  const std::string slug = round_permission::card_slug(*offered);
  const bool never = std::any_of(ledger.never.begin(), ledger.never.end(),
                                 [&](const Entry& e) { return rules::join_rules(e.rules) == key; });
  if (never) {
    logger()->info("round permissions: refused {}; the person said never", what);
    return false;
  }
  if (rules::all_rules_allowed(settings, *offered)) return false;
  const fs::path card = questions_dir / (slug + ".md");
  if (open_card_status(card) == "open") return false;
  if (held_back_by_not_now(ledger, slug, now)) return false;

  const RoundOfRequest round = round_of(value);
  const std::string asked_at = rfc3339(now);
  const auto labels = texts::answer_labels(locale);
  const ActionWithAnswer actions[] = {{labels.allow, std::nullopt}, {labels.not_now, std::nullopt},
                                      {labels.never, std::nullopt}};
  const auto joined = suggested_actions::card_actions(actions);
  question_note::NewCard note;
  note.slug = slug;
  note.question = texts::card_question(why, locale);
  note.asked_by = round.asked_by;
  note.asked_at = asked_at;
  note.period = round.period;
  note.kind = "judgment";
  if (joined) note.suggested_actions = *joined;
  note.urgency = "low";
  note.note = texts::card_note(what, *offered, locale);
  std::vector<card_frontmatter::KeyValue> extra = {{"round_permission", card_frontmatter::quote_value(key)}};
  if (round.studio) extra.push_back({"studio", *round.studio});
  const auto text = card_frontmatter::set_fields(question_note::render(note), extra);
  if (!text) return false;
  {
    const auto lock = note_edit::lock_note(card);
    // A card is one rename: on a file system that writes a file's data
    // before its rename no flush is needed, and a pass writes many.
    atomic_write::WriteOptions quick;
    quick.sync = false;
    if (auto written = atomic_write::write_file_atomic(card, *text, quick); !written) {
      logger()->warn("round permissions: could not write {}: {}", card.string(), written.error().display());
      return false;
    }
  }
  logger()->info("round permissions: asked about {} ({}) after {} was refused", key, slug, what);
  drop_card(ledger.asked, slug);
  ledger.asked.push_back({slug, *offered, what, request->tool_name, asked_at, round.name, std::nullopt,
                          std::nullopt, std::nullopt});
  ledger.not_now.erase(slug);
  return true;
}

}  // namespace

std::optional<std::string> round_of_session(std::string_view session_id) {
  const auto id = unicode::trim_white_space(session_id);
  if (id.empty()) return std::nullopt;
  const fs::path folder = session_transcript::record_path("qm-any").parent_path();
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    constexpr std::string_view kSuffix = ".transcript";
    if (name.size() <= 10 || !name.ends_with(kSuffix)) continue;
    const auto record = session_transcript::read_record_file(it->path());
    if (record && record->id == id) return name.substr(0, name.size() - kSuffix.size());
  }
  return std::nullopt;
}

std::size_t raise_card(const fs::path& vault, const fs::path& questions_dir, const i18n::Locale& locale) {
  return raise_card(vault, questions_dir, locale, utc_time::now());
}

std::size_t raise_card(const fs::path& vault, const fs::path& questions_dir, const i18n::Locale& locale,
                       utc_time::Instant now) {
  const auto values = take_queue(vault);
  if (values.empty()) return 0;
  auto lock = lock_vault(vault);
  auto ledger = lock ? load_ledger(vault) : Result<Ledger>(std::unexpected(lock.error()));
  if (!ledger) {
    logger()->warn("round permissions: {}; {} refusal(s) not asked about", ledger.error().display(), values.size());
    return 0;
  }
  const nlohmann::json settings = read_settings_local(vault).value_or(nlohmann::json::object());
  std::size_t written = 0;
  for (const auto& value : values)
    if (raise_one(questions_dir, locale, now, value, settings, *ledger)) ++written;
  if (written > 0)
    if (auto saved = save_ledger(vault, *ledger); !saved)
      logger()->warn("round permissions: could not save the ledger: {}", saved.error().display());
  return written;
}

std::optional<AnswerOutcome> apply_card_answer(const fs::path& vault, const fs::path& card) {
  auto text = file_text::read_all(card);
  if (!text) return std::nullopt;
  const auto slug = field(*text, "slug");
  if (!field(*text, "round_permission") || !slug) return std::nullopt;
  const auto word = field(*text, "round_permission_outcome");
  const Stamp* stamp = word ? stamp_of(*word) : nullptr;
  if (stamp == nullptr) return std::nullopt;
  auto ledger = load_ledger(vault);
  if (!ledger) {
    logger()->warn("round permissions: {}; the answer on {} is not applied", ledger.error().display(), *slug);
    return std::nullopt;
  }
  const Entry* entry = find_entry(*ledger, *slug);
  if (entry == nullptr) return std::nullopt;
  if (!ledger_agrees(*ledger, *slug, *stamp)) {
    logger()->warn("round permissions: {} says {}, which the ledger does not hold; not taken", *slug, stamp->word);
    return std::nullopt;
  }
  return AnswerOutcome{entry->what, entry->rules, stamp->applied, stamp->answer};
}

std::optional<AnswerChoice> parse_route_answer(std::string_view word) {
  if (word == "allow") return AnswerChoice::Allow;
  if (word == "not_now") return AnswerChoice::NotNow;
  if (word == "never") return AnswerChoice::Never;
  return std::nullopt;
}

Result<AnswerOutcome> answer_card(const fs::path& vault, const fs::path& questions_dir, std::string_view card,
                                  AnswerChoice answer, const i18n::Locale& locale) {
  return answer_card(vault, questions_dir, card, answer, locale, utc_time::now());
}

Result<AnswerOutcome> answer_card(const fs::path& vault, const fs::path& questions_dir, std::string_view card,
                                  AnswerChoice answer, const i18n::Locale& locale, utc_time::Instant now) {
  const std::string slug(unicode::trim_white_space(card));
  if (!is_card_slug(slug)) return fail("`{}` is not a round-permission card", slug);
  const fs::path path = questions_dir / (slug + ".md");
  const auto note_lock = note_edit::lock_note(path);
  auto read = file_text::read_all(path);
  if (!read) return fail(Error(fmt::format("cannot read {}", path.string()), read.error()));
  const std::string text = std::move(*read);
  if (!field(text, "round_permission") || field(text, "slug") != slug)
    return fail("`{}` is not a round-permission card", slug);
  if (field(text, "round_permission_outcome")) {
    if (auto done = apply_card_answer(vault, path)) return std::move(*done);
    return fail("`{}` carries an outcome the ledger does not hold", slug);
  }

  auto vault_lock = QM_TRY(lock_vault(vault));
  Ledger ledger = QM_TRY(load_ledger(vault));
  const Entry* found = find_entry(ledger, slug);
  if (found == nullptr) return fail("no round permission was asked on `{}`", slug);
  const Entry entry = *found;
  const std::string at = rfc3339(now);
  Entry answered = entry;
  answered.at = at;
  answered.by = "user";
  answered.via = "app";
  bool applied = true;
  switch (answer) {
    case AnswerChoice::Allow:
      applied = write_allow_rules(vault, entry);
      if (applied) {
        drop_card(ledger.allowed, slug);
        ledger.allowed.push_back(answered);
        drop_card(ledger.asked, slug);
      }
      break;
    case AnswerChoice::Never:
      drop_card(ledger.never, slug);
      ledger.never.push_back(answered);
      drop_card(ledger.asked, slug);
      break;
    case AnswerChoice::NotNow:
      ledger.not_now[slug] = at;
      break;
  }
  // Nothing is stamped on a card whose answer the ledger does not hold: the
  // person answers again, and carrying an answer out twice changes nothing.
  QM_TRY_CTX(save_ledger(vault, ledger), "could not save the ledger after {}", slug);

  const auto labels = texts::answer_labels(locale);
  const std::string label = answer == AnswerChoice::Allow   ? labels.allow
                            : answer == AnswerChoice::Never ? labels.never
                                                            : labels.not_now;
  const auto stamped = card_frontmatter::set_fields(
      text, {{"status", "answered"},
             {"answer", card_frontmatter::quote_value(label)},
             {"answered_at", at},
             {"answered_by", "user"},
             {"answered_via", "app"},
             {"round_permission_outcome", std::string(stamp_word(answer, applied))}});
  if (stamped) {
    auto again = file_text::read_all(path);
    if (!again || *again != text) return fail("{} changed while it was answered; answer it again", path.string());
    QM_TRY_CTX(write_atomically(path, *stamped, 0644), "could not stamp {}", path.string());
  }
  logger()->info("round permissions: {} answered {} (applied: {})", slug, texts::choice_name(answer), applied);
  return AnswerOutcome{entry.what, entry.rules, applied, answer};
}

}  // namespace qm::round_permissions
