/*
 * Finds a built-in page file by its exact name and unpacks it with brotli on each read, keeping no
 * unpacked copy.
 */
#include "media_scheme/page_assets.hpp"

#include <brotli/decode.h>

#include <cstdint>

namespace qm::page_assets {

std::optional<std::string> read(std::string_view name) {
  for (const auto& asset : packed_assets()) {
    if (asset.name != name) continue;
    std::string out(asset.size, '\0');
    // Goes in as the room in out and comes back as the bytes written, so a stored file that
    // unpacks short is refused too.
    std::size_t size = out.size();
    const auto result = BrotliDecoderDecompress(asset.packed.size(),
                                                reinterpret_cast<const std::uint8_t*>(asset.packed.data()), &size,
                                                reinterpret_cast<std::uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.size) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

std::vector<std::string_view> names() {
  std::vector<std::string_view> out;
  for (const auto& asset : packed_assets()) out.push_back(asset.name);
  return out;
}

}  // namespace qm::page_assets
