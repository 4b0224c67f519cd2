#pragma once
// One calendar month of the archive, day by day, from the registry index:
// counts per kind, breadcrumb sources, places, first and last trace, the
// hours string, the daytime gaps without photos or memos (the index keeps
// each day's summary: registry/month_days.hpp), and which breadcrumb kinds
// are not connected. Reads only.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "models/app_config.hpp"
#include "records/timeline_records.hpp"
#include "registry/read_only.hpp"

namespace qm::month_timeline {

/// The month ("YYYY-MM"); "not a month: {} (YYYY-MM)" otherwise.
Result<timeline_records::MonthTimeline> build_month_timeline(const registry::ReadOnlyIndex& index,
                                                             std::string_view month);

/// The kind of day entries a source gives ("git", "whatsapp", …); empty for
/// a source that gives none.
std::string_view breadcrumb_kind(const BreadcrumbSource& source);

/// The breadcrumb kinds the configuration has enabled, with "apple_health"
/// when the phone's health file exists; sorted, each once.
std::vector<std::string> breadcrumb_kinds_in_use(const AppConfig& config, bool phone_health_present);

/// Of "apple_health", "transactions", "whatsapp", "telegram" and "git", in
/// that order, the kinds not in use.
std::vector<std::string> kinds_not_connected(const AppConfig& config, bool phone_health_present);

}  // namespace qm::month_timeline
