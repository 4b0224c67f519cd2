#pragma once
// The made-up demo household: a vault of invented data the person can look
// around in. Nothing the app would send on its behalf (an answer, a file, a
// card sent back or dismissed) leaves it; the commands that would refuse
// here, before they read or write anything.

#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace qm::demo_household {

/// Fails with "{command}: this is the made-up household, so nothing is
/// sent" when `vault`, the vault in use, is the made-up household.
Status refuse_in_demo(const std::filesystem::path& vault, std::string_view command);

}  // namespace qm::demo_household
