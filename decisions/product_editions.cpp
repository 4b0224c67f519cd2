/*
 * Keeps one constant table of editions and gives access to it: editions() spans the whole table,
 * row() picks a single entry by its enumerator's value.
 */
#include "decisions/product_editions.hpp"

namespace qm::product_editions {
namespace {

// Rows must stay in enumerator order, because row() indexes without searching: Tendwell has the
// value 3 and so takes the fourth row.
constexpr EditionRow kEditions[] = {
    {Edition::Quillmere, "Quillmere", "quillmere", "quillmered.exe", "Quillmere"},
    {Edition::Scribewell, "Scribewell", "scribewell", "scribewelld.exe", "Scribewell"},
    {Edition::Tallyhand, "Tallyhand", "tallyhandai", "tallyhandd.exe", "Tallyhand"},
    {Edition::Tendwell, "Tendwell", "tendwell", "tendwelld.exe", "AI"},
    {Edition::Coinwise, "Coinwise", "coinwise", "coinwised.exe", "Coinwise"},
    {Edition::Leadloom, "Leadloom", "leadloom", "leadloomd.exe", "Leadloom"},
    {Edition::Salesmith, "The Salesmith", "salesmith", "salesmithd.exe", "The Salesmith"},
};

}  // namespace

std::span<const EditionRow> editions() { return kEditions; }

const EditionRow& row(Edition edition) { return kEditions[static_cast<std::size_t>(edition)]; }

}  // namespace qm::product_editions
