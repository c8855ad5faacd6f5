// Synthetic bundle catalogues, inventories and solve requests for benchmarks. Deterministic for a
// given seed; inventory items answer to the catalogue's device classes and targets, so look-ups
// hit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "lib/payload/inventory.hpp"
#include "lib/payload/packages_info.hpp"

namespace solver::bench {

struct CatalogueShape {
  size_t entries = 2000;
  size_t devicesPerEntry = 2;
  size_t filesPerEntry = 2;
  uint32_t seed = 1;
};

payload::PackagesInfo GenerateCatalogue(const CatalogueShape& shape);

// `items` firmware items (and a tenth as many software items) spread over the catalogue's targets.
payload::Inventory GenerateInventory(size_t items, const payload::PackagesInfo& catalogue,
                                     uint32_t seed = 1);

// A pkg_details.json of about `targetBytes` bytes, indented by two spaces as the catalogue service
// writes it.
std::string GeneratePkgDetailsJson(size_t targetBytes, uint32_t seed = 1);

// A compact solve request carrying the catalogue inline.
std::string GenerateSolveRequestJson(const payload::PackagesInfo& catalogue,
                                     const payload::Inventory& inventory);

}  // namespace solver::bench
