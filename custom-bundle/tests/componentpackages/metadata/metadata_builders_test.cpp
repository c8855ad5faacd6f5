/*
 * Builds small zip, exe, fwpkg, rpm and deb packages in memory, writes them to a temporary folder
 * and checks the metadata entry that Build produces from them. The helpers form a chain: zipOf
 * makes archive bytes, component describes the written file as an upload, and json turns one path
 * of the resulting record into text that can be compared exactly. Failures are compared as text
 * too, so the wording of the error messages is part of what is pinned here. Tests share nothing
 * but constant descriptors, and reuse of a file name inside a test simply overwrites the previous
 * package before the next Build.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "common/crypto.hpp"
#include "common/json_dom.hpp"
#include "common/temp_folder.hpp"
#include "componentpackages/metadata/package_fixtures.hpp"
#include "internal/componentpackages/metadata/builders.hpp"
#include "internal/componentpackages/metadata/readers.hpp"

namespace pendrall::componentpackages::metadata {
namespace {

using common::json::View;
using fixtures::ArchiveEntry;
using fixtures::Filter;
using fixtures::Format;

// Common descriptor for the zip and exe tests. Its empty required_diskspace element still yields a
// RequiredDiskSpace object with an empty SizeKB, and the sw_key guid is the fallback target when
// no payload.json supplies devices.
const char* const kDescriptor = R"(<cpq_package>
  <id product="P1" version="1.0"/>
  <version value="1.0" revision="A" type_of_change="2"/>
  <name><name_xlate lang="en">Package one</name_xlate></name>
  <prerequisites><required_diskspace/><supported_device type="NIC">
    <supported_device_data name="id">7</supported_device_data></supported_device></prerequisites>
  <sw_key name="k" guid="g-sw"/>
</cpq_package>)";

// Returns bytes rather than a path, so a result can be the content of another archive entry or
// have an executable prefix put in front of it.
std::string zipOf(const std::vector<ArchiveEntry>& entries) {
  return fixtures::archiveBytes(Format::kZip, Filter::kNone, entries);
}

// Primary.Name and Primary.Path differ on purpose: the name, such as "upload/p.zip", is what error
// messages quote, while the path is where the bytes lie on disk. The base must match the embedded
// names that the fwpkg lookup searches for.
componentpackages::Component component(const std::string& type, const std::string& path,
                                       const std::string& base = "p") {
  componentpackages::Component out;
  out.PackageType = type;
  out.BaseName = base;
  out.Primary.Name = "upload/" + base + "." + type;
  out.Primary.Path = path;
  return out;
}

// Encodes the value at a path with sorted keys and no indentation, so comparisons do not depend on
// key order. A missing path gives <absent>, which keeps it distinct from a JSON null, encoded as
// null. Strings keep their quotes, and an empty path encodes the whole record.
std::string json(const Entry& entry, std::string_view path = "") {
  View view = path.empty() ? entry.Version->root() : entry.Version->root().at(path);
  if (!view.exists()) return "<absent>";
  return common::json::encode(view, {.indent = {}, .escapeHtml = false, .sortKeys = true});
}

// Formats in local time, as the expected values must follow the time zone of the machine running
// the test instead of a fixed offset.
std::string stamp(std::time_t when) {
  std::tm fields{};
  localtime_r(&when, &fields);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &fields);
  return text;
}

// Maps success to a marker, so an unexpected success shows up as a readable text mismatch instead
// of an access to an error that is not there.
std::string failureOf(const common::Result<Entry>& built) {
  return built.ok() ? "<ok>" : built.error().text();
}

TEST(MetadataBuilders, ZipEntryCarriesDescriptorDigestsDatesAndNestedListing) {
  common::testing::TempFolder folder;
  std::string inner = zipOf({{"c.txt", "c"}});
  // The timestamps tell the date rules apart: the descriptor has 1700000000, while a/b.txt has the
  // newest, 1710000000. The descriptor sits in a subfolder with an upper-case extension and must
  // still be found, whereas cp.xml has no digits after cp and must not be taken for it.
  std::string bytes = zipOf({{"pkg/CP045678.XML", kDescriptor, false, 1700000000},
                             {"a/", "", true, 1600000000},
                             {"a/b.txt", "b", false, 1710000000},
                             {"cp.xml", "<x/>", false, 1705000000},
                             {"x.zip", inner, false, 1705000000}});
  std::string path = folder.write("p.zip", bytes);
  auto built = Build(component("zip", path));
  ASSERT_TRUE(built.ok()) << built.error().text();
  EXPECT_EQ(built->ProductID, "P1");
  EXPECT_EQ(built->VersionID, "1.0");
  EXPECT_EQ(built->ContentName, "p.zip");
  // Zip listings gain a leading slash, leave out the folder entry a/ and open the nested x.zip,
  // whose member follows its container as /x.zip/c.txt.
  EXPECT_EQ(json(*built, "Package.Files[0].FileList"),
            R"(["/pkg/CP045678.XML","/a/b.txt","/cp.xml","/x.zip","/x.zip/c.txt"])");
  // Release follows the descriptor's own timestamp, while DateModified takes the newest one in the
  // archive.
  EXPECT_EQ(json(*built, "Package.Files[0].Release"), "\"" + stamp(1700000000) + "\"");
  EXPECT_EQ(json(*built, "Package.Files[0].DateModified"), "\"" + stamp(1710000000) + "\"");
  EXPECT_EQ(json(*built, "Package.Files[0].SHA256Sum"), "\"" + common::sha256Hex(bytes) + "\"");
  EXPECT_EQ(json(*built, "Package.Files[0].Bytes"), "\"" + std::to_string(bytes.size()) + "\"");
  // The lengths include the two JSON quotes: 32 hex digits for MD5 give 34 characters and 40 for
  // SHA-1 give 42.
  EXPECT_EQ(json(*built, "Package.Files[0].MD5Sum").size(), 34u);
  EXPECT_EQ(json(*built, "Package.Files[0].SHA1Sum").size(), 42u);
  EXPECT_EQ(json(*built, "Package.Files[0].Revision"), R"("A")");
  EXPECT_EQ(json(*built, "Package.Files[0].TypeOfChange"), R"("2")");
  EXPECT_EQ(json(*built, "Package.Files[0].TargetGUIDs"), R"(["g-sw"])");
  EXPECT_EQ(json(*built, "Package.Files[0].VibList"), "<absent>");
  EXPECT_EQ(json(*built, "Package.Prerequisites.SupportedDevices"), R"([{"Id":"7","Type":"NIC"}])");
  EXPECT_EQ(json(*built, "Package.Prerequisites.RequiredDiskSpace"), R"({"SizeKB":""})");
  // The descriptor names no upgrade requirement, and a zip carries no device payload here, so this
  // value and the device class, type and updater below are defaults.
  EXPECT_EQ(json(*built, "Package.UpgradeRequirements"), R"("Recommended")");
  EXPECT_EQ(json(*built, "DeviceClass"), R"("e7a8b7dd-a6c0-4056-b14a-97bc423ddc7b")");
  EXPECT_EQ(json(*built, "Devices"), R"({"Device":[]})");
  EXPECT_EQ(json(*built, "Type"), R"("Software")");
  EXPECT_EQ(json(*built, "UpdatableBy"), R"(["RuntimeAgent"])");
  EXPECT_EQ(json(*built, "VersionId"), R"("1.0")");
}

TEST(MetadataBuilders, ZipAndExecutableDescriptorFailures) {
  common::testing::TempFolder folder;
  struct Case {
    const char* type;
    std::string bytes;
    std::string message;  // prefix
  };
  // The first two cases hold descriptors whose names do not fit: cp.xml lacks digits and cpa1.xml
  // has a letter before them. The later ones get one step further each, from unreadable archive
  // through malformed, empty and incomplete XML to a payload.json that is an array, which counts
  // as a parse failure.
  for (const Case& c : {
           Case{"zip", zipOf({{"cp.xml", kDescriptor}}),
                "metadata: read zip descriptor in upload/p.zip: file does not exist"},
           Case{"exe", "MZ" + zipOf({{"cpa1.xml", kDescriptor}}),
                "metadata: read exe descriptor in upload/p.exe: file does not exist"},
           Case{"zip", "not a zip", "metadata: read zip descriptor in upload/p.zip: "},
           Case{"zip", zipOf({{"cp1.xml", "<a><b></a>"}}),
                "metadata: parse upload/p.zip descriptor: "},
           Case{"zip", zipOf({{"cp1.xml", "<!-- only -->"}}),
                "metadata: upload/p.zip descriptor is empty"},
           Case{"exe", zipOf({{"cp1.xml", "<a/>"}}),
                "metadata: upload/p.exe descriptor missing <id>"},
           Case{"zip", zipOf({{"cp1.xml", "<a><id product='x'/></a>"}}),
                "metadata: upload/p.zip descriptor <id> missing product/version"},
           Case{"exe", zipOf({{"cp1.xml", kDescriptor}, {"payload.json", "[1]"}}),
                "metadata: parse payload.json in upload/p.exe: "},
       }) {
    std::string path = folder.write(std::string("p.") + c.type, c.bytes);
    auto built = Build(component(c.type, path));
    ASSERT_FALSE(built.ok()) << c.message;
    // rfind with position 0 tests for a prefix, so the parser's own wording after the prefix stays
    // free to change.
    EXPECT_EQ(built.error().text().rfind(c.message, 0), 0u) << built.error().text();
    // The error must also be recoverable as a BuildError. Its File is the bare name, p.zip,
    // without the upload/ folder that the message text contains.
    const BuildError* report = built.error().as<BuildError>();
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->File, std::string("p.") + c.type);
    EXPECT_EQ(report->Message, built.error().text());
  }
  // Nothing is written at this path, so the expected text shows that the package type is refused
  // before a read of the file could fail.
  auto unknown = Build(component("msi", folder.file("p.msi")));
  EXPECT_EQ(failureOf(unknown), "metadata: full extraction not yet supported for \"msi\" packages");
}

// Opens all the elements first and then closes them, so depth 2 gives <x><x></x></x>: well-formed
// XML whose nesting equals the argument.
std::string nestedXML(size_t depth) {
  std::string out;
  for (size_t i = 0; i < depth; ++i) out += "<x>";
  for (size_t i = 0; i < depth; ++i) out += "</x>";
  return out;
}

TEST(MetadataBuilders, DeeplyNestedDescriptorsAreRefusedNotWalked) {
  common::testing::TempFolder folder;
  // A usable id precedes the nesting, so a refusal can come only from the depth. At 400000 levels
  // against a limit of 512, code that recursed once per element could run out of stack instead of
  // returning an error.
  const std::string deep = "<cp><id product='D' version='1'/>" + nestedXML(400000) + "</cp>";
  for (const char* type : {"zip", "fwpkg"}) {
    const std::string name = std::string("p.") + type;
    // The same XML is stored under both names because the lookups differ: a zip wants cp plus
    // digits, a fwpkg wants the package's base name, here p.xml.
    std::string path = folder.write(name, zipOf({{"cp1.xml", deep}, {"p.xml", deep}}));
    auto built = Build(component(type, path));
    ASSERT_FALSE(built.ok()) << type;
    EXPECT_NE(built.error().text().find("elements nest deeper than 512 levels"), std::string::npos)
        << built.error().text();
    // Unlike Build, this extraction reports no error for the refused descriptor and returns a
    // default-constructed value.
    EXPECT_EQ(ExtractComponentMetadata(component(type, path)), ComponentMetadata{}) << type;
  }
  EXPECT_TRUE(parseVMwareXML("<vib>" + nestedXML(400000) + "</vib>").vibs.empty());
}

TEST(MetadataBuilders, ExecutablePayloadSuppliesDevicesAndTargets) {
  common::testing::TempFolder folder;
  // The two nulls are treated differently: a null DeviceClass is replaced by the default, but a
  // null UpdatableBy stays null. UefiFlashable and the nested DirectFlashOk check that key
  // spelling is normalised at more than one depth, and the "skip" string checks that a device
  // which is not an object passes through.
  std::string payload = R"({"Type": "Firmware", "DeviceClass": null, "UpdatableBy": null,
      "Devices": {"Device": [{"DeviceName": "7", "Target": "t-7", "UefiFlashable": true,
                              "Nested": [{"DirectFlashOk": 1}]}, {"Target": "t-x"}, "skip"]}})";
  // The archive starts 302 bytes into the file, two for MZ and 300 zeros, so the reader has to
  // cope with data in front of the zip. The payload.json at the root is used; the array in
  // sub/payload.json would otherwise cause a parse failure.
  std::string path = folder.write("p.exe", "MZ" + std::string(300, '\0') +
                                               zipOf({{"cp9.xml", kDescriptor},
                                                      {"a/", "", true},
                                                      {"a/b.txt", "b"},
                                                      {"x.zip", zipOf({{"c.txt", "c"}})},
                                                      {"payload.json", payload},
                                                      {"sub/payload.json", "[]"}}));
  auto built = Build(component("exe", path));
  ASSERT_TRUE(built.ok()) << built.error().text();
  // Exe listings differ from zip ones: names have no leading slash, the folder entry stays and
  // x.zip is not opened.
  EXPECT_EQ(json(*built, "Package.Files[0].FileList"),
            R"(["cp9.xml","a/","a/b.txt","x.zip","payload.json","sub/payload.json"])");
  // Targets from the payload replace the descriptor's g-sw. The string item contributes none.
  EXPECT_EQ(json(*built, "Package.Files[0].TargetGUIDs"), R"(["t-7","t-x"])");
  // The supported device with id 7 is joined to the payload device whose DeviceName is 7, which is
  // where its TargetGUID t-7 comes from.
  EXPECT_EQ(json(*built, "Package.Prerequisites.SupportedDevices"),
            R"([{"Id":"7","TargetGUID":"t-7","Type":"NIC"}])");
  EXPECT_EQ(json(*built, "Type"), R"("Firmware")");
  EXPECT_EQ(json(*built, "DeviceClass"), R"("e7a8b7dd-a6c0-4056-b14a-97bc423ddc7b")");
  EXPECT_EQ(json(*built, "UpdatableBy"), "null");
  EXPECT_EQ(
      json(*built, "Devices"),
      R"({"Device":[{"DeviceName":"7","Nested":[{"DirectFlashOK":1}],"Target":"t-7","UEFIFlashable":true},{"Target":"t-x"},"skip"]})");

  // Without a payload.json the same descriptor falls back to the default type, devices and
  // updater, and the target comes from sw_key again.
  std::string plain = folder.write("q.exe", zipOf({{"cp9.xml", kDescriptor}}));
  auto defaults = Build(component("exe", plain, "q"));
  ASSERT_TRUE(defaults.ok()) << defaults.error().text();
  EXPECT_EQ(json(*defaults, "Type"), R"("Software")");
  EXPECT_EQ(json(*defaults, "Devices"), R"({"Device":[]})");
  EXPECT_EQ(json(*defaults, "UpdatableBy"), R"(["RuntimeAgent"])");
  EXPECT_EQ(json(*defaults, "Package.Files[0].TargetGUIDs"), R"(["g-sw"])");
}

TEST(MetadataBuilders, FwpkgPrefersJSONThenTheNamedDescriptor) {
  common::testing::TempFolder folder;
  // Contains misspelt keys that must come out as Division and MaximumBuild, also in the nested
  // object. The old VersionId has to give way to the 2.0 of Package.Id, and Package.Id itself is
  // absent from the finished record.
  std::string sidecarJSON =
      R"({"VersionId": "old", "Package": {"Id": {"Product": "FP", "Version": "2.0"},
      "Divsion": [{"Divsion": "x", "Maximumbuild": "9"}]}, "Extra": 1.5})";
  struct Case {
    std::string name;
    std::vector<ArchiveEntry> entries;
    std::optional<std::string> sidecar;
    std::string expected;  // ProductID/VersionID, or the failure text
  };
  // Stored as dir/x.XML in one case and x.xml at the end, though the package base is X, so the
  // match ignores letter case and folder.
  std::string descriptorX = R"(<cp><id product="DX" version="3.0"/></cp>)";
  // The cases follow the order of choice: the sidecar, then embedded JSON named after the package,
  // then the first JSON in the archive. A sidecar without an Id goes straight to the descriptor,
  // giving DX/3.0 although the embedded X.json holds a valid FP/2.0. A numeric Version counts as
  // missing, and when both routes fail the message carries both reasons.
  std::vector<Case> cases = {
      {"sidecar wins",
       {{"X.json", R"({"Package": {"Id": {"Product": "EMB", "Version": "1"}}})"}},
       sidecarJSON,
       "FP/2.0"},
      {"sidecar without Id falls to descriptor",
       {{"X.json", sidecarJSON}, {"dir/x.XML", descriptorX}},
       R"({"Package": {}})",
       "DX/3.0"},
      {"embedded named json",
       {{"a.json", R"({"Package": {"Id": {"Product": "A", "Version": "1"}}})"},
        {"sub/X.JSON", R"({"Package": {"Id": {"Product": "N", "Version": "1"}}})"}},
       std::nullopt,
       "N/1"},
      {"first json in archive order",
       {{"release.json", R"({"Package": {"Id": {"Product": "R", "Version": "1"}}})"},
        {"b.json", "{}"}},
       std::nullopt,
       "R/1"},
      {"number version",
       {{"X.json", R"({"Package": {"Id": {"Product": "N", "Version": 1}}})"}},
       std::nullopt,
       "metadata: X has no usable Package.Id JSON (metadata: X.json missing 'Package.Id.Product' or "
       "'Package.Id.Version') and no usable embedded descriptor (metadata: read fwpkg descriptor in "
       "upload/X.fwpkg: file does not exist)"},
      {"nothing",
       {{"readme.txt", "x"}},
       std::nullopt,
       "metadata: X has no usable Package.Id JSON (metadata: .fwpkg \"X\" has no sidecar .json and no "
       "embedded *.json; cannot build full component metadata) and no usable embedded descriptor "
       "(metadata: read fwpkg descriptor in upload/X.fwpkg: file does not exist)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = folder.write("X.fwpkg", zipOf(c.entries));
    componentpackages::Component fw = component("fwpkg", path, "X");
    // The sidecar is a separate staged file beside the package. When the case has none, Metadata
    // stays unset and the embedded JSON is considered.
    if (c.sidecar)
      fw.Metadata = componentpackages::StagedFile{"X.json", folder.write("X.json", *c.sidecar), 1};
    auto built = Build(fw);
    if (!built.ok()) {
      EXPECT_EQ(built.error().text(), c.expected);
      continue;
    }
    EXPECT_EQ(built->ProductID + "/" + built->VersionID, c.expected);
    EXPECT_EQ(built->ContentName, "X.fwpkg");
    if (c.name == "sidecar wins") {
      EXPECT_EQ(
          json(*built),
          R"({"Extra":1.5,"Package":{"Division":[{"Division":"x","MaximumBuild":"9"}]},"VersionId":"2.0"})");
    }
  }

  // The descriptor route takes supported products from payload.json.
  std::string path = folder.write(
      "X.fwpkg",
      zipOf(
          {{"x.xml", descriptorX},
           {"payload.json",
            R"({"package": {"supported_products": [{"key": "K10", "value": "M1"}, 3, {"key": 1}]}})"}}));
  auto built = Build(component("fwpkg", path, "X"));
  ASSERT_TRUE(built.ok()) << built.error().text();
  // The bare number 3 is dropped, while an object with a non-string key and no value is kept with
  // empty strings, so three items give two products.
  EXPECT_EQ(json(*built, "Package.SupportedProducts"),
            R"([{"Family":"K10","Model":"M1"},{"Family":"","Model":""}])");
}

// Shared by the rpm and deb tests. It holds details that lead to a changed or missing value: an
// empty size_kb, documentation notes, two file dates and a device with vendor and device ids.
const char* const kComponentXML = R"(<component><meta><product><product_version>
  <id product="LP" version="5.1"/><version value="5.1" revision="B" type_of_change="1"/>
  <release_date year="2024" month="3" day="7"/><upgrade_requirement value="Critical"/>
  <documentation_notes><documentation_notes_xlate lang="en">d</documentation_notes_xlate></documentation_notes>
  <prerequisites><required_diskspace size_kb=""/><supported_device type="NIC">
    <supported_device_data name="id">7</supported_device_data><supported_device_data name="ven">AB</supported_device_data>
    <supported_device_data name="dev">CD</supported_device_data></supported_device></prerequisites>
  <files><file date_modified="2024-03-01"/><file date_modified="2024-03-02"/></files>
</product_version></product></meta></component>)";

TEST(MetadataBuilders, RPMAndDebianEntriesComeFromTheComponentXML) {
  common::testing::TempFolder folder;
  // One payload goes into both containers, as xz-compressed cpio in the rpm and as a gzip tar in
  // the ar-based deb, so a single set of expectations covers both readers.
  std::vector<ArchiveEntry> payload = {{"./usr/share/ostrel/p/component.xml", kComponentXML},
                                       {"./usr/bin/tool", "t"}};
  std::string rpm = folder.write(
      "p.rpm", fixtures::rpmBytes(fixtures::archiveBytes(Format::kCpioNewc, Filter::kXz, payload)));
  std::string deb = folder.write(
      "p.deb", fixtures::arBytes({{"debian-binary", "2.0\n"},
                                  {"data.tar.gz",
                                   fixtures::archiveBytes(Format::kTar, Filter::kGzip, payload)}}));
  for (auto [type, path] : {std::pair{"rpm", rpm}, std::pair{"deb", deb}}) {
    SCOPED_TRACE(type);
    auto built = Build(component(type, path));
    ASSERT_TRUE(built.ok()) << built.error().text();
    EXPECT_EQ(built->ProductID + "/" + built->VersionID, "LP/5.1");
    // Names keep the ./ prefix found in the payload archive, unlike the zip listing, which puts a
    // slash in front.
    EXPECT_EQ(json(*built, "Package.Files[0].FileList"),
              R"(["./usr/share/ostrel/p/component.xml","./usr/bin/tool"])");
    // The separate year, month and day attributes are padded and given midnight as the time, so
    // month 3 and day 7 become 03-07T00:00:00.
    EXPECT_EQ(json(*built, "Package.ReleaseDate"), R"("2024-03-07T00:00:00")");
    EXPECT_EQ(json(*built, "Package.Files[0].Release"), R"("2024-03-07T00:00:00")");
    // Two file elements carry dates and the first one is taken, although the second is newer.
    EXPECT_EQ(json(*built, "Package.Files[0].DateModified"), R"("2024-03-01")");
    EXPECT_EQ(json(*built, "Package.Files[0].Revision"), R"("B")");
    EXPECT_EQ(json(*built, "Package.UpgradeRequirements"), R"("Critical")");
    EXPECT_EQ(json(*built, "Package.Documentation"), "[]");
    // A size_kb that is present but empty removes the whole object here, whereas the zip route
    // kept one with an empty SizeKB.
    EXPECT_EQ(json(*built, "Package.Prerequisites.RequiredDiskSpace"), "<absent>");
    // Ven and Dev are lower-cased and appended to form the TargetGUID, so AB and CD end it with
    // ab-cd. The id value 7 does not appear in the result.
    EXPECT_EQ(json(*built, "Package.Prerequisites.SupportedDevices"),
              R"([{"Dev":"CD","TargetGUID":"a6b1a447-382a-5a4f-ab-cd","Type":"NIC","Ven":"AB"}])");
    EXPECT_EQ(json(*built, "Package.Files[0].TargetGUIDs"), "<absent>");
    EXPECT_EQ(json(*built, "VersionId"), R"("5.1")");
  }

  struct Case {
    std::string xml;
    std::string message;
  };
  for (
      const Case& c : {
          // An empty xml means that the loop adds no component.xml to the payload at all, which is
          // a different failure from a document that is there but lacks an element.
          Case{"", "metadata: upload/p.rpm carries no component.xml descriptor"},
          Case{"<a><b></a>", "metadata: parse upload/p.rpm component.xml: "},
          Case{"<component/>", "metadata: upload/p.rpm component.xml missing product_version"},
          Case{"<c><meta><product><product_version/></product></meta></c>",
               "metadata: upload/p.rpm component.xml missing <id>"},
          Case{
              "<c><meta><product><product_version><id product='x'/></product_version></product></meta></c>",
              "metadata: upload/p.rpm component.xml <id> missing product/version"},
      }) {
    std::vector<ArchiveEntry> entries = {{"./usr/bin/tool", "t"}};
    if (!c.xml.empty()) entries.push_back({"./usr/share/ostrel/component.xml", c.xml});
    std::string path = folder.write("p.rpm", fixtures::rpmBytes(fixtures::archiveBytes(
                                                 Format::kCpioNewc, Filter::kGzip, entries)));
    std::string text = failureOf(Build(component("rpm", path)));
    EXPECT_EQ(text.rfind(c.message, 0), 0u) << text;
  }
  // Five bytes are too few for either container's header, so both readers report a premature end
  // instead of a wrong format.
  std::string broken = folder.write("p.rpm", "short");
  EXPECT_EQ(failureOf(Build(component("rpm", broken))),
            "metadata: read rpm upload/p.rpm: unexpected EOF");
  std::string notAr = folder.write("p.deb", "short");
  EXPECT_EQ(failureOf(Build(component("deb", notAr))),
            "metadata: read deb upload/p.deb: unexpected EOF");
}

// Wraps vib elements in a document that also names one platform, so the archives built from it
// repeat the same platform and exercise its deduplication.
std::string vmwareXML(const std::string& vibs) {
  return R"(<vmw><platforms><softwarePlatform productLineID="esx" version="8.0"/></platforms>)"
         R"(<bulletin><vibList>)" +
         vibs + "</vibList></bulletin></vmw>";
}

// Adds two zip layers around vmware.xml. Placed in a component, the file is therefore reached
// through the inner zip and then its meta/metadata.zip.
std::string innerWithVibs(const std::string& vibs) {
  return zipOf({{"meta/metadata.zip", zipOf({{"vmware.xml", vmwareXML(vibs)}})}});
}

TEST(MetadataBuilders, VMwareVibsAndPlatformsOfZipComponents) {
  common::testing::TempFolder folder;
  // In one.ZIP the vibs without a name are dropped and b gets an empty version; a/1 recurs in
  // two.zip and is listed once, while a/2 is kept as another version. The remaining archives must
  // add nothing: a BootBank name, a Metadata.zip with a capital letter, a vmware.xml in a
  // subfolder and a zip stored as .txt.
  std::string path = folder.write(
      "p.zip",
      zipOf({{"cp1.xml", kDescriptor},
             {"one.ZIP",
              innerWithVibs("<vib><name>a</name><version>1</version></vib><vib><name></name></vib>"
                            "<vib><version>9</version></vib><vib><name>b</name></vib>")},
             {"two.zip", innerWithVibs("<vib><name>a</name><version>1</version></vib>"
                                       "<vib><name>a</name><version>2</version></vib>")},
             {"x-BootBank.zip", innerWithVibs("<vib><name>boot</name></vib>")},
             {"three.zip",
              zipOf({{"Metadata.zip",
                      zipOf({{"vmware.xml", vmwareXML("<vib><name>case</name></vib>")}})},
                     {"metadata.zip",
                      zipOf({{"sub/vmware.xml", vmwareXML("<vib><name>sub</name></vib>")}})}})},
             {"four.txt", innerWithVibs("<vib><name>txt</name></vib>")}}));
  EXPECT_EQ(ParseVMwareVibs(path), (std::vector<Vib>{{"a", "1"}, {"b", ""}, {"a", "2"}}));
  auto built = Build(component("zip", path));
  ASSERT_TRUE(built.ok()) << built.error().text();
  EXPECT_EQ(json(*built, "Package.Files[0].VibList"),
            R"([{"Name":"a","Version":"1"},{"Name":"b","Version":""},{"Name":"a","Version":"2"}])");
  EXPECT_EQ(json(*built, "Package.Files[0].SoftwarePlatforms"),
            R"([{"ProductLineID":"esx","Version":"8.0"}])");

  // An unreadable archive means no vibs, not an error.
  EXPECT_TRUE(ParseVMwareVibs(folder.write("n.zip", "not a zip")).empty());
  // A map with an empty Version is not equal to one without that key, so three maps reduce to two.
  EXPECT_EQ(dedupeMaps({{{"Name", "a"}}, {{"Name", "a"}}, {{"Name", "a"}, {"Version", ""}}}).size(),
            2u);
}

}  // namespace
}  // namespace pendrall::componentpackages::metadata
