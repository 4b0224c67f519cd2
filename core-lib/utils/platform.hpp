#pragma once
// The platform whose folder layout and conventions apply.

#include <filesystem>
#include <string>
#include <string_view>

namespace qm {

enum class Platform { Windows, MacOs, Linux };

#if defined(_WIN32)
inline constexpr Platform kCurrentPlatform = Platform::Windows;
#elif defined(__APPLE__)
inline constexpr Platform kCurrentPlatform = Platform::MacOs;
#else
inline constexpr Platform kCurrentPlatform = Platform::Linux;
#endif

namespace platform {

/// An XDG base folder: $variable when it is an absolute path (the XDG rules
/// ignore relative values), else empty.
std::filesystem::path xdg_base(const char* variable);

/// An app's folder under an XDG base: (base, or home / fallback when base is
/// empty) / the app folder name.
std::filesystem::path xdg_app_dir(const std::filesystem::path& base,
                                  const std::filesystem::path& home, std::string_view fallback,
                                  std::string_view app_name);

/// The folder name an app uses under the XDG base folders: its name in ASCII
/// lower case ("Quillmere" lives in ~/.cache/quillmere).
std::string xdg_app_folder(std::string_view app_name);

}  // namespace platform
}  // namespace qm
