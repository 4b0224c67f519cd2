#pragma once
// The pages built into the program (desktop/assets and the bundled page
// libraries), served from qm://app/. A name is the file's path below that
// folder ("index.html", "app.js"). The build stores each file compressed
// with brotli; they are read back here.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm::page_assets {

/// A page file as the build stored it: its compressed bytes and its size.
struct PackedAsset {
  std::string_view name;
  std::string_view packed;
  std::size_t size;
};

/// Every page file, in the order the build listed them (generated).
std::span<const PackedAsset> packed_assets();

/// The bytes of a page file; none for an unknown name (or stored bytes that
/// do not decompress to the size the build recorded).
std::optional<std::string> read(std::string_view name);

/// Every page file's name, in the order the build listed them.
std::vector<std::string_view> names();

}  // namespace qm::page_assets
