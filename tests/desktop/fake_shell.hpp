#pragma once
// The window shell as the commands' tests see it: it counts what it was asked.

#include <filesystem>
#include <string>

#include "base/error.hpp"
#include "commands/command_handler.hpp"

namespace qm::test {

struct FakeShell : command_handler::ShellPort {
  int quits = 0;
  int hides = 0;
  void quit() override { ++quits; }
  void hide_main_window() override { ++hides; }
  Status reveal_folder(const std::filesystem::path&) override {
    return fail(std::string("no file manager here"));
  }
  void follow_progress() override {}
};

}  // namespace qm::test
