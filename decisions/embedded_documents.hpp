#pragma once
// Documents built into both programs with the decision rules: the text
// catalogs under data/messages. They are files under decisions/data in the
// repository, turned into a generated source at build time; a name is the
// file's path below decisions/ ("data/messages/en/app.json").

#include <optional>
#include <string_view>
#include <vector>

namespace qm::embedded_documents {

/// The bytes of an embedded document; none for an unknown name.
std::optional<std::string_view> find(std::string_view name);

/// Every embedded name, in the order the build listed them.
std::vector<std::string_view> names();

}  // namespace qm::embedded_documents
