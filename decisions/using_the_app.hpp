#pragma once
// The reference an agent session started outside the app reads in the vault
// ("references/using-the-app.md" of the product's skill): how to find the
// app's command line, see whether it runs, take the person through first run
// and consent, and hand the work to the app instead of doing it itself.

#include <string>

#include "decisions/product_editions.hpp"

namespace qm::using_the_app {

/// The Markdown text for one edition.
std::string using_the_app_text(product_editions::Edition edition);
/// The edition's download page on this project's site.
std::string download_page(product_editions::Edition edition);

}  // namespace qm::using_the_app
