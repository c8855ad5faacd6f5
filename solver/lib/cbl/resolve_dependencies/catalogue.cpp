/*
 * Decodes and writes a catalogue entry's installation dependency, taking a JSON value that is not
 * an object as an empty dependency instead of an error. A derived type carries the field table, so
 * the codec can hand the members to the JSON layer without naming the type it is itself the codec
 * for. The two read paths, one from a parsed value and one from a container, keep the same rule.
 */
#include "lib/cbl/resolve_dependencies/catalogue.hpp"

namespace solver::cbl::resolve_dependencies::catalogue {
namespace {

// The dependency's own members, read through this table under the codec.
struct InstallationDependencyMembers : InstallationDependency {};
OSTREL_JSON_FIELDS(InstallationDependencyMembers,
                   field("DependencyRequirement", &InstallationDependency::DependencyRequirement,
                         omitEmpty))

}  // namespace
}  // namespace solver::cbl::resolve_dependencies::catalogue

using CatalogueDependency = solver::cbl::resolve_dependencies::catalogue::InstallationDependency;
using CatalogueDependencyMembers =
    solver::cbl::resolve_dependencies::catalogue::InstallationDependencyMembers;

common::Status common::json::Codec<CatalogueDependency>::read(const rapidjson::Value& value,
                                                              CatalogueDependency& out) {
  if (!value.IsObject()) {
    out = CatalogueDependency{};
    return common::okStatus();
  }
  CatalogueDependencyMembers members;
  // The contents are moved in and back out, not copied. The move back also runs when decoding
  // fails, so out then holds whatever the decode left.
  static_cast<CatalogueDependency&>(members) = std::move(out);
  common::Status status = common::json::decodeValue(value, members);
  out = std::move(static_cast<CatalogueDependency&>(members));
  return status;
}

bool common::json::Codec<CatalogueDependency>::open(common::json::Container& container,
                                                    CatalogueDependency& out) {
  if (!container.isObject()) {
    out = CatalogueDependency{};
    // Resetting out is not enough on this path: the value must still be passed over before the
    // container can go on.
    return container.skip();
  }
  return container.readFields<CatalogueDependencyMembers>(out);
}

void common::json::Codec<CatalogueDependency>::write(common::json::Writer& writer,
                                                     const CatalogueDependency& value) {
  CatalogueDependencyMembers members;
  static_cast<CatalogueDependency&>(members) = value;
  writer.write(members);
}
