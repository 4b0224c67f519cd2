/*
 * Gives breadcrumb sources their answer form, in which the Slack token is missing, and reads them
 * with the ordinary value reader. The list form and the single form both write through
 * write_answered, so the token is dropped in one place.
 */
#include "records/breadcrumb_records.hpp"

#include <variant>

#include "codec/codec.hpp"

namespace qm::codec {

bool AsAnsweredSources::read(ValueSource& s, std::vector<BreadcrumbSource>& out) {
  return read_value(s, out);
}

namespace {

void write_answered(ValueSink& w, const BreadcrumbSource& source) {
  if (!std::holds_alternative<BreadcrumbSlackApi>(source.source_type)) {
    write_value(w, source);
    return;
  }
  // Through a value tree (its keys print sorted, as these answers want),
  // with the token taken out.
  nlohmann::json tree = to_value(source);
  // Has to come before w.any. Erasing a key that is absent does nothing, so this name must match
  // the key to_value writes.
  tree["source_type"].erase("token");
  w.any(tree);
}

}  // namespace

void AsAnsweredSources::write(ValueSink& w, const std::vector<BreadcrumbSource>& sources) {
  w.begin_array();
  for (const BreadcrumbSource& source : sources)
    write_answered(w, source);
  w.end_array();
}

bool AsAnsweredSource::read(ValueSource& s, std::vector<BreadcrumbSource>& out) {
  // Drops whatever out held before; a failed read still leaves one source in it.
  out.assign(1, BreadcrumbSource{});
  return read_value(s, out.front());
}

void AsAnsweredSource::write(ValueSink& w, const std::vector<BreadcrumbSource>& source) {
  // No source becomes null, and anything after the first element is not written.
  if (source.empty()) return w.null();
  write_answered(w, source.front());
}

}  // namespace qm::codec
