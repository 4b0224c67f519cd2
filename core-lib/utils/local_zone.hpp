#pragma once
// The name of the computer's own time zone, the zone that cuts days: TZ when
// it names a zone of the database, else the zone /etc/localtime links to,
// else "UTC".

#include <string>

namespace qm::local_zone {

std::string name();

}  // namespace qm::local_zone
