/*
 * Builds relative folder paths purely from the fields of source records.
 */
#include "models/config_sources.hpp"

namespace qm::config_sources {

std::filesystem::path cloud_source_dir(const CloudSource& source) {
  return std::filesystem::path(source.identity_id) / "cloud" / source.provider;
}

// Identity "a", device "cam" and partition "p1" give a/devices/cam/p1.
std::filesystem::path partition_dir(const DeviceSource& device, const Partition& partition) {
  return std::filesystem::path(device.identity_id) / "devices" / device.device_name /
         partition.name;
}

}  // namespace qm::config_sources
