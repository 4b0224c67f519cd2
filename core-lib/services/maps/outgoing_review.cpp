/*
 * Turns one record path into either a refusal or a review written back into that record.
 * run_review checks the path, reads the note, takes out its outgoing words and target, and lets
 * the map's rules refuse it before an agent is started. Otherwise it fills one of two prompts,
 * runs the agent, parses the answer and rewrites the note. The words from the first read tie the
 * steps together: they are compared with the note again at write time, and their fingerprint goes
 * into the review.
 */
#include "services/maps/outgoing_review.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "decisions/card_frontmatter.hpp"
#include "decisions/map_wording.hpp"
#include "decisions/revenue_map.hpp"
#include "decisions/revenue_map_review.hpp"
#include "services/books/company_records.hpp"
#include "services/life/life_map.hpp"
#include "services/maps/outgoing_review_prompts.hpp"
#include "services/maps/review_checks.hpp"
#include "services/maps/revenue_maps.hpp"
#include "utils/config_service.hpp"
#include "utils/file_text.hpp"
#include "utils/local_zone.hpp"
#include "utils/note_edit.hpp"
#include "utils/vault_walk.hpp"

namespace qm::outgoing_review {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kRoot = "Notes/leadloom";
constexpr std::array<std::string_view, 4> kRecordFolders = {"drafts", "bookings", "campaigns",
                                                            "crm-writes"};
constexpr std::size_t kMaxNoteBytes = 16 << 20;

// Empty parts are kept, so "a//b" gives "a", "" and "b", and an empty path gives one empty part;
// reviewable_record_map relies on that to refuse doubled or leading slashes. The parts are views
// into `path`, so its text must outlive them.
std::vector<std::string_view> parts_of(std::string_view path) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const auto slash = path.find('/', start);
    parts.push_back(path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

// A refusal travels as a successful Result, so a caller has to look at "status" and not only at
// the error.
json blocked(std::string sentence) {
  return json{{"blocked", std::move(sentence)}, {"status", "blocked"}};
}

// "blocked" is null here so that both kinds of answer carry the key. `words` is the fingerprint of
// the outgoing text, not the text itself.
json reviewed(const revenue_map_review::ReviewOutcome& outcome, std::string_view at,
              std::string_view words) {
  json checked = json::array();
  for (const auto& item : outcome.checked)
    checked.push_back({{"source", item.source}, {"what", item.what}});
  json doubts = json::array();
  for (const auto& doubt : outcome.doubts)
    doubts.push_back({{"about", doubt.about}, {"source", doubt.source}, {"why", doubt.why}});
  return json{{"blocked", nullptr},
              {"card_note", revenue_map_review::card_note(outcome)},
              {"checked", std::move(checked)},
              {"doubts", std::move(doubts)},
              {"reviewed_at", at},
              {"status", outcome.review},
              {"words", words}};
}

// A placeholder without a pair stays in the text, which lets run_review fill the ones of a single
// prompt first and the shared ones in a later call.
std::string fill(std::string prompt,
                 std::initializer_list<std::pair<std::string_view, std::string>> values) {
  for (const auto& [placeholder, value] : values)
    prompt = file_text::replace_all(std::move(prompt), placeholder, value);
  return prompt;
}

}  // namespace

// Works on the text of the path alone, without touching the disk.
// "Notes/leadloom/maps/acme/drafts/x.md" leaves "acme", "drafts" and "x.md" after the prefix, and
// the answer is "acme".
Result<std::string> reviewable_record_map(std::string_view path) {
  std::string normal(path);
  std::ranges::replace(normal, '\\', '/');
  const auto parts = parts_of(normal);
  // Tested before the prefix, because "Notes/leadloom/maps/../x.md" would pass the prefix test and
  // still climb out of the maps folder.
  if (!normal.ends_with(".md") || std::ranges::any_of(parts, [](std::string_view part) {
        return part.empty() || part == "..";
      }))
    return fail("`{}` is not a record path", path);
  const std::string prefix = std::string(kRoot) + "/maps/";
  if (!normal.starts_with(prefix)) return fail("`{}` is not under {}/maps/", path, kRoot);
  const auto rest = parts_of(std::string_view(normal).substr(prefix.size()));
  // Exactly three parts: a file straight in the map folder gives two and one in a deeper subfolder
  // gives four, and both are refused. The size test comes first so that rest[1] exists when it is
  // read.
  if (rest.size() != 3 || std::ranges::find(kRecordFolders, rest[1]) == kRecordFolders.end())
    return fail(
        "`{}` is not a draft, campaign, booking or crm_write "
        "(maps/<map>/drafts|campaigns|bookings|crm-writes/<file>.md)",
        path);
  return std::string(rest[0]);
}

std::string_view brand_moves(product_editions::Edition edition) {
  const auto wording = map_wording::map_wording(edition);
  return wording && wording->meetings ? "meetings" : "conversation_free_first";
}

fs::path record_file(const fs::path& vault, std::string_view record_path) {
  // Read at the path with "/" between its parts: a "\" is no separator here.
  std::string relative(record_path);
  std::ranges::replace(relative, '\\', '/');
  return vault / relative;
}

Result<std::string> read_record(const fs::path& vault, std::string_view record_path) {
  QM_TRY(reviewable_record_map(record_path));
  const fs::path file = record_file(vault, record_path);
  // The path check saw only text, and a link inside the vault can still point elsewhere, so the
  // resolved location is tested before a byte is read.
  if (!vault_walk::resolves_inside(file, vault)) return fail("cannot read {}", record_path);
  auto text = file_text::read_regular(file, kMaxNoteBytes);
  if (!text) return fail(Error(fmt::format("cannot read {}", record_path), text.error()));
  return std::move(*text);
}

Result<json> run_review(const fs::path& vault, std::string_view record_path,
                        const ReviewOptions& options) {
  const std::string slug = QM_TRY(reviewable_record_map(record_path));
  const fs::path file = record_file(vault, record_path);
  auto first = read_record(vault, record_path);
  if (!first) return fail(std::move(first.error()));
  // Kept until the end: the rewrite below compares the note's words at that moment with these.
  const std::string words = QM_TRY(revenue_map_review::check_outgoing(*first));
  const auto target = QM_TRY(review_checks::draft_target(*first));
  // One value serves both the rule checks and the prompt, so they cannot disagree when midnight
  // passes during the run.
  const std::string today = options.today.value_or(local_zone::today_text());

  const auto view = review_checks::load_review_map(revenue_maps::read_leadloom_notes(vault), slug);
  if (!view) return fail("no map `{}`", slug);
  const std::string map_dir = fmt::format("{}/maps/{}", kRoot, slug);
  std::string prompt;
  // The target decides the prompt: an asset gets the listing prompt, a party the message prompt.
  // The refusals in both branches return before the agent is started and before the record is
  // written.
  if (const auto* asset = std::get_if<review_checks::AssetTarget>(&target)) {
    if (auto refused = review_checks::check_asset_draft(*view, *first, asset->slug, today))
      return blocked(*refused);
    prompt = fill(std::string(kListingPrompt),
                  {{"{{asset_file}}", fmt::format("{}/assets/{}.md", map_dir, asset->slug)},
                   {"{{channel}}", card_frontmatter::field(*first, "channel").value_or("")}});
  } else {
    const std::string& party = std::get<review_checks::PartyTarget>(target).slug;
    if (auto refused = review_checks::check_party(*view, party, today)) return blocked(*refused);
    // Only drafts need a business case and an opt-out lookup; other records aimed at a party pass
    // on check_party alone.
    if (revenue_map_review::record_kind(*first) == revenue_map_review::RecordKind::Draft) {
      if (auto refused = review_checks::check_business_case(*view, party)) return blocked(*refused);
      // With no company found for the party there is nothing to look up and the draft goes on.
      // Only the answer OptedOut blocks it.
      if (const auto company = review_checks::party_company(*view, party)) {
        const fs::path cache = options.company_cache.value_or(company_records::cache_dir());
        if (review_checks::marketing_opt_out(vault, cache, company->domain, company->market,
                                             company->registry_id) ==
            review_checks::OptOut::OptedOut)
          return blocked(fmt::format("{} has opted out of marketing, so no message goes to `{}`",
                                     company->name, party));
      }
    }
    prompt = fill(std::string(kMessagePrompt),
                  {{"{{party_file}}", fmt::format("{}/parties/{}.md", map_dir, party)},
                   {"{{moves}}", std::string(brand_moves(options.edition))}});
  }
  // These three placeholders occur in both prompts. The record path goes in as the caller wrote
  // it, with any "\" unchanged.
  prompt = fill(
      std::move(prompt),
      {{"{{record}}", std::string(record_path)}, {"{{map_dir}}", map_dir}, {"{{today}}", today}});

  AppConfig config;
  // A configuration passed in wins over the one on disk, and a failed load falls back to the
  // default instead of ending the review.
  if (options.config) {
    config = *options.config;
  } else if (auto loaded = config_service::load_config()) {
    config = std::move(*loaded);
  } else {
    config = app_config::default_app_config();  // Claude Code
  }
  const auto command = QM_TRY(review_agent::review_command(prompt, config));
  const std::string answer =
      QM_TRY(review_agent::run_review_agent(command, vault, options.time_limit));
  // Parsed before the note is opened for rewriting, so an answer that cannot be read leaves the
  // record as it was.
  const auto outcome = QM_TRY(revenue_map_review::read_pass_output(answer));

  // The review goes into the record as it is now, and only while the words
  // the agent read are still the ones that would leave.
  const std::string reviewed_at = local_zone::now_text("%Y-%m-%dT%H:%M");
  const std::string fingerprint = revenue_map_review::words_fingerprint(words);
  // The review is added to the text found now, not to the copy read at the start. An edit made
  // elsewhere in the note while the agent ran is therefore kept, while a change to the outgoing
  // words makes the callback fail and no review is attached to them.
  auto written = note_edit::rewrite_note_text(
      file, [&](const std::optional<std::string>& now) -> Result<std::optional<std::string>> {
        if (!now) return fail("cannot read {}", record_path);
        const std::string words_now = QM_TRY(revenue_map_review::check_outgoing(*now));
        if (words_now != words)
          return fail("{} changed while it was being reviewed; review it again", record_path);
        std::string text =
            QM_TRY(revenue_map_review::write_review(*now, outcome, reviewed_at, fingerprint));
        return std::optional<std::string>(std::move(text));
      });
  if (!written) return std::unexpected(std::move(written.error()));
  return reviewed(outcome, reviewed_at, fingerprint);
}

}  // namespace qm::outgoing_review
