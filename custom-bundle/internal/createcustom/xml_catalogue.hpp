// The XML catalogues of a custom bundle: meta*.xml, revision_history*.xml, primary.xml and the
// bundle XML (bp*.xml) of the base bundle, cut down to the selected base components and written
// into the staging tree. Also the XML element helpers and writers the prerequisite merge shares.
#pragma once

#include <pugixml.hpp>

#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.hpp"
#include "common/error.hpp"
#include "internal/createcustom/component_info.hpp"
#include "internal/tresk/tresk.hpp"

namespace pendrall::createcustom {

// One VMware vib of a component zip.
struct Vib {
  std::string Name;
  std::string Version;
};
// Reads the vib list of a VMware component zip; never fails (an unreadable zip gives no vibs).
using ParseVMwareVibsFn = std::function<std::vector<Vib>(const std::string& zipPath)>;

// What the catalogue step reads of the build: its options and what earlier steps found. The
// pipeline's Builder fills it; until then the step is a free function over this record.
struct XMLCatalogueInputs {
  std::string TRESKLocation;
  std::string OutputLocation;  // the staging tree
  tresk::Layout Layout = tresk::kStandardLayout;
  std::string PackageDir;  // the base record's packages folder; empty without a base record
  // Source location -> its component records; the base components are under TRESKLocation.
  std::map<std::string, std::vector<ComponentInfo>> componentInfos;
  std::string BundleName;
  std::string Version;
  std::string Description;
  std::string Name;
  std::string bundleID;  // the build's bundle id
  // Dates the bundle: its wall time, read in the host's time zone.
  const common::Clock* clock = &common::systemClock();
  // No vib details are written when not set.
  ParseVMwareVibsFn parseVMwareVibs;
};

// What the step keeps across its calls within one build.
struct XMLCatalogueState {
  // The base bundle XML's version value, kept only when no Version was given.
  std::string baseBPVersion;
  // Vib lists by component zip path, empty lists included; made on first use.
  std::optional<std::map<std::string, std::vector<Vib>>> vibCache;
};

// Rewrites every XML catalogue of the base bundle into the staging tree. Missing or unreadable
// sources are logged and skipped; the first failed write is returned ("write xml <path>: ...").
common::Status generateXMLFiles(const XMLCatalogueInputs& inputs, XMLCatalogueState& state);

// Destination name of the custom bundle XML: BundleName.xml, else bp-<Version with "-" as
// ".">.xml, else bp-<bundle id>.xml; path separators become "_" so the name stays in its folder.
std::string bundleXMLName(const XMLCatalogueInputs& inputs);

namespace xml {

// Parse settings for catalogues that are re-indented on writing: comments kept, whitespace between
// elements dropped, whitespace-only leaf text kept.
inline constexpr unsigned kReindentParse = pugi::parse_default | pugi::parse_comments |
                                           pugi::parse_ws_pcdata_single | pugi::parse_pi |
                                           pugi::parse_declaration | pugi::parse_doctype;
// Parse settings for files written back as they were read, whitespace included.
inline constexpr unsigned kVerbatimParse = pugi::parse_full | pugi::parse_ws_pcdata;

// A file to be written back as it was read: the tree keeps the whitespace inside the root, `gaps`
// the whitespace around the top-level tokens (one before each, one after the last), which the
// tree reader drops.
struct VerbatimDocument {
  std::unique_ptr<pugi::xml_document> document;
  std::vector<std::string> gaps;
};
common::Result<VerbatimDocument> readVerbatim(const std::string& path);

// (?i)^bp.*\.xml$
bool isBundleXMLName(std::string_view name);

// Element name without its namespace prefix.
std::string_view localName(pugi::xml_node node);
pugi::xml_node firstChild(pugi::xml_node parent, std::string_view name);
std::vector<pugi::xml_node> children(pugi::xml_node parent, std::string_view name);
// The first element of that name below `from`, breadth first: shallower first, then in document
// order.
pugi::xml_node firstAnywhere(pugi::xml_node from, std::string_view name);
// The leading character data up to the first child element, comments passed over.
std::string text(pugi::xml_node element);
// Replaces the leading character data.
void setText(pugi::xml_node element, std::string_view value);
// Replaces the value of an attribute in its place, or appends it.
void setAttribute(pugi::xml_node element, const char* name, std::string_view value);

// The document as XML text: empty elements self-closing, attributes in double quotes, the five
// special characters as entity references. With `indent`, every element below the root and every
// top-level token starts on a new line indented by two spaces per depth (elements holding text
// are written as they are), and the text ends with a line end.
std::string render(const pugi::xml_document& document, bool indent);

// Replaces the document's declaration and top-level processing instructions by a UTF-8
// declaration, re-indents and writes it; failure: "write xml <path>: ...".
common::Status writeXMLDoc(pugi::xml_document& document, const std::string& path);

// Writes the document as it was read, with its changes.
common::Status writeVerbatim(const VerbatimDocument& file, const std::string& path);

}  // namespace xml

}  // namespace pendrall::createcustom
