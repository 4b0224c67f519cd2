#pragma once
// Revenue maps and the People map read from their notes: the two built-in map
// kinds, the records of a map's files (map.md, parties, opportunities,
// assets, tallies and the shared who files), the whole-map validation that
// turns every malformed key or line into a finding, and the screen of one map
// as of a day: the cells of sectors against rings, one row per party placed
// on its ring, and the board of follow-ups and movement.
//
// Nothing here reads a file or the clock: the caller hands over the notes
// (path and text) and the day, and owns what comes back. Readers never fail;
// what cannot be read becomes a `Problem`.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "records/revenue_map_records.hpp"
#include "records/next_step_timing.hpp"

namespace qm::revenue_map {

// ---- map kinds --------------------------------------------------------------

struct ProfileRing {
  std::string_view name;
  std::vector<std::string_view> events;
};

/// The built-in description of a map kind.
struct MapProfile {
  std::string_view kind;
  std::string_view maps_folder;
  std::string_view who_folder;
  std::vector<ProfileRing> rings;
  std::vector<std::string_view> neutral_events;
  std::vector<std::string_view> sectors;
  /// A retired sector name and the sector that replaced it.
  std::vector<std::pair<std::string_view, std::string_view>> retired_sectors;
  std::vector<std::string_view> party_kinds;
  /// The event that marks first use of the product.
  std::optional<std::string_view> using_event;
  /// Whether the map counts a market (not read by the record rules).
  bool counts_market = false;
};

/// Leadloom's growth map and The Salesmith's client map.
const MapProfile& growth_profile();
/// The life archive's People map.
const MapProfile& life_profile();

/// The events an asset's log may carry, the same for every kind of map.
const std::vector<std::string_view>& asset_events();

// ---- the files of a map -------------------------------------------------------

struct MapFile {
  std::string path;  // vault-relative, "/" as separator
  std::string text;
};

struct MapFiles {
  std::string slug;
  MapFile map;
  std::vector<MapFile> parties;
  std::vector<MapFile> opportunities;
  std::vector<MapFile> assets;
  std::vector<MapFile> who;
  std::optional<MapFile> tallies;
};

// ---- records ----------------------------------------------------------------

/// Where a fact was seen: "mail: Re: pricing (read 2024-03-01)".
struct Citation {
  std::string scheme;  // lower case, one of the 13 schemes
  std::string reference;
  std::optional<std::string> read;
  friend bool operator==(const Citation&, const Citation&) = default;
};

/// One finding on one file of a map; `line` is absent for the file as a whole.
struct Problem {
  std::string file;
  std::optional<std::uint64_t> line;
  std::string message;
  friend bool operator==(const Problem&, const Problem&) = default;
};

/// One event of a "## Log": date · event · what, with its citation.
struct LogLine {
  std::string date;
  std::string event;
  std::string what;
  std::optional<std::string> via;
  Citation source;
  std::string file;
  std::uint64_t line = 0;
  friend bool operator==(const LogLine&, const LogLine&) = default;
};

/// How a team member knows a person: member · network · 1st|2nd via who.
struct Connection {
  std::string member;
  std::string network;
  std::uint8_t degree = 1;
  std::optional<std::string> via;
  std::optional<std::string> since;
  Citation source;
  std::string file;
  std::uint64_t line = 0;
};

struct WhoRecord {
  std::string slug;
  std::string type;  // "person", "organisation" or "unknown"
  std::string name;
  std::optional<std::string> organisation;
  std::optional<std::string> do_not_contact;
  std::optional<std::string> domain;
  std::optional<std::string> market;
  std::optional<std::string> registry_id;
  std::vector<Connection> connections;
  std::string file;
};

struct MoneyFields {
  std::string value = "unknown";  // free, paying, commercial or unknown
  std::optional<double> amount;
  std::optional<std::string> plan;
  std::optional<std::string> currency;
  std::optional<std::string> per;
};

struct BusinessCaseLine {
  std::string claim;
  std::optional<Citation> source;
  bool assumption = false;
  std::uint64_t line = 0;
};

/// The next step a party or an opportunity has, shared by both.
struct StepFields {
  std::optional<std::string> next_step;
  std::optional<std::string> next_step_talk;  // "yes" or "no"
  std::optional<std::string> next_step_by;    // "person", "agent" or "them"
  std::optional<std::string> due;
};

struct Party {
  std::string slug;
  std::string file;
  std::string who;
  std::string kind;
  std::string sector;
  std::string identity;
  std::optional<std::string> owner;
  MoneyFields money;
  StepFields step;
  std::optional<std::string> not_now;
  std::vector<LogLine> log;
  std::vector<BusinessCaseLine> business_case;
};

struct Opportunity {
  std::string slug;
  std::string file;
  std::string title;
  std::string kind;
  std::vector<std::string> parties;
  std::string sector;
  std::optional<std::string> owner;
  std::string status = "open";
  std::optional<std::string> part_of;
  MoneyFields money;
  StepFields step;
  std::vector<LogLine> log;
};

/// A link of an asset: a target alone, or with followers over a window.
struct AssetLink {
  std::string target;  // an asset slug or "product"
  Citation source;
  std::optional<std::uint64_t> followed;
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::uint64_t line = 0;
};

/// The "## Pieces" count of a place: how many pieces it holds, counted whole.
struct PiecesLine {
  std::uint64_t count = 0;
  std::string what;
  Citation source;
};

struct Asset {
  std::string slug;
  std::string file;
  std::string kind;  // place, piece or unknown
  std::string type;
  std::optional<bool> owned;
  std::string name;
  std::optional<std::string> part_of;
  std::string sector;
  std::optional<std::string> owner;
  std::optional<std::string> url;
  std::optional<std::string> planned;
  std::vector<AssetLink> links;
  std::optional<PiecesLine> pieces;
  std::vector<LogLine> log;
};

/// A counted fact of tallies.md: date · sector · ring · count · what.
struct Tally {
  std::string date;
  std::string sector;
  std::string what;
  std::optional<std::string> via;
  Citation source;
  std::uint64_t ring = 0;
  std::uint64_t count = 0;
  std::uint64_t line = 0;
};

struct Ring {
  std::uint64_t index = 0;
  std::string name;
  std::vector<std::string> events;
  friend bool operator==(const Ring&, const Ring&) = default;
};

/// What a map can see of one sector: its channels and the rings they see.
struct SourceLine {
  std::string sector;
  std::string channels;
  std::vector<std::uint64_t> rings;  // ascending
};

struct Market {
  std::uint64_t count = 0;
  std::string what;
  Citation source;
  friend bool operator==(const Market&, const Market&) = default;
};

struct Lede {
  std::string date;
  std::string text;
  friend bool operator==(const Lede&, const Lede&) = default;
};

/// What map.md says.
struct MapHeader {
  std::string slug;
  std::string name;
  std::optional<std::string> product;
  std::optional<std::string> repo;
  std::optional<std::vector<std::string>> shared;
  std::optional<std::string> stage;
  std::vector<std::string> team;
  std::vector<Ring> rings;
  bool rings_from_map_file = false;
  const MapProfile* profile = nullptr;
  std::vector<SourceLine> sources;
  std::map<std::string, std::string> maturity;
  std::vector<Market> markets;
  std::optional<Market> market;
  std::optional<std::uint64_t> market_figure;
  std::optional<Lede> lede;
  std::map<std::string, Lede> ledes_by_view;
  std::int64_t returning_window_days = 90;
};

/// One map as read from its notes, with every finding.
struct LoadedMap {
  MapHeader header;
  std::vector<Party> parties;
  std::vector<Opportunity> opportunities;
  std::vector<Asset> assets;
  std::vector<Tally> tallies;
  std::vector<Problem> problems;
  std::map<std::string, WhoRecord> who;
};

// ---- line conventions ---------------------------------------------------------

/// Days since 1970-01-01 of a trimmed "YYYY-MM-DD" (month 1-12, day 1-31; the
/// month's length is not checked, so 2024-02-31 is 2 March).
std::optional<std::int64_t> parse_date(std::string_view text);
/// Days since 1970-01-01 of a proleptic Gregorian date (negative before).
std::int64_t day_number(std::int64_t year, std::int64_t month, std::int64_t day);
struct DayParts {
  std::int64_t year = 1970;
  unsigned month = 1;
  unsigned day = 1;
};
/// The calendar date of a day number.
DayParts day_parts(std::int64_t day);
/// The day number as YYYY-MM-DD.
std::string format_day(std::int64_t day);
/// A date text of a note as a day text: trimmed, a month label "YYYY-MM"
/// taken as its first day, anything longer cut to ten characters; none
/// unless that is a date.
std::optional<std::string> date_of_text(std::optional<std::string_view> text);
/// The citation, or the message that says why the text is not one.
std::variant<Citation, std::string> parse_citation(std::string_view text);
/// A count: decimal digits with ",", "_" and " " dropped, "+" allowed.
std::optional<std::uint64_t> parse_count(std::string_view text);
/// An amount: a decimal number with "_" and " " dropped.
std::optional<double> parse_amount(std::string_view text);

enum class SectorKind { Sector, Retired, NotSector };
struct SectorClass {
  SectorKind kind = SectorKind::NotSector;
  std::string_view sector;  // as the profile writes it (the current one)
};
SectorClass classify_sector(const MapProfile& profile, std::string_view text);
/// The ring number of a ring name; display names and, for the profile's own
/// rings, the profile's names both match. Numbers are not ring names.
std::optional<std::uint64_t> ring_by_name(const MapHeader& header, std::string_view text);
/// The what of a line and the slug of its closing "· via <slug>".
std::pair<std::string, std::optional<std::string>> split_via(std::string_view what);
/// A list value of front matter: "[a, b]" or "a, b".
std::vector<std::string> read_list_key(std::string_view note, std::string_view key);
/// A front-matter key's value trimmed; an empty value is none.
std::optional<std::string> trimmed_field(std::string_view note, std::string_view key);
/// The slug of a file: its last path component without ".md".
std::string file_stem(std::string_view path);

/// A line read as a log line with its citation ("- date · event · what —
/// source: scheme: what"), the file and line left empty; none when the line
/// is no such line or its citation does not parse.
std::optional<LogLine> split_source(std::string_view line);

// ---- reading a map -----------------------------------------------------------------

/// map.md into its header; findings are appended to `problems`.
MapHeader parse_map_md(const MapProfile& profile, std::string_view slug, const MapFile& file,
                       std::vector<Problem>& problems, const std::vector<std::string>* ring_names);
/// Every file of a map read and checked, with the references between them.
LoadedMap validate_map(const MapProfile& profile, const MapFiles& files, const std::vector<std::string>* ring_names);

/// "\" as "/", leading "./" dropped.
std::string normalise_path(std::string_view path);
MapFile map_file(std::string_view path, std::string_view text);
/// The notes, by path in ascending byte order.
using VaultFiles = std::map<std::string, std::string>;
/// The files of the map `slug`; none when it has no map.md.
std::optional<MapFiles> collect_map_files(const MapProfile& profile, const VaultFiles& files, std::string_view slug);

// ---- the screen of a map as of a day ---------------------------------------------

enum class CountState { Exact, AtLeast, Unknown };
/// A count with its certainty; `n` is absent for an unknown count.
struct Count {
  CountState state = CountState::Unknown;
  std::optional<std::uint64_t> n;
  static Count exact(std::uint64_t value) { return {CountState::Exact, value}; }
  static Count at_least(std::uint64_t value) { return {CountState::AtLeast, value}; }
  static Count unknown() { return {}; }
  friend bool operator==(const Count&, const Count&) = default;
};

struct Money {
  std::map<std::string, double> monthly;
  friend bool operator==(const Money&, const Money&) = default;
};

struct Cell {
  std::string sector;
  std::uint64_t ring = 0;
  std::uint64_t parties = 0;
  std::uint64_t anonymous = 0;
  Count count;
  bool watched = false;
  std::uint64_t free = 0;
  std::uint64_t paying = 0;
  Money value;
  std::vector<std::string> slugs;
  std::map<std::string, std::uint64_t> by_owner;
  std::map<std::string, std::uint64_t> by_kind;
};

struct Placement {
  std::uint64_t ring = 0;
  std::string ring_name;
  std::optional<LogLine> because;
  std::optional<std::string> since;
};

/// A way in to a party for a member of the map's team.
struct PathIn {
  std::string member;
  std::string network;
  std::uint8_t degree = 1;
  std::optional<std::string> via;
  std::optional<std::string> through;
  Citation source;
};

struct PlacedParty {
  std::string slug;
  std::string name;
  std::string kind;
  std::string sector;
  std::optional<std::string> owner;
  std::string value;
  Placement placement;
  std::vector<std::string> members;
  std::optional<std::string> last_touch;
  std::optional<std::int64_t> days_in_ring;
  std::optional<std::string> next_step;
  std::optional<std::string> due;
  std::optional<std::string> next_step_talk;
  std::optional<std::string> next_step_by;
  std::vector<PathIn> paths;
};

struct Due {
  std::string file;
  std::string title;
  std::string next_step;
  std::optional<std::string> due;
  bool overdue = false;
  bool may_contact = true;
  std::optional<std::string> next_step_talk;
  std::optional<std::string> next_step_by;
};

struct Quiet {
  std::string slug;
  std::string name;
  std::uint64_t ring = 0;
  std::optional<std::string> last_touch;
  std::optional<std::int64_t> days;
};

struct Move {
  std::string slug;
  std::string name;
  std::string sector;
  std::optional<std::uint64_t> from;
  std::uint64_t to = 0;
  std::optional<LogLine> because;
};

struct SectorFlow {
  std::string sector;
  std::uint64_t moved_in = 0;
  std::uint64_t moved_out = 0;
  std::uint64_t new_on_map = 0;  // "new"
};

struct Movement {
  std::string from;
  std::string to;
  std::vector<Move> moves;
  std::vector<SectorFlow> flows;
};

using NextAction = revenue_map_records::NextAction;

struct Board {
  std::string today;
  std::vector<Due> due;
  std::uint64_t yours = 0;
  std::uint64_t yours_late = 0;
  std::vector<Quiet> quiet;
  std::vector<Quiet> stuck;
  Movement past;
  std::vector<NextAction> by_party;
};

struct Summary {
  std::string map;
  std::string name;
  std::optional<std::string> product;
  std::string as_of;
  std::vector<Ring> rings;
  std::vector<std::string> sectors;
  std::vector<Cell> cells;
  std::vector<Count> ring_totals;
  std::optional<std::uint64_t> market_estimate;
  std::optional<Market> market;
  std::vector<Market> markets;
  std::optional<Lede> lede;
  std::vector<PlacedParty> parties;
  std::map<std::string, std::string> maturity;
  std::optional<std::vector<std::string>> shared;
  std::vector<Problem> problems;
  /// The map kind; none for a growth map.
  std::optional<std::string> profile;
};

struct MapScreen {
  Summary summary;
  Board board;
};

/// The screen of the map `slug` as of `day`, with movement over `window_days`
/// before it; none when the map has no map.md or the day is no date.
std::optional<MapScreen> load_map(const MapProfile& profile, const VaultFiles& files, std::string_view slug,
                                  std::string_view day, std::int64_t window_days,
                                  const std::vector<std::string>* ring_names = nullptr);

/// The first cell of that sector and ring.
const Cell* find_cell(const std::vector<Cell>& cells, std::string_view sector, std::uint64_t ring);
bool in_cell(const PlacedParty& row, std::string_view sector, const Ring& ring);
bool source_sees(const std::vector<SourceLine>& sources, std::string_view sector, std::uint64_t ring);
/// A ring's total: exact when all are, else at least what is known.
Count combine_counts(const std::vector<Count>& counts);

// ---- placement ----------------------------------------------------------------

std::vector<LogLine> party_log_lines(const std::vector<Opportunity>& opportunities, const Party& party);
std::optional<std::string> last_touch(const std::vector<Opportunity>& opportunities, const Party& party,
                                      std::string_view day);
std::optional<std::uint64_t> ring_of_event(const std::vector<Ring>& rings, std::string_view event);
Placement placement_of(const LoadedMap& map, const Party& party, std::string_view day);
/// The slug of the organisation's party a person is folded into.
std::optional<std::string> parent_party(const LoadedMap& map, const Party& party);
bool is_member_of(const Party& party, const WhoRecord& who);
/// The parties that head a row of the view (those folded into no other), in
/// map order, and the slugs folded into each row's slug.
struct ViewRows {
  std::vector<const Party*> top_level;
  std::map<std::string, std::vector<std::string>, std::less<>> members;
};
ViewRows view_rows(const LoadedMap& map);
/// One row per party that is not folded into another, closest ring first.
std::vector<PlacedParty> build_map_view(const LoadedMap& map, std::string_view day);

// ---- the board ------------------------------------------------------------------

struct StepChoice {
  std::string next_step;
  std::optional<std::string> due;
  std::optional<std::string> next_step_talk;
  std::optional<std::string> deal;
};

bool may_contact(const LoadedMap& map, const Party& party, std::string_view day);
bool known_before(const std::vector<Opportunity>& opportunities, const Party& party, std::string_view date);
std::optional<StepChoice> party_step(const Party& party);
std::optional<StepChoice> opportunity_step(const Opportunity& opportunity);
std::optional<StepChoice> earliest_step(const std::vector<StepChoice>& steps);
/// Follow-ups of the day, who went quiet or is stuck, and what moved over the
/// window; `day` must be a date.
Board build_map_week(const LoadedMap& map, std::string_view day, std::int64_t window_days);
/// The same from the rows of the day that the caller built already.
Board build_map_week(const LoadedMap& map, std::string_view day, std::int64_t window_days,
                     const std::vector<PlacedParty>& rows);

// ---- what the daemon's rounds read of a map ----------------------------------------

/// A step the agent has promised on a party or an opportunity.
struct AgentStep {
  std::string path;
  std::string label;  // the party's who, the opportunity's title
  std::string next_step;
  std::string due;
  friend bool operator==(const AgentStep&, const AgentStep&) = default;
};
/// The agent's steps due on or before `as_of`: parties first, then
/// opportunities, each in file order.
std::vector<AgentStep> agent_steps_due(const LoadedMap& map, std::string_view as_of);
/// The agent's step due soonest after `as_of`.
std::optional<AgentStep> next_agent_step(const LoadedMap& map, std::string_view as_of);

/// Folders on this computer that a map.md's `shared` names.
struct SharedFolderLimits {
  /// The person's home folder, which is never a work place itself.
  std::string home;
  /// Folders that must never be opened (the home guard's).
  std::vector<std::string> closed;
};
/// The absolute local folders of the map's `shared` list, in order: "/",
/// the home folder itself, system folders and closed folders are dropped.
std::vector<std::string> shared_folders(std::string_view map_md, const SharedFolderLimits& limits);
/// Each growth map's slug and map.md, by slug.
std::vector<std::pair<std::string, std::string>> map_slugs(const MapProfile& profile, const VaultFiles& files);
/// "**Where the team keeps its work**" with one line per map; empty without
/// maps.
std::string shared_work_block(const VaultFiles& files);

/// The day map.md's `first_scan: done YYYY-MM-DD` gives.
std::optional<std::string> first_scan_done(std::string_view map_md);
/// Whether a profile kind is the built-in growth kind (its summaries leave
/// out their `profile`).
bool is_growth_kind(std::string_view kind);

bool map_is_paused(std::string_view map_md);
std::optional<std::string> paused_at(std::string_view map_md);

/// The dreamer scheduler's state of one map.
struct MapRoundCandidate {
  std::optional<std::int64_t> last_worked;
  std::string slug;
  std::uint64_t question_waiting = 0;
  bool paused = false;
  bool round_running = false;
  bool round_held = false;
  bool next_booked = false;
};
struct PickedMap {
  bool recent = false;
  std::string slug;
  friend bool operator==(const PickedMap&, const PickedMap&) = default;
};
/// Every eligible map worked on in the last twelve hours, and at most one
/// other when fewer than two rounds run and none of ours.
std::vector<PickedMap> pick_maps_for_round(const std::vector<MapRoundCandidate>& candidates, std::uint64_t held_count,
                                           bool busy, std::int64_t now);

/// Whether no one has ever been reached on the party (met, wrote, asked,
/// called, posted, replied).
bool party_untouched(const Party& party);
/// "Notes/quillmere/maps/life/parties/<slug>.md"; none for a slug that is no
/// single file name.
std::optional<std::string> life_party_path(std::string_view slug);
/// A card waits on the books or map `expected` names when it belongs to no
/// studio.
bool waits_on(const std::optional<std::string>& books, const std::optional<std::string>& studio,
              std::string_view expected);

// ---- the growth plan --------------------------------------------------------------

/// One experiment of a growth plan, a note in the map's bets/ folder.
struct Bet {
  std::string slug;
  std::string file;
  std::optional<std::string> title;
  std::optional<std::string> sector;
  std::optional<std::string> stage;
  std::optional<std::string> status;
  std::optional<std::string> curve;
  std::optional<double> probability;
  std::vector<std::string> review;
  std::optional<std::string> verdict;
};
struct SectorPlan {
  std::string sector;
  std::optional<std::string> standing;  // focus, active or parked
  std::optional<std::string> why;
  std::vector<std::string> live;
};
struct ReviewDue {
  std::string bet;
  std::string date;
  friend bool operator==(const ReviewDue&, const ReviewDue&) = default;
};
struct Plan {
  std::vector<std::string> todo;
  std::vector<SectorPlan> sectors;
  std::vector<Bet> bets;
  std::vector<ReviewDue> reviews_due;
  std::vector<Problem> problems;
};
/// A bet note checked and read; its problems appended.
Bet check_bet(std::string_view path, std::string_view slug, std::string_view note, std::vector<Problem>& problems);
/// The plan of the growth map `slug`; none without its map.md.
std::optional<Plan> growth_plan(const VaultFiles& files, std::string_view slug, std::string_view today);


// ---- what the outgoing review reads of a map ---------------------------------------

/// The growth map `slug` read from the vault's notes with the built-in
/// growth profile; none when it has no map.md.
std::optional<LoadedMap> load_map_growth(const VaultFiles& files, std::string_view slug);
/// The date of the asset's earliest log entry of kind sent, held, launched
/// or published dated on or before `day` (compared as texts).
std::optional<std::string> live_since(const Asset& asset, std::string_view day);
/// Whether nothing has passed between the party and the team yet: no log
/// entry of kind met, wrote, asked, called, posted or replied.
bool is_first_touch(const Party& party);

}  // namespace qm::revenue_map
