// Component filters over a base bundle's metadata.json: the values a bundle offers per filter
// type, the check of requested values against them, and the selection of component files.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"

namespace pendrall::filters {

// "criticality", "category", "osfilters", "server" or "enclosure".
using FilterType = std::string;

inline const FilterType kCriticality = "criticality";
inline const FilterType kCategory = "category";
inline const FilterType kOSFilters = "osfilters";
inline const FilterType kServer = "server";
inline const FilterType kEnclosure = "enclosure";

// An empty list means no filter of that kind.
struct FilterOptions {
  std::string BaseLocation{};
  std::vector<std::string> HotfixLocations{};  // carried for the callers, never read here
  std::vector<std::string> Criticality{};
  std::vector<std::string> Category{};
  std::vector<std::string> OS{};      // short names
  std::vector<std::string> Server{};  // short names
  std::vector<std::string> Generations{};
  std::vector<std::string> Enclosure{};
  std::vector<std::string> Components{};  // explicit file names
};

struct ComponentMeta {
  std::string ProductID;
  std::string VersionID;
  std::string Description;
  std::string Version;
  std::string Criticality;
  std::string Category;
  std::vector<std::string> OSNames;
  std::vector<std::string> ServerModels;
  std::vector<std::string> ROMFamilies;
};

struct FiltersResult {
  std::vector<std::string> Criticality;
  std::vector<std::string> Category;
  std::vector<std::string> OS;
  std::optional<std::vector<std::string>> Server;     // written as null when absent
  std::optional<std::vector<std::string>> Enclosure;  // written as null when absent
};
OSTREL_JSON_FIELDS(FiltersResult, field("criticality", &FiltersResult::Criticality, omitEmpty),
                   field("category", &FiltersResult::Category, omitEmpty),
                   field("osfilters", &FiltersResult::OS, omitEmpty),
                   field("server", &FiltersResult::Server),
                   field("enclosure", &FiltersResult::Enclosure))

struct ApplyFiltersResult {
  std::vector<std::string> Components;
};
OSTREL_JSON_FIELDS(ApplyFiltersResult, field("components", &ApplyFiltersResult::Components))

// The values offered for the requested types; an empty type list reads nothing.
common::Result<FiltersResult> GetFilters(const std::string& baseLocation,
                                         const std::vector<FilterType>& types,
                                         const std::vector<std::string>& hotfixLocations);

// `supported` is absent only after a reading failure; a refused value leaves it set beside the
// exit-code error 28, so callers can show what the bundle offers.
struct Validation {
  std::optional<FiltersResult> supported;
  common::Status status;
};
Validation ValidateFilterValues(const FilterOptions& options);

common::Result<ApplyFiltersResult> ApplyFilters(const FilterOptions& options);

// Component file name -> its metadata; a name listed twice keeps the entry read last.
common::Result<std::map<std::string, ComponentMeta>> ParseMetadataJSON(const std::string& path);

}  // namespace pendrall::filters
