// The component package records' codecs, instantiated once for every deliverable.
#include "common/component_package_records.hpp"

OSTREL_JSON_INSTANTIATE(common::componentpackages::ComponentPackage)
OSTREL_JSON_INSTANTIATE(common::componentpackages::ComponentPackagePage)
OSTREL_JSON_INSTANTIATE(common::componentpackages::StoredComponentPackages)
