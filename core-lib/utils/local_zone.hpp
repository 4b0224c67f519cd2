#pragma once
// The name of the computer's own time zone, the zone that cuts days: TZ when
// it names a zone of the database, else the zone /etc/localtime links to,
// else "UTC"; and the local time now as text.

#include <string>

namespace qm::local_zone {

std::string name();

/// The local time now written with a strftime format ("%Y-%m-%d").
std::string now_text(const char* format);

/// Today's local date, "YYYY-MM-DD".
std::string today_text();

}  // namespace qm::local_zone
