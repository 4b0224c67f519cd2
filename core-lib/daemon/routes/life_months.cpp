#include "daemon/routes/life_months.hpp"

#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "records/life_records.hpp"
#include "services/home_narrative.hpp"
#include "services/life_months.hpp"

namespace qm::routes_life_months {
using http::Request;
using http::Response;

namespace {

template <class T>
Response answer(const T& record) {
  return Response::json(codec::to_json(record));
}

Response entry_or_not_found(const std::optional<life_records::LifeEntryView>& entry) {
  if (!entry) return Response::empty(404);
  return answer(*entry);
}

}  // namespace

Response months_route(routes::RouteContext&, const Request&) {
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
  if (!saved) return Response::text(saved.error().display(), 400);
  return answer(*saved);
}

Response years_route(routes::RouteContext&, const Request&) {
  return answer(life_records::LifeYearsAnswer{life_months::list_years(life_months::years_dir(), life_months::months_dir())});
}

Response year_route(routes::RouteContext&, const Request& request) {
  return entry_or_not_found(life_months::read_year_entry(life_months::years_dir(), request.capture("year")));
}

Response narrative_route(routes::RouteContext&, const Request&) { return answer(home_narrative::load()); }

}  // namespace qm::routes_life_months
