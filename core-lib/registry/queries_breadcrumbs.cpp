// Breadcrumbs (imported history lines) of a date range as timeline items.
#include "registry/queries.hpp"
#include "registry/read.hpp"

namespace qm::registry {

// Reads the breadcrumb rows of a date span in one statement, newest first, and turns each into a
// timeline item. The lambda reads columns by position, so its indexes must follow the order of the
// SELECT list. The options passed along ask for a bad row to be skipped and for a failing step to
// end the list.
Result<std::vector<TimelineItem>> breadcrumbs_in_range(const RegistryIndex& index,
                                                       const std::optional<std::string>& start_date,
                                                       const std::optional<std::string>& end_date) {
  std::vector<std::string> conditions{"item_type = 'breadcrumb'"};
  add_date_bounds(conditions, start_date, end_date);
  std::string sql = fmt::format(
      "SELECT file_path, captured_at as captured_at_epoch, time_client, time_project, time_hours, time_text, "
      "time_log_name FROM registry_items WHERE {} ORDER BY captured_at DESC",
      fmt::join(conditions, " AND "));
  return select_rows<TimelineItem>(
      index, sql, {BadRow::Skip, StepFailure::EndList, "Failed to parse breadcrumb row: {}"},
      [](RowReader& r) {
        std::string path = r.required(0);
        auto captured = r.real(1);
        auto client = r.text(2), project = r.text(3);
        auto hours = r.real(4);
        auto text = r.text(5);
        TimelineItem it =
            log_line_item("breadcrumb", "breadcrumb", std::move(path), captured, r.text(6));
        it.transcription = std::move(text);
        it.title = client.value_or("Breadcrumb");
        // Zero or negative hours are left out, unlike an absent client, which gets a fallback
        // title. Project "Garden" with 1.5 hours gives "Garden / 1.5h"; with neither, the
        // description stays unset.
        std::vector<std::string> parts;
        if (project && !project->empty()) parts.push_back(*project);
        if (hours && *hours > 0) parts.push_back(fmt::format("{:.1f}h", *hours));
        if (!parts.empty()) it.description = fmt::format("{}", fmt::join(parts, " / "));
        return it;
      });
}

}  // namespace qm::registry
