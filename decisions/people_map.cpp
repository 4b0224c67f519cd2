/*
 * Builds and reads the Markdown files behind the People map, working on strings and lists of paths
 * without touching the disk. Seeding turns set-up names or archive people into new who and party
 * files, and remarks are added to a party file as log lines that also update its front matter.
 * Reading goes the other way: how_we_know takes the latest usable statement from a party file,
 * people_in_span merges it with the archive's labels, and people_section prints the result as
 * prompt text. The slug ties a person's files, archive record and prompt entry together, and the
 * log line format is shared by the writers and the reader.
 */
#include "decisions/people_map.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "decisions/help_list.hpp"
#include "decisions/unicode_letters.hpp"
#include "decisions/revenue_map.hpp"

namespace qm::people_map {
namespace {

// What a remark writes: the event of its log line and the front matter values to set. An absent
// sector or kind leaves that field of the party file as it was. The rows are filled by position
// with the sector before the kind, the reverse of SetupRow and CategoryRow.
struct RemarkRow {
  std::string_view event;
  std::optional<std::string_view> sector;
  std::optional<std::string_view> kind;
};

// Close changes neither field, because closeness does not say whether someone is family, a friend
// or a colleague. Acquaintance does reset them to "elsewhere" and "other", whereas no relation at
// all logs the same "note" event and keeps them.
RemarkRow remark_row(std::optional<PersonRelation> relation) {
  if (!relation) return {"note", std::nullopt, std::nullopt};
  switch (*relation) {
    case PersonRelation::Family: return {"family", "family", "family"};
    case PersonRelation::Close: return {"close", std::nullopt, std::nullopt};
    case PersonRelation::Friend: return {"friend", "friends", "friend"};
    case PersonRelation::Colleague: return {"around", "work", "colleague"};
    case PersonRelation::Neighbour: return {"around", "neighbourhood", "neighbour"};
    case PersonRelation::Acquaintance: return {"note", "elsewhere", "other"};
  }
  return {"note", std::nullopt, std::nullopt};
}

struct SetupRow {
  std::string_view event;
  std::string_view kind;
  std::string_view sector;
};

// No relation and Acquaintance both give "appeared". how_we_know passes over set-up lines with
// that event, so a bare name in the first answer is not taken as a statement of who the person is.
SetupRow setup_row(std::optional<PersonRelation> relation) {
  if (relation) {
    switch (*relation) {
      case PersonRelation::Family: return {"family", "family", "family"};
      case PersonRelation::Close: return {"close", "other", "elsewhere"};
      case PersonRelation::Friend: return {"friend", "friend", "friends"};
      case PersonRelation::Colleague: return {"around", "colleague", "work"};
      case PersonRelation::Neighbour: return {"around", "neighbour", "neighbourhood"};
      case PersonRelation::Acquaintance: break;
    }
  }
  return {"appeared", "other", "elsewhere"};
}

// The lower-cased runs of letters of a text.
std::vector<std::string> words_of(const std::optional<std::string>& text) {
  std::vector<std::string> words;
  if (!text) return words;
  const std::string lower = unicode::to_lower(*text);
  std::string word;
  std::size_t pos = 0;
  while (pos < lower.size()) {
    // A length of 0 marks bytes that do not form a character. They end the current word like any
    // other non-letter, and the step of at least one byte keeps the loop moving.
    const std::size_t well_formed = unicode::utf8_sequence_length(lower, pos);
    const std::size_t length = std::max<std::size_t>(1, well_formed);
    const bool letter = well_formed != 0 && unicode_letters::is_alphabetic(unicode::decode_utf8(lower, pos, length));
    if (letter) {
      word.append(lower, pos, length);
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
    pos += length;
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// A trailing "*" makes the pattern a prefix, so "work*" matches "work" and "workmate", while
// "boss" matches only itself.
bool matches(std::string_view word, std::string_view pattern) {
  if (pattern.ends_with('*')) return word.starts_with(pattern.substr(0, pattern.size() - 1));
  return word == pattern;
}

bool any_word(const std::vector<std::string>& words, std::initializer_list<std::string_view> patterns) {
  return std::any_of(words.begin(), words.end(), [&](const std::string& w) {
    return std::any_of(patterns.begin(), patterns.end(), [&](std::string_view p) { return matches(w, p); });
  });
}

// "Partner" is ambiguous, so it counts only when every other word is a harmless filler. "My life
// partner" passes; "business partner" fails on "business", which relation_category then finds
// among the colleague words of a description.
bool is_partner_phrase(const std::vector<std::string>& words) {
  static constexpr std::string_view kAllowed[] = {"a", "my", "his", "her", "the", "your", "life", "long", "term", "their",
                                                  "partner"};
  if (std::find(words.begin(), words.end(), "partner") == words.end()) return false;
  return std::all_of(words.begin(), words.end(), [](const std::string& w) {
    return std::find(std::begin(kAllowed), std::end(kAllowed), w) != std::end(kAllowed);
  });
}

// Only these exact lower-case words count, so the caller lowers and trims first. Anything else
// gives no relation rather than an error.
std::optional<PersonRelation> relation_word(std::string_view word) {
  if (word == "family") return PersonRelation::Family;
  if (word == "close") return PersonRelation::Close;
  if (word == "friend") return PersonRelation::Friend;
  if (word == "colleague") return PersonRelation::Colleague;
  if (word == "neighbour") return PersonRelation::Neighbour;
  if (word == "acquaintance") return PersonRelation::Acquaintance;
  return std::nullopt;
}

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

// The seeding functions compare these paths as whole strings with the caller's list of existing
// files, so that list must use the same vault-relative form.
std::string map_path() { return fmt::format("{}/{}/map.md", kMapsFolder, kMapName); }
std::string party_path(std::string_view slug) { return fmt::format("{}/{}/parties/{}.md", kMapsFolder, kMapName, slug); }
std::string who_path(std::string_view slug) { return fmt::format("{}/{}.md", kWhoFolder, slug); }

std::string slug_of(std::string_view name) { return help_list::slugify(name); }

std::string to_one_line(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || text[i] == '\r') {
      out += ' ';
    } else if (text.substr(i).starts_with("\u2014")) {
      out += '-';
      i += 2;
    } else {
      out += text[i];
    }
  }
  return std::string(unicode::trim_white_space(out));
}

// Sets one field of the block between the opening and closing "---" lines. Every line in the block
// that starts with the key is replaced; if there is none, the field goes in just before the
// closing line. Text without a complete block comes back unchanged, byte for byte, while edited
// text has its CRLF line ends turned into plain line feeds.
std::string set_front_matter_field(std::string_view text, std::string_view key, std::string_view value) {
  std::vector<std::string> lines;
  for (std::string_view line : ascii::split(text, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
  }
  const bool ended_with_line_feed = text.ends_with('\n');
  // The piece after the final line feed is not a line of its own. It is taken off here, and the
  // line feed is put back at the end.
  if (ended_with_line_feed) lines.pop_back();
  if (lines.empty() || unicode::trim_white_space(lines[0]) != "---") return std::string(text);
  const std::string prefix = fmt::format("{}:", key);
  const std::string line = fmt::format("{}: {}", key, value);
  bool replaced = false;
  bool closed = false;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (unicode::trim_white_space(lines[i]) == "---") {
      if (!replaced) lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i), line);
      closed = true;
      break;
    }
    if (lines[i].starts_with(prefix)) {
      lines[i] = line;
      replaced = true;
    }
  }
  // Without a closing line the loop may have replaced lines in the body, so the edited copy is
  // thrown away and the input returned.
  if (!closed) return std::string(text);
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  if (ended_with_line_feed) out += '\n';
  return out;
}

// The front matter is updated first, because that shifts the offsets that the search for the log
// section relies on. The section is created when missing, so the search further down cannot fail.
std::string append_log(std::string_view party, std::string_view event, std::optional<std::string_view> sector,
                       std::optional<std::string_view> kind, std::string_view what, std::string_view date) {
  std::string text(party);
  if (sector) text = set_front_matter_field(text, "sector", *sector);
  if (kind) text = set_front_matter_field(text, "kind", *kind);
  // to_one_line keeps the remark on a single line and turns its em dashes into hyphens, so the
  // dash before the source stays the only one that comes from this format. how_we_know later
  // recognises the line by its "said" source.
  const std::string line = fmt::format("- {} \u00b7 {} \u00b7 {} \u2014 source: said:person {}", date, event,
                                       to_one_line(what), date);
  if (text.find("\n## Log") == std::string::npos) {
    if (text.empty() || !text.ends_with('\n')) text += '\n';
    text += "\n## Log\n\n";
  }
  // The log runs up to the next second-level heading or the end of the text. Searching from one
  // past the match keeps the log's own heading from being found as the next one. Blank lines at
  // the end of the section are trimmed before the new line is added, and whatever follows the
  // section is kept as it was.
  const auto log = text.find("\n## Log");
  auto end = text.find("\n## ", log + 1);
  if (end == std::string::npos) end = text.size();
  const std::string_view before = ascii::trim_end(std::string_view(text).substr(0, end));
  return fmt::format("{}\n{}\n{}", before, line, std::string_view(text).substr(end));
}

std::string say_with_relation(std::string_view party, PersonRelation relation, std::string_view words,
                              std::string_view date) {
  const RemarkRow row = remark_row(relation);
  return append_log(party, row.event, row.sector, row.kind, words, date);
}

// Words that show no relation are still logged, as a "note" that leaves the sector and kind alone.
std::string say_in_words(std::string_view party, std::string_view words, std::string_view date) {
  const RemarkRow row = remark_row(relation_from_words(words));
  return append_log(party, row.event, row.sector, row.kind, words, date);
}

// The same text is passed as label and description because the colleague and neighbour tests read
// only the description. Close and Acquaintance are never returned; they can only be chosen
// outright, through say_with_relation.
std::optional<PersonRelation> relation_from_words(std::string_view words) {
  const std::optional<std::string> text{std::string(words)};
  switch (relation_category(text, text, false)) {
    case RelationCategory::Family: return PersonRelation::Family;
    case RelationCategory::Friend: return PersonRelation::Friend;
    case RelationCategory::Colleague: return PersonRelation::Colleague;
    case RelationCategory::Neighbour: return PersonRelation::Neighbour;
    case RelationCategory::Other: break;
  }
  return std::nullopt;
}

// The first matching test decides, so the order matters: family, then colleague, neighbour and
// friend. "A friend from work" is therefore a colleague, because "work" is tested before "friend".
// Family words must match whole, so "childhood friend" is not caught by "child" and ends as a
// friend.
RelationCategory relation_category(const std::optional<std::string>& label, const std::optional<std::string>& description,
                                   bool own_child) {
  if (own_child) return RelationCategory::Family;
  const auto label_words = words_of(label);
  const auto description_words = words_of(description);
  const auto family = {"child",  "son",         "daughter",    "wife",    "husband", "family", "mother", "father",
                       "mum",    "mom",         "dad",         "sister",  "brother", "sibling", "parent",
                       "grandmother", "grandfather", "grandma", "grandpa", "aunt",   "uncle",  "cousin"};
  for (const auto& words : {label_words, description_words})
    for (const auto& word : words)
      if (std::find(family.begin(), family.end(), std::string_view(word)) != family.end()) return RelationCategory::Family;
  if (is_partner_phrase(label_words) || is_partner_phrase(description_words)) return RelationCategory::Family;
  if (any_word(description_words,
               {"colleague*", "coworker*", "work*", "boss", "manager", "team*", "client*", "project*", "business*"}))
    return RelationCategory::Colleague;
  // The shortened prefix covers both spellings, "neighbour" and "neighbor", and their longer
  // forms.
  if (any_word(description_words, {"neighbo*"})) return RelationCategory::Neighbour;
  if (any_word(label_words, {"friend*"}) || any_word(description_words, {"friend*"})) return RelationCategory::Friend;
  return RelationCategory::Other;
}

// Starts the party file with neutral values and an empty log, ready for append_log to fill both.
// Nothing is checked against existing files here, unlike in the seeding functions, so that is left
// to the caller.
std::vector<NewFile> new_person_files(std::string_view slug, std::string_view name) {
  return {{who_path(slug), fmt::format("---\nrecord: who\ntype: person\nname: {}\n---\n", name)},
          {party_path(slug),
           fmt::format("---\nrecord: party\nwho: {}\nkind: other\nsector: elsewhere\nidentity: ours\n---\n\n## Log\n",
                       slug)}};
}

// Reads entries of the form name=relation separated by ";", where the relation may be left out. "-
// named: Ana=friend; Bo" gives Ana as a friend and Bo with no relation. Only the first such line
// is read, and an unknown relation word keeps the name but drops the relation.
std::vector<NamedPerson> named_in_setup(std::string_view setup_note) {
  std::vector<NamedPerson> out;
  for (const std::string_view raw : ascii::split(setup_note, '\n')) {
    const std::string_view line = unicode::trim_white_space(raw);
    if (!line.starts_with("- named:")) continue;
    for (const std::string_view entry : ascii::split(line.substr(8), ';')) {
      const auto equals = entry.find('=');
      NamedPerson person;
      if (equals != std::string_view::npos)
        person.relation = relation_word(ascii::to_lower(unicode::trim_white_space(entry.substr(equals + 1))));
      // With no "=" the position is npos, and substr then takes the whole entry as the name.
      const std::string one_line = to_one_line(entry.substr(0, equals));
      // Spaces are trimmed before and after the quote and emphasis marks, since either may enclose
      // the other.
      person.name = std::string(unicode::trim_white_space(ascii::trim(one_line, "\"*`")));
      // Counts characters rather than bytes by leaving out UTF-8 continuation bytes: "Zoë" is four
      // bytes but three characters. Names that are empty or longer than 60 characters are dropped.
      const std::size_t characters = static_cast<std::size_t>(std::count_if(
          person.name.begin(), person.name.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
      if (person.name.empty() || characters > 60) continue;
      out.push_back(std::move(person));
    }
    break;
  }
  return out;
}

// People are compared by slug, so names that differ only in case are one person and the first
// entry's relation wins. The user's own name is left out. An existing party file skips the person
// entirely, even when the who file is missing, which differs from seed_from_archive.
std::vector<NewFile> seed_from_setup(const std::vector<NamedPerson>& named, const std::optional<std::string>& own_name,
                                     const std::vector<std::string>& existing, std::string_view today) {
  const std::string own_slug = own_name ? slug_of(*own_name) : std::string();
  std::vector<NewFile> out;
  std::vector<std::string> seen;
  for (const auto& person : named) {
    const std::string slug = slug_of(person.name);
    if (slug.empty() || slug == own_slug || contains(seen, slug)) continue;
    seen.push_back(slug);
    if (contains(existing, party_path(slug))) continue;
    if (!contains(existing, who_path(slug)))
      out.emplace_back(who_path(slug), fmt::format("---\nrecord: who\ntype: person\nname: {}\n---\n", person.name));
    const SetupRow row = setup_row(person.relation);
    // The source reference must stay the same as the one how_we_know tests for, or relations from
    // the first answer would no longer be recognised.
    out.emplace_back(party_path(slug),
                     fmt::format("---\nrecord: party\nwho: {}\nkind: {}\nsector: {}\nidentity: ours\n---\n\n## Log\n\n"
                                 "- {} \u00b7 {} \u00b7 Named in your first answer \u2014 source: file:Notes/setup.md\n",
                                 slug, row.kind, row.sector, today, row.event));
  }
  return out;
}

namespace {

struct CategoryRow {
  std::string_view kind;
  std::string_view sector;
};

CategoryRow category_row(RelationCategory category) {
  switch (category) {
    case RelationCategory::Family: return {"family", "family"};
    case RelationCategory::Friend: return {"friend", "friends"};
    case RelationCategory::Colleague: return {"colleague", "work"};
    case RelationCategory::Neighbour: return {"neighbour", "neighbourhood"};
    case RelationCategory::Other: break;
  }
  return {"other", "elsewhere"};
}

// Takes and returns an optional so that the date fallbacks in seed_from_archive can be chained.
std::optional<std::string> date_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return revenue_map::date_of_text(std::string_view(*text));
}

// Has to equal the folder that party_path builds from kMapsFolder and kMapName; if they drift
// apart, people_in_span finds no party files.
constexpr std::string_view kPartiesFolder = "Notes/quillmere/maps/life/parties/";

}  // namespace

// A given slug is used as it stands, without passing through slugify, so that it still matches the
// files already named after it.
std::string slug_of(const ArchivePerson& person) {
  if (person.slug && !person.slug->empty()) return *person.slug;
  return slug_of(person.name);
}

// The map file comes first when it is missing. Each person is then handled once per slug, and the
// who file is considered before the party file, so a person already on the map can still gain a
// missing who file. An existing party file is never rewritten, which keeps what the user has
// logged there.
std::vector<NewFile> seed_from_archive(const std::vector<ArchivePerson>& people,
                                       const std::optional<std::string>& user_name,
                                       const std::vector<std::string>& existing, std::string_view today) {
  std::vector<NewFile> out;
  if (!contains(existing, map_path())) {
    const std::string name = user_name ? to_one_line(*user_name) : std::string();
    out.emplace_back(map_path(), fmt::format("---\nrecord: map\nname: {}\n---\n", name.empty() ? "You" : name));
  }
  // The highest photo count is taken over all people before any is skipped, so the "often" test
  // below does not depend on which files already exist.
  std::uint32_t highest = 0;
  for (const auto& person : people)
    highest = std::max(highest, person.photo_count);
  std::vector<std::string> seen;
  for (const auto& person : people) {
    const std::string slug = slug_of(person);
    if (slug.empty() || contains(seen, slug)) continue;
    seen.push_back(slug);
    if (!contains(existing, who_path(slug)))
      out.emplace_back(who_path(slug),
                       fmt::format("---\nrecord: who\ntype: person\nname: {}\n---\n", to_one_line(person.name)));
    if (contains(existing, party_path(slug))) continue;

    const RelationCategory category =
        relation_category(person.relationship_label, person.relationship_description, person.own_child);
    const CategoryRow row = category_row(category);
    // The first date comes from first_seen, then the earliest month, then today. The last date
    // prefers the latest month, then last_seen, then the first date, so both always have a value.
    // Using front and back as earliest and latest relies on the months being in ascending order.
    const std::string first = date_of(person.first_seen)
                                  .or_else([&] { return person.months.empty() ? std::nullopt : date_of(person.months.front()); })
                                  .value_or(std::string(today));
    const std::string last = (person.months.empty() ? std::nullopt : date_of(person.months.back()))
                                 .or_else([&] { return date_of(person.last_seen); })
                                 .value_or(first);
    const std::string relationship = person.relationship_description ? to_one_line(*person.relationship_description)
                                     : person.relationship_label    ? to_one_line(*person.relationship_label)
                                                                    : std::string();
    const std::string citation = fmt::format("file:Registry/people/{}.md", slug);
    const std::size_t months = person.months.size();
    std::vector<std::string> log;
    // Photos take precedence over months: 1 photo gives "In 1 photo", none with 3 months gives "In
    // 3 months you wrote", and neither gives the general wording.
    const std::string appearance =
        person.photo_count > 0 ? fmt::format("In {} photo{}", person.photo_count, person.photo_count == 1 ? "" : "s")
        : months > 0           ? fmt::format("In {} month{} you wrote", months, months == 1 ? "" : "s")
                               : std::string("In your archive");
    log.push_back(fmt::format("- {} \u00b7 appeared \u00b7 {} \u2014 source: {}", first, appearance, citation));
    // The second line records the relation under the last date. Someone in no category gets an
    // "around" line only if a month names them, since there is no relationship to cite.
    switch (category) {
      case RelationCategory::Family:
        log.push_back(fmt::format("- {} \u00b7 family \u00b7 {} \u2014 source: {}", last,
                                  person.own_child ? std::string("Your child") : relationship, citation));
        break;
      case RelationCategory::Friend:
        log.push_back(fmt::format("- {} \u00b7 friend \u00b7 {} \u2014 source: {}", last, relationship, citation));
        break;
      case RelationCategory::Colleague:
      case RelationCategory::Neighbour:
        log.push_back(fmt::format("- {} \u00b7 around \u00b7 {} \u2014 source: {}", last, relationship, citation));
        break;
      case RelationCategory::Other:
        if (months > 0)
          log.push_back(fmt::format("- {} \u00b7 around \u00b7 In a month you wrote \u2014 source: {}", last, citation));
        break;
    }
    // Often means at least three months, or at least ten photos that are also a third or more of
    // the highest count. With a highest count of 90, 30 photos qualify (30 * 3 = 90) and 29 do not
    // (87). Multiplying in 64 bits avoids both overflow and the rounding of a division.
    const bool often = months > 2 || (person.photo_count > 9 &&
                                      std::uint64_t{person.photo_count} * 3 >= std::uint64_t{highest});
    if (category != RelationCategory::Family && often)
      log.push_back(fmt::format("- {} \u00b7 often \u00b7 In {} of your months, {} photos \u2014 source: {}", last,
                                months, person.photo_count, citation));
    std::string joined;
    for (const auto& line : log)
      joined += (joined.empty() ? "" : "\n") + line;
    out.emplace_back(party_path(slug),
                     fmt::format("---\nrecord: party\nwho: {}\nkind: {}\nsector: {}\nidentity: ours\n---\n\n## Log\n\n{}\n",
                                 slug, row.kind, row.sector, joined));
  }
  return out;
}

// Makes two passes, because an "around" event covers both colleagues and neighbours and only the
// front matter's kind tells them apart. Lines that cite the archive's own records are passed over,
// so what comes back rests on the user's words or first answer.
std::optional<HowWeKnow> how_we_know(std::string_view party) {
  std::string kind;
  for (const std::string_view raw : ascii::split(party, '\n')) {
    const std::string_view line = ascii::trim_end(raw, "\r");
    // The kind is looked for only above the first section heading, so a log or body line cannot
    // supply it.
    if (line.starts_with("## ")) break;
    if (line.starts_with("kind:")) {
      kind = std::string(unicode::trim_white_space(line.substr(5)));
      break;
    }
  }
  std::optional<HowWeKnow> found;
  for (const std::string_view raw : ascii::split(party, '\n')) {
    const auto log = revenue_map::split_source(ascii::trim_end(raw, "\r"));
    if (!log) continue;
    std::string quote;
    if (log->source.scheme == "said") {
      // Only remarks are quoted. Set-up lines carry a fixed phrase instead of the user's words, so
      // their quote stays empty and the event alone describes the person.
      quote = std::string(unicode::trim_white_space(log->what));
    } else if (!(log->source.scheme == "file" && log->source.reference == "Notes/setup.md" &&
                 log->event != "appeared")) {
      continue;
    }
    std::optional<std::string_view> description;
    // A note says nothing about the relation, so it gets this general description only when there
    // are no words to quote.
    if (log->event == "note" && quote.empty()) description = "someone they met";
    else if (log->event == "close") description = "close to them";
    else if (log->event == "family") description = "family";
    else if (log->event == "friend") description = "a friend";
    else if (log->event == "around" && kind == "colleague") description = "a colleague";
    else if (log->event == "around" && kind == "neighbour") description = "a neighbour";
    std::string text;
    if (!quote.empty())
      text = description ? fmt::format("{}; in their words: \"{}\"", *description, quote)
                         : fmt::format("in their words: \"{}\"", quote);
    else if (description)
      text = std::string(*description);
    else
      continue;
    // Each usable line overwrites the one before, so the last in the file wins whatever its date.
    // A line that yields no text was skipped above and leaves the earlier answer in place.
    found = HowWeKnow{log->date, std::move(text)};
  }
  return found;
}

// Gathers entries in two passes, the archive's labels first and the party files second, so what
// the user said replaces what the archive says about the same slug. Someone without a label can
// still enter through a party file.
std::vector<PersonLine> people_in_span(const std::vector<VaultText>& files, const std::vector<ArchivePerson>& people,
                                       const std::optional<MonthSpan>& span) {
  // Both ends of the span count. Comparing the strings is enough, since "YYYY-MM" sorts in date
  // order. Without a span everyone gets 0, and the order then rests on the later sort keys.
  auto in_span = [&](const ArchivePerson& person) -> std::uint64_t {
    if (!span) return 0;
    return static_cast<std::uint64_t>(std::count_if(person.months.begin(), person.months.end(), [&](const auto& m) {
      return !(m < span->first) && !(span->second < m);
    }));
  };
  std::vector<PersonLine> entries;
  // Keeps one entry per slug: a later one replaces the earlier one where it stands.
  auto put = [&](PersonLine line) {
    auto same = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.slug == line.slug; });
    if (same != entries.end()) *same = std::move(line);
    else entries.push_back(std::move(line));
  };
  // Runs through to the last match on purpose of agreement with put, which also lets the later of
  // two people with one slug win. The pointer refers into the caller's list.
  auto person_of = [&](std::string_view slug) -> const ArchivePerson* {
    const ArchivePerson* match = nullptr;
    for (const auto& person : people)
      if (slug_of(person) == slug) match = &person;
    return match;
  };
  for (const auto& person : people) {
    const std::string slug = slug_of(person);
    if (slug.empty()) continue;
    std::string text;
    if (person.relationship_label && !person.relationship_label->empty())
      text = to_one_line(*person.relationship_label);
    else if (person.own_child)
      text = "their own child";
    else
      continue;
    put({to_one_line(person.name), slug, std::move(text), std::nullopt, in_span(person)});
  }
  for (const auto& [path, text] : files) {
    // The size test makes sure that at least one character is left for the slug between the folder
    // and ".md".
    if (!path.starts_with(kPartiesFolder) || !path.ends_with(".md") || path.size() <= kPartiesFolder.size() + 3)
      continue;
    const std::string slug = path.substr(kPartiesFolder.size(), path.size() - kPartiesFolder.size() - 3);
    const auto known = how_we_know(text);
    if (!known) continue;
    const ArchivePerson* person = person_of(slug);
    std::string name;
    // The name comes from the archive record, else from the who file's "name:" line, else the slug
    // itself stands in, so an entry is not left nameless.
    if (person != nullptr) {
      name = to_one_line(person->name);
    } else {
      const std::string who = who_path(slug);
      auto file = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.first == who; });
      if (file != files.end())
        for (const std::string_view raw : ascii::split(file->second, '\n'))
          if (raw.starts_with("name:")) {
            name = to_one_line(raw.substr(5));
            break;
          }
      if (name.empty()) name = slug;
    }
    put({std::move(name), slug, known->text, known->date, person != nullptr ? in_span(*person) : 0});
  }
  // Most months in the span come first, then people the user has spoken about, then names in byte
  // order. The cut to 40 has to follow the sort, so that it drops the least relevant entries.
  std::stable_sort(entries.begin(), entries.end(), [](const PersonLine& a, const PersonLine& b) {
    if (a.months_in_span != b.months_in_span) return a.months_in_span > b.months_in_span;
    if (a.said_on.has_value() != b.said_on.has_value()) return a.said_on.has_value();
    return a.name < b.name;
  });
  if (entries.size() > 40) entries.resize(40);
  return entries;
}

