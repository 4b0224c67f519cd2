#pragma once
// Terminal screens as plain text: what an agent's pane shows once the
// terminal's escape sequences are taken out. Shared by every reader of a
// captured pane.

#include <string>
#include <string_view>

namespace qm::session_screen_text {

/// The text with its escape sequences removed. Cursor moves that start a new
/// line (CSI A, B, E, F, H, d, f) become a line feed, a forward move (CSI nC)
/// becomes n spaces (at most 200), a column move (CSI G) one space; other
/// control sequences, operating-system commands (ESC ] ... BEL or ESC \) and
/// two-character escapes are dropped. Never fails.
std::string strip_ansi(std::string_view text);

}  // namespace qm::session_screen_text
