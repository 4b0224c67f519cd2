/*
 * Answers for the People map: writes its notes, draws it as SVG, describes one person and records
 * what the user says about someone. The view and person routes read the map files once into a
 * path-to-text map and derive everything about the map from that one reading, so a drawing and its
 * screen data agree. Refusals after the query or body has parsed go out as JSON through the same
 * writer as successes. Nothing is kept between requests, so notes written by a sync are picked up
 * by the next read.
 */
#include "daemon/routes/life_map.hpp"

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "codec/codec.hpp"
#include "decisions/i18n.hpp"
#include "map_drawing/map_figure.hpp"
#include "decisions/map_wording.hpp"
#include "decisions/people_map.hpp"
#include "decisions/revenue_map.hpp"
#include "decisions/revenue_map_json.hpp"
#include "records/life_records.hpp"
#include "services/life/life_map.hpp"
#include "utils/config_service.hpp"
#include "utils/local_zone.hpp"

namespace qm::routes_life_map {
using http::Request;
using http::Response;
using nlohmann::ordered_json;

namespace {

auto logger() {
  static auto log = qm::log::get("life_map");
  return log;
}

constexpr std::int64_t kLookBackDays = 14;

// The answers' keys are written in byte order of their names: callers add
// them in that order.
Response answer(const ordered_json& value) {
  return Response::json(codec::write_json_document(value, codec::JsonStyle::Compact));
}

// The failure is told only by "ok" being false, so a caller must look there and not at the status.
Response failed(std::string_view error) {
  return answer(ordered_json{{"error", error}, {"ok", false}});
}

// Empty when no map can be loaded from the files. The view route then reports zero people, while
// the person route refuses.
std::optional<revenue_map::MapScreen> screen_of(const std::map<std::string, std::string>& files) {
  return revenue_map::load_map(revenue_map::life_profile(), files, people_map::kMapName,
                               local_zone::today_text(), kLookBackDays);
}

// The first match wins, and a key without a label comes back unchanged, so the reader sees the raw
// key instead of a blank.
std::string label_in(const map_wording::LabelMap& labels, const std::string& key) {
  for (const auto& [k, label] : labels)
    if (k == key) return std::string(label);
  return key;
}

// Sends keys, not finished words: "close" goes out with the label key "people_who_close". The
// order of the list is the order in the answer.
ordered_json who_choices() {
  ordered_json choices = ordered_json::array();
  for (const char* key : {"close", "friend", "colleague", "neighbour", "acquaintance"})
    choices.push_back(ordered_json{{"key", key}, {"label_key", std::string("people_who_") + key}});
  return choices;
}

}  // namespace

Response sync_route(routes::RouteContext&, const Request&) {
  auto written = life_map::write_map_notes(config_service::load_config_or_defaults());
  // The log gets the full display of the error and the caller only its message. Neither answer of
  // this route has an "ok" key, so success is told by "written".
  if (!written) {
    logger()->warn("life map sync: {}", written.error().display());
    return answer(ordered_json{{"error", written.error().message()}});
  }
  return answer(ordered_json{{"written", *written}});
}

Response view_route(routes::RouteContext&, const Request& request) {
  auto query = http::query_params<life_records::LifeMapViewQuery>(request);
  if (!query) return Response::from(query.error());
  const AppConfig config = config_service::load_config_or_defaults();
  const auto files = life_map::read_map_files(app_config::notes_dir(config));
  const auto wording = map_wording::map_wording(product_editions::Edition::Quillmere);
  // Drawing needs the words, so their absence ends the request here; the person route can do
  // without them.
  if (!wording) return failed("no map words");
  // A missing view means "map". Any other name is refused before drawing, so view=tree answers
  // "tree is not a view of the life map".
  const std::string view = query->view.value_or("map");
  if (view != "map" && view != "network" && view != "lifelines")
    return failed(fmt::format("{} is not a view of the life map", view));
  const auto locale = i18n::locale_or_english(query->locale.value_or(""));
  map_figure::FigureOptions options;
  if (query->focus) options.focus_party = *query->focus;
  const auto svg = map_figure::draw_map(view, files, people_map::kMapName, local_zone::today_text(),
                                        *wording, locale, options);
  const auto screen = screen_of(files);
  // Stays JSON null when the screen was not asked for, could not be built or did not survive the
  // conversion below. None of these makes the answer a failure.
  ordered_json screen_value = nullptr;
  if (screen && query->screen == true) {
    // As a value: every object's keys in byte order, as the map tool writes it.
    if (auto doc = codec::parse_json_document(codec::write_json_value(codec::to_value(*screen))))
      screen_value = std::move(*doc);
  }
  // An undrawn map is a null "svg" with "ok" still true, so callers must test "svg" itself.
  return answer(ordered_json{{"ok", true},
                             {"people", screen ? screen->summary.parties.size() : 0},
                             {"screen", std::move(screen_value)},
                             {"svg", svg ? ordered_json(*svg) : ordered_json(nullptr)}});
}

Response person_route(routes::RouteContext&, const Request& request) {
  auto query = http::query_params<life_records::LifeMapPersonQuery>(request);
  if (!query) return Response::from(query.error());
  const AppConfig config = config_service::load_config_or_defaults();
  const auto notes = app_config::notes_dir(config);
  const auto files = life_map::read_map_files(notes);
  const auto screen = screen_of(files);
  if (!screen) return failed("the life map is not built yet");
  const auto& parties = screen->summary.parties;
  // The slug must match exactly. The iterator points into screen, which therefore has to live
  // until the answer is built.
  auto party = std::find_if(parties.begin(), parties.end(),
                            [&](const revenue_map::PlacedParty& p) { return p.slug == query->slug; });
  if (party == parties.end()) return failed(fmt::format("{} is not on the map", query->slug));
  const auto wording = map_wording::map_wording(product_editions::Edition::Quillmere);
  ordered_json log = ordered_json::array();
  // A person on the map without a note of their own gets an empty log, not an error.
  if (auto note = files.find(people_map::party_path(query->slug)); note != files.end()) {
    std::string_view text = note->second;
    // Walks the note line by line without copying it; lines that split_source does not accept are
    // skipped. For "a\nb" the newline is at 1, so "a" is read and two characters are dropped,
    // leaving "b". A closing newline leaves nothing and ends the loop.
    while (!text.empty()) {
      const auto end = text.find('\n');
      if (auto line = revenue_map::split_source(text.substr(0, end)))
        log.push_back(ordered_json{{"date", line->date}, {"event", line->event}, {"what", line->what}});
      // The last line has no newline. Without this break npos + 1 would wrap to 0, nothing would
      // be removed and the loop would never end.
      if (end == std::string_view::npos) break;
      text.remove_prefix(end + 1);
    }
  }
  ordered_json months = ordered_json::array();
  const auto people = life_map::people_and_me(notes, app_config::registry_dir(config));
  // Months come from the people list, not from the map files, so someone missing from that list
  // has an empty array here.
  for (const auto& p : people.listed) {
    if (p.slug != query->slug) continue;
    for (const auto& m : p.months) months.push_back(m);
    break;
  }
  // Without wording the kind and sector fall back to their raw keys, and the ring name is sent as
  // the placement gives it.
  return answer(ordered_json{
      {"kind", wording ? label_in(wording->kind_singular_labels, party->kind) : party->kind},
      {"log", std::move(log)},
      {"months", std::move(months)},
      {"name", party->name},
      {"ok", true},
      {"ring", party->placement.ring_name},
      {"sector", wording ? label_in(wording->sector_labels, party->sector) : party->sector},
      {"slug", party->slug},
      {"who", who_choices()}});
}

Response say_route(routes::RouteContext&, const Request& request) {
  auto body = http::json_body<life_records::SayBody>(request);
  if (!body) return Response::from(body.error());
  if (auto said = life_map::say(config_service::load_config_or_defaults(), *body); !said)
    return failed(said.error().message());
  return answer(ordered_json{{"ok", true}});
}

}  // namespace qm::routes_life_map