// No people gives an empty string rather than a heading with nothing under it. Entries with a date
// are marked as said by the person, which is how the prompt's rule against contradicting them can
// be applied, and the slug is printed because the closing instruction asks for it.
std::string people_section(const std::vector<PersonLine>& lines) {
  if (lines.empty()) return {};
  std::string entries;
  for (const auto& line : lines) {
    if (!entries.empty()) entries += '\n';
    entries += line.said_on ? fmt::format("- {} (`{}`): {} (they said so, {})", line.name, line.slug, line.text, *line.said_on)
                            : fmt::format("- {} (`{}`): {}", line.name, line.slug, line.text);
  }
  // This text is a format string, so a literal brace added to the wording would have to be
  // doubled.
  return fmt::format(
      "### Who these people are to the person\nRead this before you write. It is what the person said about who someone "
      "is (on the People map, in their first answer, or to you), and what the People records say for the people this "
      "span's months name. Call each of them what they are to the person, and never contradict a line they said: when "
      "the archive seems to say otherwise, ask rather than change it.\n{}\nWhen the person tells you who someone is "
      "(in a note, an answer, the talk box), record it with `update_entity` (`people`, their slug, "
      "`relationship_to_user`, what they said), so every later piece has it.",
      entries);
}

}  // namespace qm::people_map
