#pragma once
// Starting a program that outlives the call and is not waited for: a
// terminal window on a multiplexer session, the browser on a web page. It
// runs in a session of its own, its output on /dev/null, and is reaped by
// the system, never by this process.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace qm::detached_launch {

/// Starts `program` (a path, or a name looked up in PATH) with `args`; the
/// error when it cannot be found or started.
Status launch(std::string_view program, const std::vector<std::string>& args);

/// Opens a web address in the person's browser (xdg-open).
Status open_in_browser(std::string_view url);

}  // namespace qm::detached_launch
