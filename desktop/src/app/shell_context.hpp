#pragma once
// The constant description of the window shell: the application's identity,
// the one window declared in advance ("main") with its sizes, and what the
// pages may reach. Fixed when the program is built; nothing is read at run
// time. The pages reach the application only through the command bridge:
// the web view offers them no file access of its own and no other window
// operations.

#include <string_view>

namespace qm::shell_context {

struct Identity {
  std::string_view product_name;
  std::string_view package_name;
  std::string_view version;
};
inline constexpr Identity kIdentity{"Quillmere", "tallyhand-windows", "0.15.1"};

struct DeclaredWindow {
  std::string_view label;
  std::string_view page;
  int width, height;          // inner size at opening, logical pixels
  int min_width, min_height;  // smallest inner size
};
inline constexpr DeclaredWindow kMainWindow{"main", "index.html", 1080, 760, 720, 528};

}  // namespace qm::shell_context
