/*
 * Passes run_command and std::cerr to process_entry::run, whose result becomes the exit code.
 */
#include <iostream>

#include "cli/cli.hpp"
#include "cli/process_entry.hpp"

int main(int argc, char** argv) {
  return qm::process_entry::run(argc, argv, qm::cli::run_command, std::cerr);
}
