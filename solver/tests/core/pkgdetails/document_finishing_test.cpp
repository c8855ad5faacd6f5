#include "lib/core/pkgdetails/document_finishing.hpp"

#include <gtest/gtest.h>

#include "common/json_dom.hpp"

namespace solver::pkgdetails {
namespace {

common::json::Document Parse(const char* text) {
  auto document = common::json::Document::parse(text);
  EXPECT_TRUE(document.ok());
  return std::move(document).value();
}

TEST(DocumentFinishingTest, TransformCase) {
  EXPECT_EQ(TransformCase("uiString"), "UIString");
  EXPECT_EQ(TransformCase("vmWareAddOn"), "VMwareAddonInfo");
  EXPECT_EQ(TransformCase("fileName"), "Filename");
  EXPECT_EQ(TransformCase("releaseNotes"), "ReleaseNotes");
  EXPECT_EQ(TransformCase("SHA1Sum"), "SHA1Sum");
  EXPECT_EQ(TransformCase(""), "");
}

TEST(DocumentFinishingTest, AddonEntriesAreRecasedAndSized) {
  auto source = Parse(R"([
      {"fileName":"a.zip","size":1536,"sha1sum":"s1","sha256sum":"s2","uiString":"x","nested":[{"innerKey":{"deepKey":1}}]},
      {"size":1535},{"size":512},{"size":511},{"size":"2048"},{"size":{"a":1}},{"size":-1536.0},7])");
  common::json::Document out = common::json::Document::array();
  for (const JsonValue& element : source.value().GetArray()) {
    out.value().PushBack(FormatCase(element, out.allocator()), out.allocator());
  }
  UpdateVMwareAddonInfo(out.value(), out.allocator());
  EXPECT_EQ(
      SortedRaw(&out.value()).text,
      R"([{"FileName":"a.zip","Nested":[{"InnerKey":{"DeepKey":1}}],"SHA1Sum":"s1","SHA256Sum":"s2",)"
      R"("SizeInKB":2,"UIString":"x"},{"SizeInKB":1},{"SizeInKB":1},{"SizeInKB":0},{"SizeInKB":2},)"
      R"({"SizeInKB":0},{"SizeInKB":-2},7])");
}

TEST(DocumentFinishingTest, ToIntReadsLooseNumbers) {
  auto values = Parse(R"([12, 12.9, -12.9, "12abc", "abc", true, null, {}])");
  std::vector<int64_t> read;
  for (const JsonValue& value : values.value().GetArray()) read.push_back(toInt(&value));
  EXPECT_EQ(read, (std::vector<int64_t>{12, 12, -12, 12, 0, 0, 0, 0}));
  EXPECT_EQ(toInt(nullptr), 0);
}

TEST(DocumentFinishingTest, AssemblesAndNormalisesTheBundle) {
  auto values = Parse(
      R"({"BundleId":"b-1","RDABundlePath":"/iso","PackagePath":"/pkgs","ComponentDownloadServer":"srv",
      "DefaultComponentDownloadServer":"def","AuthenticationMethod":"basic","AuthenticationDetails":{"Password":"p"},
      "SupplementBundleLocation":[{"Location":"/a","Name":"n"},{"Name":"m"}],
      "VMwareAddonInfo":[{"ExportControl":"x","ComponentLocation":"/c","Name":"addon"}]})");
  std::vector<ComponentDetails> components(1);
  components[0].Name = "one";
  const std::vector<RawJson> denied{{R"({"Filename":"d.rpm"})"}};
  PkgDetailsStructure structure =
      BuildPkgDetailsStructure(values.value(), components, {}, nullptr, &denied);
  EXPECT_EQ(structure.SchemaVersion, "2.0");
  ASSERT_EQ(structure.Manifests.size(), 1U);
  const BundleOutput& built = structure.Manifests[0];
  EXPECT_EQ(built.BundleISOLocation, "/iso");
  EXPECT_EQ(built.CompLocation, "/pkgs");
  EXPECT_EQ(built.AuthenticationDetails.text, R"({"Password":"p"})");
  EXPECT_EQ(built.DeniedList.size(), 1U);
  EXPECT_EQ(built.Manifest[0].Name, "one");

  PkgDetailsOutput document{structure.Manifests, structure.SchemaVersion};
  NormalizeExternalPkgDetails(document, nullptr, nullptr);
  const BundleOutput& bundle = document.Manifests[0];
  EXPECT_EQ(bundle.AuthenticationDetails.text, "{}");
  EXPECT_EQ(bundle.AuthenticationMethod + bundle.BundleISOLocation + bundle.CompLocation +
                bundle.ComponentDownloadServer + bundle.DefaultComponentDownloadServer,
            "");
  EXPECT_TRUE(bundle.DeniedList.empty());
  EXPECT_EQ(bundle.BundleId, "b-1");
  ASSERT_EQ(bundle.SupplementBundleLocation.size(), 2U);
  EXPECT_EQ(bundle.SupplementBundleLocation[0].text, R"({"Location":"","Name":"n"})");
  EXPECT_EQ(bundle.SupplementBundleLocation[1].text, R"({"Name":"m"})");
  EXPECT_EQ(bundle.VMwareAddonInfo[0].text, R"({"ComponentLocation":"","Name":"addon"})");

  auto objectNotList = Parse(R"({"VMwareAddonInfo":{"a":1},"SupplementBundleLocation":"x"})");
  PkgDetailsStructure other =
      BuildPkgDetailsStructure(objectNotList.value(), {}, {}, nullptr, nullptr);
  EXPECT_TRUE(other.Manifests[0].VMwareAddonInfo.empty());
  EXPECT_TRUE(other.Manifests[0].SupplementBundleLocation.empty());
  EXPECT_EQ(other.Manifests[0].BundleId, "");
}

}  // namespace
}  // namespace solver::pkgdetails
