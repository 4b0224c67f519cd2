#pragma once
// Text captured from a terminal pane, read as plain text: cursor moves that
// change the line become line feeds, forward moves spaces, and every other
// control sequence is dropped.

#include <string>
#include <string_view>

namespace qm::pane_text {

/// The captured text without its escape sequences.
std::string strip_ansi(std::string_view captured);

}  // namespace qm::pane_text
