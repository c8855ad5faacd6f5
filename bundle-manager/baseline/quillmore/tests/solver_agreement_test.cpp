// The metadata generator and the solver read one bundle: for the same catalogue entry both must
// give the same requirement and device identifiers, or the solver never matches what was generated.
#include <gtest/gtest.h>

#include "identifiers.hpp"
#include "lib/core/pkgdetails/install_dependency.hpp"
#include "lib/core/pkgdetails/xml_element.hpp"
#include "master_dependency.hpp"

namespace {

// The product fields describe what is required; componentType is the kind of component that has
// the requirement.
struct Entry {
  std::string productType;
  std::string productId;
  std::string componentType;
};

TEST(SolverAgreement, SameIdentifiersForTheSameEntry) {
  // The ids mix upper and lower case, so both sides must treat case alike. In the last entry the
  // product type is only the general "firmware", and the component type carries the detail.
  const Entry entries[] = {
      {"firmware:morva", "morva4", "firmware:morva"},
      {"firmware:morva", "MORVA5", "firmware:morva"},
      {"firmware:morva", "Morva6", "firmware:morva"},
      {"firmware:morva", "morva7", "firmware:morva"},
      {"firmware:morva", "MORVA8", "firmware:morva"},
      {"firmware:morva", "MORVA9", "firmware:morva"},
      {"firmware:sd:ie", "IE-Kyr10", "firmware:sd:ie"},
      {"firmware:sd:ie", "IE-Kyr11", "firmware:sd:ie"},
      {"firmware", "x", "firmware:sd:nvme"},
  };
  for (const Entry& entry : entries) {
    quillmore::MasterDependencyPrerequisite prerequisite;
    prerequisite.ProductType = entry.productType;
    prerequisite.ProductID = entry.productId;
    // Builds the solver's input from the same two fields as the generator's, so a difference in
    // the results can only come from the two implementations. The values are not escaped and must
    // stay free of quotes and markup.
    const std::string xml = "<prerequisite><product id=\"" + entry.productId + "\" type=\"" +
                            entry.productType + "\"/></prerequisite>";
    auto parsed = solver::pkgdetails::ParseXmlElement(xml);
    // Has to stop the test, because the parsed element is dereferenced right after.
    ASSERT_TRUE(parsed.ok());
    const auto generated = quillmore::buildRequirementGUIDs(entry.componentType, prerequisite);
    const auto solved = solver::pkgdetails::requirementGUID(entry.componentType, *parsed);
    EXPECT_EQ(generated, solved) << entry.productType << " " << entry.productId;
    // The generator takes the product type as text, while the solver reads it from the product
    // element; both must arrive at the same device identifier.
    EXPECT_EQ(quillmore::buildDeviceGUID(entry.productType, entry.componentType),
              solver::pkgdetails::deviceGUID(parsed->Child("product"), entry.componentType))
        << entry.productType << " " << entry.componentType;
  }
  // Generations 7 and 8 have their identifiers on both sides, not only in the solver.
  quillmore::MasterDependencyPrerequisite morva8;
  // Two empty results would also compare equal in the loop above, so this asks for an actual count
  // from the generator.
  morva8.ProductType = "firmware:morva";
  morva8.ProductID = "MORVA8";
  EXPECT_EQ(quillmore::buildRequirementGUIDs("firmware:morva", morva8).size(), 6u);
}

TEST(SolverAgreement, BothEnclosureSpellingsAreStorage) {
  for (const char* kind : {"firmware:sd:diskenclosure", "firmware:sd:disk_enclosure"}) {
    quillmore::MasterDependencyPrerequisite prerequisite;
    prerequisite.ProductType = "firmware";
    prerequisite.ProductID = "enc";
    // For a storage component the result must be exactly the identifiers given here, so a spelling
    // that is not recognised as storage would show up as a different list.
    prerequisite.RequiredPCIGUIDs = {"a6b1a447-382a-5a4f-1000-00001000aaaa"};
    EXPECT_EQ(quillmore::buildRequirementGUIDs(kind, prerequisite), prerequisite.RequiredPCIGUIDs)
        << kind;
  }
}

}  // namespace
