// The whole-map validation: every file of a map read key by key and line by
// line, then the references between the files checked. Every fault becomes a
// finding; nothing stops the reading.

#include <algorithm>
#include <array>
#include <set>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "decisions/card_frontmatter.hpp"
#include "decisions/revenue_map.hpp"
#include "decisions/revenue_map_lines.hpp"

namespace qm::revenue_map {
namespace {

using lines::Bullets;
using lines::NumberedLine;
using Choices = std::vector<std::string_view>;

// The accepted words for the choice keys. FileReader::choice compares them exactly, case included,
// and prints them in this order in its finding, so a word added here changes both the check and
// the message.
const Choices kWhoTypes = {"person", "organisation"};
const Choices kIdentities = {"anonymous", "ours", "self"};
const Choices kValues = {"free", "paying", "commercial", "unknown"};
const Choices kOpportunityKinds = {"deal", "partnership", "investment", "pilot", "other"};
const Choices kStatuses = {"open", "won", "lost"};
const Choices kAssetKinds = {"place", "piece"};
const Choices kAssetTypes = {"site", "newsletter", "account", "community", "page", "post",
                             "issue", "ad", "placement", "event", "video"};

// Linear, case-sensitive search. It is a template because it runs over Choices, over lists of the
// profile and the header, and over asset_events().
template <class List>
bool contains(const List& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// Reads the keys of one file and records its findings.
class FileReader {
 public:
  // Both references are kept, so the file and the problems vector must outlive the reader. When
  // the split finds no front matter, head_ stays empty and the key readers see nothing of the
  // body.
  FileReader(const MapFile& file, std::vector<Problem>& problems) : file_(file), problems_(problems) {
    // Keys are read from the front matter alone, split off once.
    if (const auto parts = card_frontmatter::split(file.text)) head_ = "---\n" + parts->front_matter + "---\n";
    // head_ holds the front matter put back between its `---` fences, so a `key: value` line in
    // the body is not taken for a key.
    fields_ = card_frontmatter::first_fields(head_);
  }

  // As card_frontmatter::field reads the key, from the keys read once.
  std::optional<std::string> text(std::string_view key) const {
    // The first field with the key decides. A key written with an empty value is returned as
    // absent, so `owner:` alone reads like no owner line and callers need no separate test for
    // empty text.
    for (const auto& field : fields_)
      if (field.key == key) return field.value.empty() ? std::nullopt : std::optional(field.value);
    return std::nullopt;
  }
  // Goes to head_ rather than fields_, so a list is parsed anew on each call.
  std::vector<std::string> list(std::string_view key) const { return read_list_key(head_, key); }

  // For faults of the file as a whole, such as a missing key: text() gives no line number, so none
  // can be reported. line_finding is for the numbered lines of the body.
  void file_finding(std::string message) { problems_.push_back({file_.path, std::nullopt, std::move(message)}); }
  void line_finding(std::uint64_t line, std::string message) {
    problems_.push_back({file_.path, line, std::move(message)});
  }

  // Checks `record` and does no more: a wrong or missing one adds a finding, and the caller goes
  // on to read the file as the kind it expected.
  void kind(std::string_view expected) {
    const auto record = text("record");
    if (!record)
      file_finding(fmt::format("no `record: {}`", expected));
    else if (*record != expected)
      file_finding(fmt::format("`record: {}` in a {} file", *record, expected));
  }

  // A choice key; absent gives its default without a finding, or, without a
  // default, "unknown" with one.
  std::string choice(std::string_view key, const Choices& choices, std::optional<std::string_view> fallback = {}) {
    // A word outside the list becomes "unknown" even when there is a fallback. `status: closed`
    // gives "unknown" and a finding, while a missing `status` gives "open" and none, so
    // validate_map's test for open deals passes over the first and takes in the second.
    const auto value = text(key);
    if (!value) {
      if (fallback) return std::string(*fallback);
      file_finding(fmt::format("no `{}`", key));
      return "unknown";
    }
    if (contains(choices, *value)) return *value;
    file_finding(fmt::format("`{}: {}` is not one of {}", key, *value, fmt::join(choices, ", ")));
    return "unknown";
  }

  std::string sector(const MapProfile& profile) {
    const auto value = text("sector");
    if (!value) {
      file_finding("no `sector`");
      return "unknown";
    }
    // A retired sector still gives a usable result: the finding names the new word and that word
    // is returned, so the record carries the current name. NotSector leaves the switch for the
    // finding below it.
    const auto sector = classify_sector(profile, *value);
    switch (sector.kind) {
      case SectorKind::Sector: return std::string(sector.sector);
      case SectorKind::Retired:
        file_finding(fmt::format("`sector: {}` is now `{}`", *value, sector.sector));
        return std::string(sector.sector);
      case SectorKind::NotSector: break;
    }
    file_finding(fmt::format("`sector: {}` is not one of {}", *value, fmt::join(profile.sectors, ", ")));
    return "unknown";
  }

  // Returns the text as written, not a parsed date, once parse_date accepts it. A bad date gives a
  // finding and then reads as absent, so a misspelt `not_now` does not count as one in
  // validate_map.
  std::optional<std::string> date(std::string_view key) {
    auto value = text(key);
    if (value && !parse_date(*value)) {
      file_finding(fmt::format("`{}: {}` is not YYYY-MM-DD", key, *value));
      return std::nullopt;
    }
    return value;
  }

  // Notes the key without returning its value, so a ring written by hand does not get into the
  // record.
  void ignored_ring() {
    if (text("ring")) file_finding("`ring:` is ignored: the ring is computed from the log");
  }

  // The slug takes the place of a missing name, so the record can still be shown and the finding
  // is the only trace.
  std::string name_or_slug(std::string_view slug) {
    if (auto name = text("name")) return std::move(*name);
    file_finding("no `name`");
    return std::string(slug);
  }

  MoneyFields money() {
    MoneyFields money;
    money.value = choice("value", kValues, "unknown");
    if (const auto amount = text("amount")) {
      money.amount = parse_amount(*amount);
      if (!money.amount) file_finding(fmt::format("`amount: {}` is not a number", *amount));
    }
    // Runs after the amount is parsed, so an unreadable amount counts as missing too: `value:
    // paying` with an amount that does not parse gives two findings, one for the number and one
    // here.
    if ((money.value == "paying" || money.value == "commercial") && !money.amount)
      file_finding(fmt::format("`value: {}` with no `amount`", money.value));
    money.plan = text("plan");
    money.currency = text("currency");
    money.per = text("per");
    return money;
  }

  // next_step, next_step_talk and next_step_by, then due.
  StepFields step() {
    StepFields step;
    step.next_step = text("next_step");
    if (const auto talk = text("next_step_talk")) {
      // Case is folded and true/false are taken as yes/no, so the record holds one of two
      // spellings or nothing.
      const std::string word = ascii::to_lower(*talk);
      if (word == "yes" || word == "true")
        step.next_step_talk = "yes";
      else if (word == "no" || word == "false")
        step.next_step_talk = "no";
      else
        file_finding(fmt::format("`next_step_talk: {}` is `yes` or `no`", *talk));
      // Tests the stored field, not the raw text, so a word that was refused above gets its one
      // finding and not a second about the missing step.
      if (step.next_step_talk && !step.next_step)
        file_finding("`next_step_talk` with no `next_step`: which step is it about?");
    }
    if (const auto by = text("next_step_by")) {
      const std::string word = ascii::to_lower(*by);
      // `you` is stored as `person`, while `agent` and `them` keep their own word in lower case.
      if (word == "you" || word == "person")
        step.next_step_by = "person";
      else if (word == "agent" || word == "them")
        step.next_step_by = word;
      else
        file_finding(fmt::format("`next_step_by: {}` is `person`, `agent` or `them`", *by));
      if (step.next_step_by && !step.next_step)
        file_finding("`next_step_by` with no `next_step`: which step is it about?");
    }
    step.due = date("due");
    return step;
  }

  // The "## Log" lines whose events `allowed` accepts.
  template <class Allowed>
  std::vector<LogLine> log(Allowed allowed) {
    // A line is checked from the left: date, then event word, then whether the event is known. The
    // first failure is reported and the line is left out, so the returned log holds well-formed
    // lines in file order.
    std::vector<LogLine> out;
    for (auto items = this->items("Log", Bullets::DashOrStar, lines::Marker::EmDashOrDoubleHyphen,
                            "no `\xE2\x80\x94 source:`: every fact cites its source"); auto item = items.next();) {
      const auto parts = lines::pieces(item->fact, 3);
      // parts[0] is read with no size check, which relies on lines::pieces returning at least one
      // piece for whatever fact it is given.
      if (!parse_date(parts[0])) {
        line_finding(item->line, fmt::format("`{}` is not a YYYY-MM-DD date", parts[0]));
        continue;
      }
      if (parts.size() < 2 || parts[1].empty()) {
        line_finding(item->line, "no event word");
        continue;
      }
      // `allowed` is the caller's vocabulary: profile events for parties and opportunities, asset
      // events for assets.
      if (!allowed(parts[1])) {
        line_finding(item->line, fmt::format("unknown event `{}`: it moves nothing", parts[1]));
        continue;
      }
      // The file path goes into the line itself because validate_map later reports a bad `via`
      // from the log alone, when the reader is gone. The source is moved out of the item and must
      // not be read from it afterwards.
      LogLine log{parts[0], parts[1], "", std::nullopt, std::move(item->source), file_.path, item->line};
      if (parts.size() > 2) std::tie(log.what, log.via) = split_via(parts[2]);
      out.push_back(std::move(log));
    }
    return out;
  }

  // A citation that parses, or a finding on the line.
  std::optional<Citation> citation(std::uint64_t line, std::string_view text) {
    // parse_citation gives either a message or a Citation. The message is recorded here, so a
    // caller that gets an empty result drops its line without adding a finding of its own.
    auto citation = parse_citation(text);
    if (auto* message = std::get_if<std::string>(&citation)) {
      line_finding(line, std::move(*message));
      return std::nullopt;
    }
    return std::move(std::get<Citation>(citation));
  }

  const MapFile& file() const { return file_; }

  // An empty section name means the whole text, as read_tallies uses it. The no_source message and
  // problems_ are handed to SourcedItems, which is why the loops over its items hold no test for a
  // missing source.
  lines::SourcedItems items(std::string_view section, Bullets bullets, lines::Marker marker,
                            std::string_view no_source) {
    return lines::SourcedItems(section.empty() ? lines::all_lines(file_.text) : lines::section(file_.text, section),
                                bullets, marker, no_source, file_.path, problems_);
  }

 private:
  const MapFile& file_;
  // The front matter between its fences, without the body.
  std::string head_;
  std::vector<card_frontmatter::KeyValue> fields_;
  std::vector<Problem>& problems_;
};

// A word is known if it is neutral or belongs to at least one ring. Which ring does not matter
// here; the question is whether the log line is accepted.
bool is_profile_event(const MapProfile& profile, std::string_view event) {
  if (contains(profile.neutral_events, event)) return true;
  return std::any_of(profile.rings.begin(), profile.rings.end(),
                     [&](const ProfileRing& ring) { return contains(ring.events, event); });
}

// The slug comes from the file name, not from a key, and is what `who:` and a connection's `via`
// are matched against in validate_map. The record is returned whatever faults were found.
WhoRecord read_who(const MapFile& file, std::vector<Problem>& problems) {
  FileReader reader(file, problems);
  WhoRecord who;
  who.slug = file_stem(file.path);
  who.file = file.path;
  reader.kind("who");
  who.type = reader.choice("type", kWhoTypes);
  who.name = reader.name_or_slug(who.slug);
  who.organisation = reader.text("organisation");
  who.do_not_contact = reader.date("do_not_contact");
  who.domain = reader.text("domain");
  who.market = reader.text("market");
  who.registry_id = reader.text("registry_id");
  for (auto items = reader.items("Connections", Bullets::DashOrStar, lines::Marker::EmDash,
                                 "no `\xE2\x80\x94 source:`: a connection cites where it was seen"); auto item = items.next();) {
    const NumberedLine line{item->line, {}};
    const auto parts = lines::pieces(item->fact);
    // Three pieces are required, which makes parts[0] to parts[2] valid below; further ones are
    // the optional `since`.
    if (parts.size() < 3) {
      reader.line_finding(line.number,
                          "a connection is `<team member> \xC2\xB7 <network> \xC2\xB7 <1st|2nd via who>`");
      continue;
    }
    const std::string_view degree_piece = parts[2];
    // `2nd via some-slug` has ` via ` at 3, so the degree is `2nd` and the name starts at 3 + 5 =
    // 8. With no ` via `, the substr up to npos takes the whole piece as the degree.
    const auto via_at = degree_piece.find(" via ");
    const std::string degree = lines::trimmed(degree_piece.substr(0, via_at));
    std::optional<std::string> via;
    if (via_at != std::string_view::npos) via = lines::trimmed(degree_piece.substr(via_at + 5));
    if (degree != "1st" && degree != "2nd") {
      reader.line_finding(line.number,
                          fmt::format("degree `{}` is not `1st` or `2nd` (an unknown path is not written)", degree));
      continue;
    }
    // After this test and the next, `via` is set exactly when the degree is 2nd, so validate_map
    // can go by `via` alone.
    if (degree == "1st" && via) {
      reader.line_finding(line.number, "a `1st` goes through nobody: drop the `via`");
      continue;
    }
    if (degree == "2nd" && !via) {
      reader.line_finding(line.number, "a `2nd` names who it goes through: `2nd via <who slug>`");
      continue;
    }
    std::optional<std::string> since;
    // Carries a failure out of the inner loop, where `continue` would move on to the next piece
    // and not to the next connection.
    bool well_formed = true;
    for (std::size_t i = 3; i < parts.size(); ++i) {
      const std::string_view piece = parts[i];
      // The 6 is the length of `since `. A repeated `since` is accepted, and the later one wins.
      if (!piece.starts_with("since ") || !parse_date(piece.substr(6))) {
        reader.line_finding(line.number, fmt::format("`{}` is not `since YYYY-MM-DD`", piece));
        well_formed = false;
        break;
      }
      since = lines::trimmed(piece.substr(6));
    }
    if (!well_formed) continue;
    // The degree is one of two words by now, so what is not `1st` is stored as 2.
    who.connections.push_back({parts[0], parts[1], static_cast<std::uint8_t>(degree == "1st" ? 1 : 2), via, since,
                               std::move(item->source), file.path, line.number});
  }
  return who;
}

Party read_party(const MapProfile& profile, const MapFile& file, std::vector<Problem>& problems) {
  FileReader reader(file, problems);
  Party party;
  party.slug = file_stem(file.path);
  party.file = file.path;
  reader.kind("party");
  reader.ignored_ring();
  // Without `who` the party's own slug is tried, so validate_map may still find a who file of the
  // same name.
  if (auto who = reader.text("who")) {
    party.who = std::move(*who);
  } else {
    reader.file_finding("no `who`: which who/ file is this?");
    party.who = party.slug;
  }
  party.kind = reader.choice("kind", profile.party_kinds);
  party.sector = reader.sector(profile);
  party.identity = reader.choice("identity", kIdentities);
  party.owner = reader.text("owner");
  party.money = reader.money();
  party.step = reader.step();
  party.not_now = reader.date("not_now");
  // The lambda holds profile by reference, which works because log() calls it before returning and
  // does not keep it.
  party.log = reader.log([&](std::string_view event) { return is_profile_event(profile, event); });
  // These lines do not go through items(), because a source is optional here: a claim may be
  // marked as an assumption instead.
  for (const auto& line : lines::section(file.text, "Business case")) {
    // Lines that are not list items are passed over without a finding, so prose under the heading
    // is allowed.
    if (!lines::list_item(line.text, Bullets::DashOrStar)) continue;
    // list_item serves as a test and the text is cut again here. `- **Fast** setup` loses the
    // dash, the loop stops at the space, and the second trim leaves `**Fast** setup`, so emphasis
    // at the start of a claim stays.
    std::string_view text = unicode::trim_white_space(line.text);
    while (!text.empty() && (text.front() == '-' || text.front() == '*')) text.remove_prefix(1);
    text = unicode::trim_white_space(text);
    BusinessCaseLine claim;
    claim.line = line.number;
    std::string_view claim_text = text;
    if (const auto sourced = lines::split_marker(text, " \xE2\x80\x94 source:")) {
      claim.source = reader.citation(line.number, sourced->citation);
      // A citation that does not parse drops the whole claim, even one also marked as an
      // assumption; citation() has already reported it.
      if (!claim.source) continue;
      claim_text = sourced->fact;
    }
    claim_text = unicode::trim_white_space(claim_text);
    constexpr std::string_view kAssumption = "(assumption)";
    // A loop, so that a mark written twice goes completely: `Saves time (assumption) (assumption)`
    // ends as `Saves time`. With a source it works on the fact before the marker, so a claim can
    // be both cited and an assumption.
    while (claim_text.ends_with(kAssumption)) {
      claim.assumption = true;
      claim_text = ascii::trim_end(claim_text.substr(0, claim_text.size() - kAssumption.size()), " ");
    }
    claim.claim = lines::trimmed(claim_text);
    // Checked after the marks are removed, so `- (assumption)` counts as empty.
    if (claim.claim.empty()) {
      reader.line_finding(line.number, "an empty business case line");
      continue;
    }
    if (!claim.source && !claim.assumption) {
      reader.line_finding(line.number,
                          fmt::format("business case: `{}` is neither cited (\xE2\x80\x94 source: \xE2\x80\xA6) nor "
                                      "marked (assumption)",
                                      claim.claim));
      continue;
    }
    party.business_case.push_back(std::move(claim));
  }
  return party;
}

Opportunity read_opportunity(const MapProfile& profile, const MapFile& file, std::vector<Problem>& problems) {
  FileReader reader(file, problems);
  Opportunity deal;
  deal.slug = file_stem(file.path);
  deal.file = file.path;
  reader.kind("opportunity");
  reader.ignored_ring();
  // A missing title falls back to the slug with no finding, unlike a missing name in name_or_slug.
  deal.title = reader.text("title").value_or(deal.slug);
  deal.kind = reader.choice("kind", kOpportunityKinds);
  deal.parties = reader.list("parties");
  deal.sector = reader.sector(profile);
  deal.owner = reader.text("owner");
  // A deal that gives no status is taken as open, which also puts it under the open-deal check in
  // validate_map.
  deal.status = reader.choice("status", kStatuses, "open");
  deal.part_of = reader.text("part_of");
  deal.money = reader.money();
  deal.step = reader.step();
  deal.log = reader.log([&](std::string_view event) { return is_profile_event(profile, event); });
  return deal;
}

// A link has one piece, the asset, or three, with a count and a date window added. Two pieces, or
// more than three, are refused.
std::vector<AssetLink> read_links(FileReader& reader) {
  std::vector<AssetLink> out;
  for (auto items = reader.items("Links", Bullets::DashOnly, lines::Marker::EmDash,
                                 "no `\xE2\x80\x94 source:`: a link cites where it was seen or counted"); auto item = items.next();) {
    const NumberedLine line{item->line, {}};
    const auto parts = lines::pieces(item->fact);
    AssetLink link{parts[0], std::move(item->source), std::nullopt, std::nullopt, std::nullopt, line.number};
    bool well_formed = parts.size() == 1 && !parts[0].empty();
    if (parts.size() == 3 && !parts[0].empty() && parts[1].ends_with("followed") && parts[2].find("..") != std::string::npos) {
      // The 8 is the length of `followed`: for `12 followed` the count text is `12 ` with its
      // trailing space, and parse_count gets it like that. A count that does not parse makes the
      // link malformed.
      link.followed = parse_count(parts[1].substr(0, parts[1].size() - 8));
      well_formed = link.followed.has_value();
    }
    if (!well_formed) {
      reader.line_finding(line.number, "a link is `- <asset> [\xC2\xB7 <n> followed \xC2\xB7 <from>..<to>] "
                                       "\xE2\x80\x94 source: \xE2\x80\xA6`");
      continue;
    }
    if (parts.size() == 3) {
      // For `2024-01-01..2024-01-31` dots is 10, so `from` is the first ten characters and `to`
      // starts at 12. The search cannot fail, since a three-piece link gets this far only if it
      // has the `..`.
      const auto dots = parts[2].find("..");
      const std::string from = lines::trimmed(std::string_view(parts[2]).substr(0, dots));
      const std::string to = lines::trimmed(std::string_view(parts[2]).substr(dots + 2));
      // YYYY-MM-DD sorts as text in date order, so comparing the strings compares the days. A
      // window whose two ends are equal is accepted.
      if (!parse_date(from) || !parse_date(to) || from > to) {
        reader.line_finding(line.number, fmt::format("`{}` is not a `<from>..<to>` date window", parts[2]));
        continue;
      }
      link.from = from;
      link.to = to;
    }
    out.push_back(std::move(link));
  }
  return out;
}

// The first well-formed line is kept and the loop goes on, so later lines are still checked: a
// malformed one gets its own finding and a good one is reported as extra.
std::optional<PiecesLine> read_pieces(FileReader& reader) {
  std::optional<PiecesLine> first;
  for (auto items = reader.items("Pieces", Bullets::DashOnly, lines::Marker::EmDash, "no `\xE2\x80\x94 source:`"); auto item = items.next();) {
    const NumberedLine line{item->line, {}};
    const std::string_view fact = item->fact;
    // The cut is at the first separator, so further ones stay in the description.
    const auto dot = fact.find(lines::kDot);
    if (dot == std::string_view::npos) {
      reader.line_finding(line.number, "a count line is `- <n> \xC2\xB7 <what> \xE2\x80\x94 source: \xE2\x80\xA6`");
      continue;
    }
    const std::string count_text = lines::trimmed(fact.substr(0, dot));
    const auto count = parse_count(count_text);
    if (!count) {
      reader.line_finding(line.number, fmt::format("`{}` is not a count", count_text));
      continue;
    }
    if (first) {
      reader.line_finding(line.number, "one pieces line per place; this one is ignored");
      continue;
    }
    first = PiecesLine{*count, lines::trimmed(fact.substr(dot + lines::kDot.size())), std::move(item->source)};
  }
  return first;
}

Asset read_asset(const MapFile& file, std::vector<Problem>& problems) {
  FileReader reader(file, problems);
  Asset asset;
  asset.slug = file_stem(file.path);
  asset.file = file.path;
  reader.kind("asset");
  asset.kind = reader.choice("kind", kAssetKinds);
  asset.type = reader.choice("type", kAssetTypes);
  // A missing or unreadable `owned` leaves the field at its initial value; the unreadable one also
  // gives a finding.
  if (const auto owned = reader.text("owned")) {
    const std::string word = ascii::to_lower(*owned);
    if (word == "yes" || word == "true")
      asset.owned = true;
    else if (word == "no" || word == "false")
      asset.owned = false;
    else
      reader.file_finding(fmt::format("`owned: {}` is yes or no", word));
  }
  asset.links = read_links(reader);
  asset.pieces = read_pieces(reader);
  asset.name = reader.name_or_slug(asset.slug);
  asset.part_of = reader.text("part_of");
  // Assets are classified by the growth profile, not by the profile of the map, which this
  // function is not given.
  asset.sector = reader.sector(growth_profile());
  asset.owner = reader.text("owner");
  asset.url = reader.text("url");
  asset.planned = reader.date("planned");
  asset.log = reader.log([](std::string_view event) { return contains(asset_events(), event); });
  return asset;
}

// Reads the list lines of the whole text, not of one section. The header must already be parsed,
// because ring names are resolved through it.
void read_tallies(const MapFile& file, const MapHeader& header, const MapProfile& profile, std::vector<Tally>& out,
                  std::vector<Problem>& problems) {
  FileReader reader(file, problems);
  for (auto items = reader.items("", Bullets::DashOnly, lines::Marker::EmDash, "no `\xE2\x80\x94 source:`"); auto item = items.next();) {
    const NumberedLine line{item->line, {}};
    const auto parts = lines::pieces(item->fact, 5);
    // The three values stay unset when the line is short or its date is bad, so one test and one
    // finding below cover these faults together.
    std::optional<SectorClass> sector;
    std::optional<std::uint64_t> ring;
    std::optional<std::uint64_t> count;
    if (parts.size() >= 4 && parse_date(parts[0])) {
      sector = classify_sector(profile, parts[1]);
      ring = ring_by_name(header, parts[2]);
      count = parse_count(parts[3]);
    }
    // A retired sector passes: the tally is stored under the new name with no finding, unlike in
    // FileReader::sector.
    if (!sector || sector->kind == SectorKind::NotSector || !ring || !count) {
      reader.line_finding(line.number, "a tally is `date \xC2\xB7 sector \xC2\xB7 ring \xC2\xB7 count \xC2\xB7 what "
                                       "\xE2\x80\x94 source: \xE2\x80\xA6`");
      continue;
    }
    Tally tally{parts[0], std::string(sector->sector), "", std::nullopt, std::move(item->source), *ring, *count,
                line.number};
    // The fifth piece is optional; without it `what` stays empty and `via` unset.
    if (parts.size() > 4) std::tie(tally.what, tally.via) = split_via(parts[4]);
    out.push_back(std::move(tally));
  }
}

// True when the log holds neither `declined` nor `unsubscribed`, and so also for an empty log.
// Callers negate it to ask whether somebody said no.
bool has_no_event(const std::vector<LogLine>& log) {
  return std::none_of(log.begin(), log.end(),
                      [](const LogLine& line) { return line.event == "declined" || line.event == "unsubscribed"; });
}

// False needs an owner that is set, which is what lets the callers dereference `owner` in their
// findings. A header with no team accepts whatever owner is written.
bool on_team(const MapHeader& header, const std::optional<std::string>& owner) {
  return !owner || header.team.empty() || contains(header.team, *owner);
}

}  // namespace

// Loads records before checking the references to them, since a reference can be judged only once
// its possible targets are known. `problems` refers into the returned map, so findings stand in
// the order of the steps here. A broken reference adds a finding and leaves the record as it was
// read.
LoadedMap validate_map(const MapProfile& profile, const MapFiles& files, const std::vector<std::string>* ring_names) {
  LoadedMap map;
  auto& problems = map.problems;
  // The header comes first: read_tallies needs it for the rings and on_team for the team.
  map.header = parse_map_md(profile, files.slug, files.map, problems, ring_names);
  const MapHeader& header = map.header;

  for (const auto& file : files.who) {
    WhoRecord who = read_who(file, problems);
    // The slug is copied because `who` is moved into the map in the next call. If two files give
    // the same slug, the later one replaces the earlier.
    const std::string slug = who.slug;
    map.who.insert_or_assign(slug, std::move(who));
  }
  for (const auto& file : files.parties) map.parties.push_back(read_party(profile, file, problems));
  for (const auto& file : files.opportunities) map.opportunities.push_back(read_opportunity(profile, file, problems));
  if (files.tallies) read_tallies(*files.tallies, header, profile, map.tallies, problems);

  // Slugs are gathered before the checks, so a record may refer to one that comes later in the
  // list.
  std::set<std::string> party_slugs;
  for (const auto& party : map.parties) party_slugs.insert(party.slug);
  std::set<std::string> deal_slugs;
  for (const auto& deal : map.opportunities) deal_slugs.insert(deal.slug);

  // Connections that go through a who file the map does not have.
  for (const auto& [slug, who] : map.who)
    for (const auto& connection : who.connections)
      if (connection.via && !map.who.contains(*connection.via))
        problems.push_back({who.file, connection.line, fmt::format("`via {0}` has no who/{0}.md", *connection.via)});

  for (const auto& party : map.parties) {
    // The iterator is kept for the third check, where a missing who file counts like one without
    // `do_not_contact`.
    const auto who = map.who.find(party.who);
    if (who == map.who.end())
      problems.push_back({party.file, std::nullopt, fmt::format("`who: {0}` has no who/{0}.md", party.who)});
    if (!on_team(header, party.owner))
      problems.push_back({party.file, std::nullopt, fmt::format("`owner: {}` is not in the map's team", *party.owner)});
    // A no must be backed by one of two dates. Since date() returns nothing for a malformed one, a
    // bad `not_now` can lead to this finding on top of its own.
    if (!has_no_event(party.log) && !party.not_now && (who == map.who.end() || !who->second.do_not_contact))
      problems.push_back({party.file, std::nullopt,
                          "they said no, and there is no `not_now` here or `do_not_contact` on their who/ file"});
  }
  // A second pass over the parties, so these line findings come after the file findings of the
  // loop above.
  for (const auto& party : map.parties) {
    if (party.kind != "partner" && party.kind != "investor") continue;
    for (const auto& line : party.log)
      if (line.event == "referred" || line.event == "recommended")
        problems.push_back({party.file, line.line,
                            fmt::format("a {}'s introduction is `introduced` (ring 4); `{}` (ring 8) is for someone "
                                        "who used the product",
                                        party.kind, line.event)});
  }
  for (const auto& deal : map.opportunities) {
    if (deal.status == "open" && !has_no_event(deal.log))
      problems.push_back({deal.file, std::nullopt,
                          "a no to this deal: set `status: lost` (a no to the person is `not_now` on their party)"});
    // A deal's own slug is in deal_slugs, so pointing at itself needs the separate test.
    if (deal.part_of && (*deal.part_of == deal.slug || !deal_slugs.contains(*deal.part_of)))
      problems.push_back({deal.file, std::nullopt,
                          fmt::format("`part_of: {}` names no other opportunity on this map", *deal.part_of)});
    for (const auto& slug : deal.parties)
      if (!party_slugs.contains(slug))
        problems.push_back(
            {deal.file, std::nullopt, fmt::format("lists `{}`, which has no party file on this map", slug)});
  }

  for (const auto& file : files.assets) map.assets.push_back(read_asset(file, problems));
  // Holds pointers into map.assets, so that vector must not grow or be reordered while this lookup
  // is in use. On a duplicate slug the last asset is the one found.
  std::map<std::string, const Asset*> assets;
  for (const auto& asset : map.assets) assets.insert_or_assign(asset.slug, &asset);
  for (const auto& asset : map.assets) {
    // A `via` in a log may name an asset or a party, so the two sets of slugs must not overlap.
    if (party_slugs.contains(asset.slug))
      problems.push_back({asset.file, std::nullopt,
                          fmt::format("`{0}` is both an asset and a party: `via {0}` cannot tell which", asset.slug)});
    // An asset whose kind was refused is "unknown" and takes neither branch, so that one bad key
    // does not bring on findings about `part_of`.
    if (asset.kind == "piece") {
      if (!asset.part_of) {
        problems.push_back({asset.file, std::nullopt, "a piece needs `part_of: <place>`"});
      } else if (const auto parent = assets.find(*asset.part_of); parent == assets.end()) {
        problems.push_back({asset.file, std::nullopt, fmt::format("`part_of: {0}` has no assets/{0}.md", *asset.part_of)});
      } else if (parent->second->kind != "place") {
        problems.push_back({asset.file, std::nullopt, fmt::format("`part_of: {}` is a piece, not a place", *asset.part_of)});
      }
    } else if (asset.kind == "place" && asset.part_of) {
      problems.push_back({asset.file, std::nullopt, "a place is not `part_of` anything"});
    }
    if (!on_team(header, asset.owner))
      problems.push_back({asset.file, std::nullopt, fmt::format("`owner: {}` is not in the map's team", *asset.owner)});
    // Compares with `place` rather than `piece`, so an asset of unknown kind is reported too.
    if (asset.pieces && asset.kind != "place")
      problems.push_back({asset.file, std::nullopt, "only a place has `## Pieces`"});
    // `product` is a reserved target that needs no asset file.
    for (const auto& link : asset.links)
      if (link.target != "product" && !assets.contains(link.target))
        problems.push_back({asset.file, link.line,
                            fmt::format("links to `{0}`, which has no assets/{0}.md (or `product`)", link.target)});
  }

  // Reports a `via` that names neither an asset nor a party but leaves it in the log line, so code
  // that follows the edges must cope with an unknown name. It uses the asset lookup and therefore
  // has to come after the assets are read.
  const auto check_vias = [&](const std::vector<LogLine>& log) {
    for (const auto& line : log)
      if (line.via && !assets.contains(*line.via) && !party_slugs.contains(*line.via))
        problems.push_back({line.file, line.line,
                            fmt::format("`via {}` names no asset or party on this map: the line counts, without the "
                                        "edge",
                                        *line.via)});
  };
  for (const auto& party : map.parties) check_vias(party.log);
  for (const auto& deal : map.opportunities) check_vias(deal.log);
  // A tally's `via` may name an asset but not a party. The guard is needed because the path in the
  // finding is read through files.tallies.
  if (files.tallies)
    for (const auto& tally : map.tallies)
      if (tally.via && !assets.contains(*tally.via))
        problems.push_back({files.tallies->path, tally.line,
                            fmt::format("`via {}` names no asset on this map: the count stands, without the edge",
                                        *tally.via)});
  return map;
}

}  // namespace qm::revenue_map
