/*
 * Serves the written month and year entries, saves a month's text, proposes eras and loads the
 * home narrative. The entry routes pass the folders and the captured path part to life_months,
 * which decides whether an entry exists, and turn its result into JSON or a status. Only the era
 * route needs the daemon's index; it reports its failures inside a JSON object instead of by
 * status.
 */
#include "daemon/routes/life_months.hpp"

#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "records/life_records.hpp"
#include "registry/slot.hpp"
#include "services/life/era_detection.hpp"
#include "services/life/home_narrative.hpp"
#include "utils/blocking.hpp"
#include "utils/config_service.hpp"
#include "services/life/life_months.hpp"

namespace qm::routes_life_months {
using http::Request;
using http::Response;

namespace {

template <class T>
Response answer(const T& record) {
  return Response::json(codec::to_json(record));
}

// The month and year routes share this, so an invalid key and an unreadable note look alike to the
// caller.
Response entry_or_not_found(const std::optional<life_records::LifeEntryView>& entry) {
  if (!entry) return Response::empty(404);
  return answer(*entry);
}

}  // namespace

Response months_route(routes::RouteContext&, const Request&) {
  // Resolved once, so the folder named in the answer is the one that was listed. The path is
  // converted lossily, so a name that is not valid Unicode may not lead back to the folder.
  const auto months = life_months::months_dir();
  return answer(life_records::LifeMonthsAnswer{life_months::list_month_entries(months),
                                               unicode::path_to_utf8_lossy(months)});
}

Response month_route(routes::RouteContext&, const Request& request) {
  return entry_or_not_found(life_months::read_month_entry(life_months::months_dir(), request.capture("period")));
}

Response save_month_route(routes::RouteContext&, const Request& request) {
  auto body = http::json_body<life_records::MonthEdit>(request);
  if (!body) return Response::from(body.error());
  auto saved = life_months::save_month_entry(life_months::months_dir(), request.capture("period"), body->body);
  // Every failure to save is a 400, whether the period or the writing was at fault; the text tells
  // them apart.
  if (!saved) return Response::text(saved.error().display(), 400);
  return answer(*saved);
}

Response years_route(routes::RouteContext&, const Request&) {
  return answer(life_records::LifeYearsAnswer{life_months::list_years(life_months::years_dir(), life_months::months_dir())});
}

Response year_route(routes::RouteContext&, const Request& request) {
  return entry_or_not_found(life_months::read_year_entry(life_months::years_dir(), request.capture("year")));
}

Response era_candidates_route(routes::RouteContext& context, const Request&) {
  auto failed = [](const std::string& error) {
    return Response::json(codec::write_json_document(nlohmann::ordered_json{{"error", error}, {"ok", false}},
                                                     codec::JsonStyle::Compact));
  };
  // A quick check that spares the blocking pool a task when no index is open. It holds nothing
  // open, which is why the reader below tests the pointer again.
  const bool open = context.state->registry->with_index([](const RegistryIndex* index) { return index != nullptr; });
  if (!open) return failed("Index not initialized");
  auto identity = config_service::active_identity_id();
  // An empty identity is turned into none, so detection does not look for an identity whose id is
  // "".
  if (identity && identity->empty()) identity.reset();
  // In one read transaction on the daemon's connection.
  auto eras = blocking::await_blocking_task([&]() -> Result<std::vector<era_detection::EraCandidate>> {
    // The index pointer is meant for use inside this callback only. Detection finishes here and
    // hands out candidates, never the index.
    return context.state->registry->with_reader(
        [&](const registry::ReadOnlyIndex* index) -> Result<std::vector<era_detection::EraCandidate>> {
          if (index == nullptr) return fail("Index not initialized");
          return era_detection::detect(*index, identity);
        });
  });
  if (!eras) return failed(eras.error().display());
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  // The braces become a JSON object because each element is a pair that starts with a string. Keys
  // are added in byte order, and the ordered type keeps them so.
  for (const auto& era : *eras)
    list.push_back({{"date_end", era.date_end},
                    {"date_start", era.date_start},
                    {"name", era.name},
                    {"photo_count", era.photo_count},
                    {"slug", era.slug},
                    {"top_people", era.top_people},
                    {"top_places", era.top_places}});
  return Response::json(
      codec::write_json_document(nlohmann::ordered_json{{"eras", std::move(list)}, {"ok", true}}, codec::JsonStyle::Compact));
}

Response narrative_route(routes::RouteContext&, const Request&) { return answer(home_narrative::load()); }

}  // namespace qm::routes_life_months
