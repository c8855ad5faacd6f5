// A component descriptor (cp*.xml) translated into its package record, under each option set.
#include <cstddef>
#include <cstdint>

#include <pugixml.hpp>

#include "internal/componentpackages/metadata/descriptor.hpp"
#include "internal/xmlutil/xmlutil.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace metadata = pendrall::componentpackages::metadata;
  pugi::xml_document document;
  if (!document.load_buffer(data, size, pugi::parse_default, pugi::encoding_auto)) return 0;
  // The builders refuse deeper trees before translating them.
  if (!pendrall::xmlutil::CheckDepth(document).ok()) return 0;
  pugi::xml_node root = document.document_element();
  if (!root) return 0;
  metadata::descriptorOptions plain;
  metadata::descriptorOptions everything;
  everything.IncludeDocumentation = true;
  everything.IncludeBuildRange = true;
  everything.UseDeviceIDs = true;
  everything.TargetsByDevice = std::map<std::string, std::string>{{"dev", "guid"}};
  everything.ReadUpgradeRequirement = true;
  everything.DiskSpaceOnlyWhenSized = true;
  for (const metadata::descriptorOptions* options : {&plain, &everything}) {
    rapidjson::Document out;
    (void)metadata::packageFromDescriptor(root, *options, out.GetAllocator());
  }
  (void)metadata::swKeyGUIDs(root);
  return 0;
}
