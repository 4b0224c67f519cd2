#include "records/breadcrumb_records.hpp"

#include <variant>

#include "codec/codec.hpp"

namespace qm::codec {

bool AsAnsweredSources::read(ValueSource& s, std::vector<BreadcrumbSource>& out) {
  return read_value(s, out);
}

void AsAnsweredSources::write(ValueSink& w, const std::vector<BreadcrumbSource>& sources) {
  w.begin_array();
  for (const BreadcrumbSource& source : sources) {
    if (!std::holds_alternative<BreadcrumbSlackApi>(source.source_type)) {
      write_value(w, source);
      continue;
    }
    // Through a value tree (its keys print sorted, as these answers want),
    // with the token taken out.
    nlohmann::json tree = to_value(source);
    tree["source_type"].erase("token");
    w.any(tree);
  }
  w.end_array();
}

}  // namespace qm::codec
