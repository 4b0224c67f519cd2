/*
 * Keeps the list of things a person wants help with: the built-in catalogs, the Markdown note that
 * stores the choices, and the views drawn from it. A list starts in help_list_from_first_screen or
 * comes back through parse_help_list, may grow in add_new_catalog_items, and goes out through
 * render_help_list. line_view turns an entry into the slug, heading, text and run kind of a line,
 * and workstream_matches_line pairs such a line with a workstream. The offered slugs record what
 * was already put forward, so they have to survive each read and write. Nothing is kept between
 * calls.
 */
#include "decisions/help_list.hpp"

#include <algorithm>
#include <span>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "decisions/workstream_cards.hpp"

namespace qm::help_list {
namespace {

constexpr std::string_view kHeading = "What I help with";
constexpr std::string_view kNewHeading = "New in this version";
// Must equal the trimmed line in the first answer exactly, since help_list_from_first_screen
// compares it without folding case.
constexpr std::string_view kFirstScreenHeader = "Ticked on the first screen:";
constexpr std::string_view kOwnHeading = "Your own";

// Slugs and titles are both stored in people's notes. A changed slug makes the item count as never
// offered, and a changed title turns lines already written with the old one into the person's own.
// The order here is the order of a fresh list.
constexpr CatalogItem kPersonal[] = {
    {"bills", "money", "monthly", "Pay the month's bills", "I check them and get them ready to pay", "coinwise"},
    {"unused-payments", "money", "monthly", "Stop paying for things you don't use",
     "I find them and get the cancellations ready", "coinwise"},
    {"where-money-went", "money", "monthly", "Where the money went this month", "", "coinwise"},
    {"receipts", "money", "monthly", "Receipts and invoices for your company's books", "", "tallyhandai"},
    {"timesheet", "work", "monthly", "Gather your timesheet or hours report",
     "I collect the hours, you check and send it", ""},
    {"side-business", "work", "ongoing", "Grow a side business or product", "Including being ready for its meetings",
     "leadloom"},
    {"week-ahead", "plans", "weekly", "The week ahead, printed for the family",
     "School and daycare messages, what to sign or pack, what you promised", ""},
    {"next-months", "plans", "monthly", "The next few months, at a calmer pace", "", ""},
    {"updates", "family", "monthly", "Updates to family and friends",
     "Weekly or monthly to grandparents, yearly to old friends", "quillmere"},
    {"keep-in-touch", "family", "ongoing", "Keep in touch with family and friends",
     "Who you haven't talked to in a while, and a nudge to reach out in good time", ""},
    {"gifts", "family", "as-it-comes", "Gifts in time for birthdays and holidays", "", ""},
    {"help-someone", "family", "as-it-comes", "Help someone close with their online errands", "", ""},
    {"trip", "family", "as-it-comes", "Plan trips and vacations", "Travel, costs, then the packing list", ""},
    {"house-garden", "home", "seasonal", "House and garden jobs by season", "", ""},
    {"car", "home", "seasonal", "Car service and inspection", "", ""},
    {"broken", "home", "as-it-comes", "Fix things that break at home", "Find the fix, or someone to do it", ""},
    {"warranty", "home", "as-it-comes", "Handle warranty claims and returns", "The complaint, the return or the claim",
     ""},
    {"sell", "home", "once", "Sell things you no longer use", "", ""},
    {"meals", "home", "weekly", "Meal plan and the grocery order", "Worth a try: you check the basket and pay", ""},
    {"health-appointments", "health", "as-it-comes", "Keep track of health appointments and prepare for them",
     "What the doctor needs from you, ready in time", ""},
    {"workout-log", "health", "ongoing", "Keep a workout log by just saying what you did",
     "After a workout, say what you did, with as much detail as you like", ""},
    {"family-story", "memories", "ongoing", "Keep your family's story from photos and voice memos", "", "quillmere"},
    {"recordings", "memories", "as-it-comes", "Turn recordings and meetings into text", "", "scribewell"},
    {"look-back", "memories", "seasonal", "A look back each quarter", "", "quillmere"},
    {"safer-online", "tech", "once", "Make your home safer online", "Passwords, updates, backups, the router", ""},
    {"computers-wifi", "tech", "as-it-comes", "Sort out the home's computers and wifi", "", ""},
    {"free-space", "tech", "once", "Free up space: old photos and files on old drives", "", ""},
    {"better-world", "world", "ongoing", "Make the world a better place",
     "One cause you care about, kept going all year: giving, helping out, or work that does good", ""},
};

// The slugs carry a prefix because look-ups go through all three catalogs and take the first
// match, so a slug or title shared between them would hide the later item.
constexpr CatalogItem kBusiness[] = {
    {"biz-streams", "biz-streams", "ongoing", "Keep each of my work streams moving",
     "Tell me your streams by talking or typing. Each one gets its next steps; I work on them when you say, and ask "
     "you only to review or decide.",
     ""},
    {"biz-week-goals", "biz-week", "weekly", "Goals for the week, followed up day by day",
     "Monday: each stream's goals. Each day: what moved, and what's next.", ""},
    {"biz-month-year", "biz-week", "monthly", "The month and the year: goals and how they're going",
     "Once a month, and again at the year's turn.", ""},
    {"biz-client-meetings", "biz-clients", "as-it-comes", "Prepare client meetings and follow up after them", "", ""},
    {"biz-client-status", "biz-clients", "weekly", "Write weekly status updates for each client", "", ""},
    {"biz-proposals", "biz-growth", "as-it-comes", "Draft proposals and quotes", "", ""},
    {"biz-new-clients", "biz-growth", "ongoing", "Find and follow up new clients", "", "leadloom"},
    {"biz-timesheets", "biz-company", "monthly", "Keep timesheets and invoice clients monthly", "", ""},
    {"biz-contracts", "biz-company", "seasonal", "Track contracts, renewals and rates", "", ""},
    {"biz-accounting-prep", "biz-company", "monthly", "Accounting prep for the company's books",
     "Receipts, sent invoices, self-billed invoices and the ones in clients' portals", "tallyhandai"},
};

// No item here names a serving edition, so line_view goes by the cadence: the weekly ones get
// RunKind::Weekly and the others none.
constexpr CatalogItem kTeam[] = {
    {"team-meeting-notes", "team-meetings", "weekly", "Prepare team meetings and write up the decisions and actions",
     "", ""},
    {"team-promises", "team-meetings", "ongoing", "Follow up what you promised the team, and what they promised you",
     "", ""},
    {"team-week", "team-project", "weekly", "The project's week ahead", "Deadlines, releases, who is on what", ""},
    {"team-status", "team-project", "weekly", "A short weekly status for the team or the client", "", ""},
    {"team-decisions", "team-project", "ongoing", "Keep project notes and decisions in the team's folder or repo", "",
     ""},
    {"team-onboarding", "team-people", "as-it-comes", "Bring a new team member up to speed", "", ""},
};

struct AreaHeading {
  std::string_view area;
  std::string_view heading;
};

// An area used in a catalog needs a row here, or its items appear under "Your own".
constexpr AreaHeading kAreaHeadings[] = {
    {"money", "Money"},           {"work", "Work"},
    {"plans", "Plans"},           {"family", "Family and friends"},
    {"home", "Home"},             {"health", "Health and exercise"},
    {"memories", "Memories"},     {"tech", "Tech at home"},
    {"world", "The world"},       {"biz-streams", "Your work streams"},
    {"biz-week", "The week"},     {"biz-clients", "Clients"},
    {"biz-growth", "New work"},   {"biz-company", "The company"},
    {"team-meetings", "Meetings and promises"}, {"team-project", "The project"},
    {"team-people", "The team"},
};

// The span points at constant arrays that live as long as the program, so it may be kept and
// passed on freely. Personal is returned after the switch so that every path gives a list.
std::span<const CatalogItem> list_of(ListKind kind) {
  switch (kind) {
    case ListKind::Business: return kBusiness;
    case ListKind::Team: return kTeam;
    case ListKind::Personal: break;
  }
  return kPersonal;
}

// Compares the slug exactly, unlike find_catalog_item, which also takes titles and ignores case.
std::optional<CatalogItem> item_by_slug(std::string_view slug) {
  for (const auto kind : {ListKind::Personal, ListKind::Business, ListKind::Team})
    for (const auto& item : list_of(kind))
      if (item.slug == slug) return item;
  return std::nullopt;
}

std::string_view heading_of(std::string_view area) {
  for (const auto& row : kAreaHeadings)
    if (row.area == area) return row.heading;
  return kOwnHeading;
}

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

// The form in which titles are compared: white space runs become one space, the ends are trimmed
// and letters lowered. "  Pay the  Month's bills" and "Pay the month's bills" come out the same.
// It is for comparing only; entries keep the title as written.
std::string normalise_title(std::string_view text) {
  std::string joined;
  for (const auto word : unicode::split_white_space(text)) {
    if (!joined.empty()) joined += ' ';
    joined.append(word);
  }
  return unicode::to_lower(joined);
}

// Takes several words for one kind, while list_kind_word writes just one of them, which this reads
// back to the same kind. An empty or unknown word means Personal.
ListKind list_kind(std::string_view text) {
  const std::string word = ascii::to_lower(ascii::trim(text));
  if (word == "work" || word == "company" || word == "business") return ListKind::Business;
  if (word == "team" || word == "project") return ListKind::Team;
  return ListKind::Personal;
}

std::string_view list_kind_word(ListKind kind) {
  switch (kind) {
    case ListKind::Business: return "business";
    case ListKind::Team: return "team";
    case ListKind::Personal: break;
  }
  return "personal";
}

std::vector<CatalogItem> catalog(ListKind kind) {
  const auto items = list_of(kind);
  return {items.begin(), items.end()};
}

std::optional<CatalogItem> find_catalog_item(std::string_view text) {
  const std::string wanted = normalise_title(text);
  // All three catalogs are searched whatever the kind of the list, so a personal list may hold a
  // business item and still get its slug.
  for (const auto kind : {ListKind::Personal, ListKind::Business, ListKind::Team})
    for (const auto& item : list_of(kind))
      if (wanted == normalise_title(item.title) || wanted == item.slug) return item;
  return std::nullopt;
}

HelpList parse_help_list(std::string_view note) {
  HelpList list;
  std::string_view body = note;
  if (note.starts_with("---\n")) {
    // The search starts at 3, the newline of the opening line, so that an empty block "---\n---"
    // is found as well. Without a closing line the whole note is read as the body.
    const auto end = note.find("\n---", 3);
    if (end != std::string_view::npos) {
      // The length takes in the newline at end. For the empty block, end is 3 and the length 3 - 4
      // + 1 = 0; the unsigned sum wraps and comes back to 0.
      for (std::string_view line : ascii::split(note.substr(4, end - 4 + 1), '\n')) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view key = ascii::trim(line.substr(0, colon));
        const std::string_view value = ascii::trim(line.substr(colon + 1));
        if (key == "list") {
          list.kind = list_kind(value);
        } else if (key == "offered") {
          // Brackets and quotes are optional: [bills, "car"] and bills, car both give the two
          // slugs. Empty pieces and repeats are dropped.
          const std::string_view inner = ascii::trim_end(ascii::trim_start(value, "["), "]");
          for (const auto piece : ascii::split(inner, ',')) {
            const std::string_view slug = ascii::trim(ascii::trim(piece), "\"");
            if (!slug.empty() && !contains(list.offered, slug)) list.offered.emplace_back(slug);
          }
        }
      }
      // The search goes on from the closing line, so anything after its dashes is skipped with it.
      const auto line_end = note.find('\n', end + 1);
      body = line_end == std::string_view::npos ? std::string_view{} : note.substr(line_end + 1);
    }
  }
  bool under_new = false;
  std::vector<std::string> seen;
  for (std::string_view raw : ascii::split(body, '\n')) {
    const std::string_view line = unicode::trim_white_space(raw);
    if (line.starts_with("## ")) {
      // Any other "## " heading switches this off again, so only lines directly under the new
      // heading count as new.
      under_new = normalise_title(line.substr(3)) == normalise_title(kNewHeading);
      continue;
    }
    const auto task = workstream_cards::checklist_line(line);
    if (!task) continue;
    std::string normal = normalise_title(task->text);
    // The first of two lines with the same normalised title wins, along with its tick; the later
    // one is lost when the list is written again.
    if (contains(seen, normal)) continue;
    seen.push_back(std::move(normal));
    // A ticked line is no longer new, wherever it stands, so the next render moves it up to the
    // main list.
    HelpEntry entry{task->text, std::nullopt, task->done, under_new && !task->done};
    if (const auto item = find_catalog_item(task->text)) entry.slug = std::string(item->slug);
    list.entries.push_back(std::move(entry));
  }
  // An item that stands in the list has been offered, even if the front matter doesn't say so.
  // Without this, add_new_catalog_items would treat it as not yet offered.
  for (const auto& entry : list.entries)
    if (entry.slug && !contains(list.offered, *entry.slug)) list.offered.push_back(*entry.slug);
  return list;
}

// Writes the form that parse_help_list reads. An entry's own slug isn't written beside its line,
// as parsing finds it again from the title; the offered slugs go in the front matter, since they
// may include items whose lines are gone.
std::string render_help_list(const HelpList& list) {
  std::string offered;
  for (const auto& slug : list.offered) {
    if (!offered.empty()) offered += ", ";
    offered += slug;
  }
  std::string out = fmt::format("---\nrecord: what-i-help-with\nlist: {}\noffered: [{}]\n---\n# {}\n\n",
                                list_kind_word(list.kind), offered, kHeading);
  const auto line = [](const HelpEntry& e) { return fmt::format("- [{}] {}\n", e.ticked ? "x" : " ", e.title); };
  bool any_new = false;
  for (const auto& entry : list.entries) {
    // New entries wait for a second pass, because a line placed under the new heading is read back
    // as new. Both passes keep the entries in order, and the heading is left out when nothing is
    // new.
    if (entry.is_new && !entry.ticked) {
      any_new = true;
      continue;
    }
    out += line(entry);
  }
  if (any_new) {
    out += fmt::format("\n## {}\n", kNewHeading);
    for (const auto& entry : list.entries)
      if (entry.is_new && !entry.ticked) out += line(entry);
  }
  return out;
}

HelpList help_list_from_first_screen(ListKind kind, std::string_view first_answer) {
  std::vector<std::string> ticked;
  bool reading = false;
  for (const std::string_view raw : ascii::split(first_answer, '\n')) {
    const std::string_view line = unicode::trim_white_space(raw);
    // Everything up to the header is ignored. After it, blank lines and a repeated header are
    // passed over, and the first other line that isn't a "- " item ends the reading.
    if (!reading) {
      reading = line == kFirstScreenHeader;
      continue;
    }
    if (line.empty() || line == kFirstScreenHeader) continue;
    if (!line.starts_with("- ")) break;
    ticked.push_back(normalise_title(line.substr(2)));
  }
  HelpList list;
  list.kind = kind;
  // The whole catalog goes in, ticked or not, and all of it counts as offered, so
  // add_new_catalog_items finds nothing to add until the catalog grows. Ticked titles that aren't
  // in this catalog are left out.
  for (const auto& item : list_of(kind)) {
    list.entries.push_back({std::string(item.title), std::string(item.slug),
                            contains(ticked, normalise_title(item.title)), false});
    list.offered.emplace_back(item.slug);
  }
  return list;
}

// Adds the items of the list's own catalog that were never offered, unticked and marked new. An
// item whose line the person deleted stays away, because its slug is still among the offered ones.
// The result is true even if only the offered slugs grew, as the list then differs from the stored
// note.
bool add_new_catalog_items(HelpList& list) {
  bool added = false;
  for (const auto& item : list_of(list.kind)) {
    if (contains(list.offered, item.slug)) continue;
    list.offered.emplace_back(item.slug);
    added = true;
    const bool present = std::any_of(list.entries.begin(), list.entries.end(),
                                     [&](const HelpEntry& e) { return e.slug == item.slug; });
    if (!present) list.entries.push_back({std::string(item.title), std::string(item.slug), false, true});
  }
  return added;
}

std::optional<LineView> line_view(const HelpEntry& entry) {
  // A slug that no catalog has any longer falls through, and the entry is treated as the person's
  // own line.
  if (const auto item = entry.slug ? item_by_slug(*entry.slug) : std::nullopt) {
    LineView view{entry.title, std::string(item->slug), std::string(heading_of(item->area)), {}, true, RunKind::None};
    // Final full stops are trimmed before one is added, so a description that ends with its own
    // doesn't get two.
    view.line_text = item->description.empty()
                         ? fmt::format("{}.", item->title)
                         : fmt::format("{}: {}.", item->title, ascii::trim_end(item->description, "."));
    // The order of these tests matters. Items with a serving edition and health items get no run
    // whatever their cadence, and the two slugs come before the cadence because both items are
    // weekly and would otherwise get RunKind::Weekly. Cadences other than weekly and monthly keep
    // None.
    if (!item->serving_edition.empty() || item->area == "health") {
      view.run_kind = RunKind::None;
    } else if (item->slug == "biz-week-goals") {
      view.run_kind = RunKind::Daily;
    } else if (item->slug == "week-ahead") {
      view.run_kind = RunKind::WeekAhead;
    } else if (item->cadence == "weekly") {
      view.run_kind = RunKind::Weekly;
    } else if (item->cadence == "monthly") {
      view.run_kind = RunKind::Monthly;
    }
    return view;
  }
  std::string slug = own_line_slug(entry.title);
  // A title without a single ASCII letter, digit or underscore, such as "...", leaves no slug and
  // so has no view.
  if (slug.empty()) return std::nullopt;
  return LineView{entry.title, std::move(slug), std::string(kOwnHeading),
                  fmt::format("{}.", ascii::trim_end(entry.title, ".")), false, RunKind::None};
}

// Entries without a view are skipped, so the result can be shorter than count_marked says.
std::vector<LineView> ticked_views(const HelpList& list) {
  std::vector<LineView> out;
  for (const auto& entry : list.entries)
    if (entry.ticked)
      if (auto view = line_view(entry)) out.push_back(std::move(*view));
  return out;
}

std::size_t count_marked(const HelpList& list) {
  return static_cast<std::size_t>(
      std::count_if(list.entries.begin(), list.entries.end(), [](const HelpEntry& e) { return e.ticked; }));
}

std::size_t count_ready(const std::vector<SetupStatus>& statuses) {
  return static_cast<std::size_t>(std::count_if(statuses.begin(), statuses.end(), [](const SetupStatus& s) {
    return s.has_workstream && s.wake_up_set_or_not_needed && s.first_question_asked;
  }));
}

std::string setup_progress_text(std::size_t ready, std::size_t total) {
  return fmt::format("Setting up what you ticked: {} of {} ready. The rest follow by themselves.", ready, total);
}

bool workstream_matches_line(const LineView& line, std::string_view workstream_slug,
                             std::string_view workstream_title) {
  if (workstream_slug == line.slug) return true;
  // A catalog slug may have words before or after it, set off by a dash: for "car", both "my-car"
  // and "car-service" match, but "cartoons" doesn't. The person's own lines compare titles
  // instead, as their slugs are made from free text and may have been cut.
  if (line.from_catalog)
    return workstream_slug.ends_with("-" + line.slug) || workstream_slug.starts_with(line.slug + "-");
  return normalise_title(workstream_title) == normalise_title(line.title);
}

std::string slugify(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const char lower = ascii::to_lower(c);
    const bool kept = (lower >= 'a' && lower <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (kept) {
      // Other bytes, including those of non-ASCII letters, turn into a dash, and a run of them
      // gives only one: "House & garden" becomes "house-garden". A dash at either end is trimmed
      // on return.
      out += lower;
    } else if (!out.ends_with('-')) {
      out += '-';
    }
  }
  return std::string(ascii::trim(out, "-"));
}

std::string own_line_slug(std::string_view title) {
  std::string slug = slugify(title);
  if (slug.size() > 40) {
    // Cuts at the last dash within the first 40 characters so that no word is split: with that
    // dash at index 36, a slug of 45 characters keeps 36. A single long word has no dash there and
    // is cut at 40.
    const auto dash = std::string_view(slug).substr(0, 40).rfind('-');
    slug.resize(dash == std::string_view::npos || dash == 0 ? 40 : dash);
    while (slug.ends_with('-')) slug.pop_back();
  }
  return slug;
}

}  // namespace qm::help_list
