#include "daemon/daemon_wiring.hpp"

namespace qm::daemon_wiring {

entity_generation_records::EntityGenerationComplete entity_generation_complete(const EntityCounts& counts) {
  return {.events_created = counts.events_created,
          .groups_created = counts.groups_created,
          .people_created = counts.people_created,
          .people_updated = counts.people_updated,
          .places_created = counts.places_created};
}

const OptionalServices& services() {
  // A subsystem that becomes part of the build is called directly by its
  // callers and its member leaves the list; until then it stays empty.
  static const OptionalServices none;
  return none;
}

// Agent sessions run in tmux on this platform.
std::string session_host_name() {
  return "tmux";
}

}  // namespace qm::daemon_wiring
