#pragma once
// The body of POST /media-folders: the folders the person chose.

#include <string>
#include <vector>

#include "codec/describe.hpp"
#include "codec/record_io.hpp"

namespace qm::media_folder_records {

struct SetMediaFoldersBody {
  std::vector<std::string> folders;
};

}  // namespace qm::media_folder_records

namespace qm::codec {

template <>
struct Describe<media_folder_records::SetMediaFoldersBody> {
  using R = media_folder_records::SetMediaFoldersBody;
  static constexpr std::string_view name = "SetMediaFoldersBody";
  static constexpr auto fields = std::make_tuple(field("folders", &R::folders));
};

}  // namespace qm::codec
