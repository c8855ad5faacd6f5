#include "lib/cbl/apply_filters/apply_filters.hpp"

#include <gtest/gtest.h>

#include "cbl/pkg_folder.hpp"
#include "common/json.hpp"

namespace solver::cbl::apply_filters {
namespace {

// Platforms 0x1A (Server One) and 0x2B (Server Two); the second bundle remaps Server Two.
constexpr const char* kBundle = R"({"Manifests":[
  {"PrerequisiteOSAndPlatformInformation":{"SupportedProducts":[{"ServerModels":[
      {"PlatformId":"0x1A","Model":"Server One"},{"PlatformId":"0x2B","Model":"Server Two"}]}]},
   "Manifest":[
     {"Name":"bios","Category":"BIOS - System ROM","SupportedProducts":["0x1a"],
      "SupportedOperatingSystems":[{"Names":["Microsoft Windows Server 2022"]}],
      "Files":[{"Name":"bios.exe","SHA256Sum":"s1","Version":"1.0"},{"Name":"bios.rpm","SHA256Sum":"s2","Version":"1.0"}]},
     {"Name":"nic","Category":"Firmware - Network","SupportedProducts":["0x2B"],
      "Files":[{"Name":"nic.FWPKG","SHA256Sum":"s3","Version":"2.0"}]},
     {"Name":"drive","Category":"Firmware - Storage Disk","DeviceClass":" f6de0320-2e0f-489a-b238-6dd8ae7c3811 ",
      "Files":[{"Name":"drive.fwpkg","SHA256Sum":"s4","Version":"3.0"}]},
     {"Name":"drive tied","Category":"Firmware - Storage Disk","DeviceClass":"F6DE0320-2E0F-489A-B238-6DD8AE7C3811",
      "SupportedProducts":["0x99"],"Files":[{"Name":"tied.fwpkg","SHA256Sum":"s5","Version":"3.1"}]},
     {"Name":"no files","Category":"Firmware - System","SupportedProducts":["0x1A"],
      "SupportedOperatingSystems":[{"Names":["Red Hat Enterprise Linux 9"]}]},
     {"Name":"uncategorised","SupportedProducts":["0x1A"],"Files":[{"Name":"u.fwpkg","SHA256Sum":"s6","Version":"4"}]}],
   "Prerequisites":[{"Name":"prereq","Category":"BIOS - System ROM","SupportedProducts":["0x1A"],
      "Files":[{"Name":"pre.fwpkg","SHA256Sum":"s7","Version":"0.1"}]}]},
  {"PrerequisiteOSAndPlatformInformation":{"SupportedProducts":[{"ServerModels":[{"PlatformId":"0x3C","Model":"server two"}]}]},
   "Manifest":[{"Name":"nic","Category":"Firmware - Network","SupportedProducts":["0x3C"],
      "Files":[{"Name":"nic.FWPKG","SHA256Sum":"s3","Version":"2.0"}]}]}]})";

struct Kept {
  std::vector<std::string> files;
  std::vector<std::string> types;
};

Kept keptBy(const std::vector<std::string>& models, const std::vector<std::string>& os) {
  testing::PkgFolder folder;
  folder.write("B1", kBundle);
  Processor processor;
  processor.Request.Members = {{"Kyr11", "B1", folder.location(), os, models}};
  common::Status status = processor.Process({});
  EXPECT_TRUE(status.ok()) << status.error().text();
  Kept kept;
  if (status.ok() && processor.Response.Members.size() == 1) {
    const CBLApplyFiltersResponseMember& member = processor.Response.Members[0];
    for (const auto& component :
         member.ApplicableComponents.value_or(std::vector<CBLApplyFiltersComponent>{})) {
      kept.files.push_back(component.Filename);
    }
    kept.types = member.ApplicableComponentTypes.value_or(std::vector<std::string>{});
  }
  return kept;
}

TEST(ApplyFiltersTest, ModelAndOSTestsPickComponents) {
  using Names = std::vector<std::string>;
  struct Case {
    const char* name;
    Names models;
    Names os;
    Names files;
    Names types;
  };
  for (const Case& c : {
           Case{"no model resolves", {"Unknown"}, {"windows"}, {}, {}},
           Case{"no model at all", {}, {"windows"}, {}, {}},
           Case{"no os: only firmware packages",
                {" SERVER ONE "},
                {},
                {"drive.fwpkg", "u.fwpkg"},
                {"Firmware - Storage Disk"}},
           Case{"os word inside a longer name",
                {"Server One"},
                {" Windows ", ""},
                {"bios.exe", "bios.rpm", "drive.fwpkg", "u.fwpkg"},
                {"BIOS - System ROM", "Firmware - Storage Disk"}},
           Case{"blank os matches nothing",
                {"Server One"},
                {"  "},
                {"drive.fwpkg", "u.fwpkg"},
                {"Firmware - Storage Disk"}},
           Case{"component without files still lists its category",
                {"Server One"},
                {"linux"},
                {"drive.fwpkg", "u.fwpkg"},
                {"Firmware - Storage Disk", "Firmware - System"}},
           Case{"a later bundle remaps a model",
                {"Server Two"},
                {},
                {"drive.fwpkg", "nic.FWPKG"},
                {"Firmware - Storage Disk", "Firmware - Network"}},
       }) {
    SCOPED_TRACE(c.name);
    Kept kept = keptBy(c.models, c.os);
    EXPECT_EQ(kept.files, c.files);
    EXPECT_EQ(kept.types, c.types);
  }
}

TEST(ApplyFiltersTest, AnswerShape) {
  testing::PkgFolder folder;
  folder.write("B1", kBundle);
  Processor processor;
  ASSERT_TRUE(
      common::json::decodeInto(
          R"({"addComponentPackages":true,"members":[{"serverGeneration":"Kyr11","baseBundleTRESKId":"B1",)"
          R"("componentLocation":")" +
              folder.location() +
              R"(","selectedOs":[],"selectedModels":["Server Two"]},{"serverGeneration":"Kyr12",)"
              R"("baseBundleTRESKId":"B1","componentLocation":")" +
              folder.location() + R"(","selectedModels":["none"]}]})",
          processor.Request)
          .ok());
  ASSERT_TRUE(processor.Process({}).ok());
  ASSERT_EQ(processor.Response.Members.size(), 2U);
  const std::string json = common::json::encode(processor.Response);
  EXPECT_NE(
      json.find(
          R"({"serverGeneration":"Kyr11","baseBundleTRESKId":"B1","componentSource":"Component packages",)"
          R"("applicableComponentTypes":["Firmware - Storage Disk","Firmware - Network"],)"
          R"("applicableComponents":[{"type":"Firmware - Storage Disk","filename":"drive.fwpkg",)"
          R"("sHA256Sum":"s4","version":"3.0","name":"drive"},)"),
      std::string::npos)
      << json;
  EXPECT_NE(
      json.find(
          R"({"serverGeneration":"Kyr12","baseBundleTRESKId":"B1","componentSource":"Component packages",)"
          R"("applicableComponentTypes":null,"applicableComponents":null})"),
      std::string::npos)
      << json;

  processor.Request.AddComponentPackages = false;
  processor.Request.Members.resize(1);
  ASSERT_TRUE(processor.Process({}).ok());
  EXPECT_EQ(processor.Response.Members[0].ComponentSource, "Firmware baseline");
}

TEST(ApplyFiltersTest, MissingMemberFailsTheRequest) {
  testing::PkgFolder folder;
  folder.write("B1", kBundle);
  Processor processor;
  processor.Request.Members = {{"", "B1", folder.location(), {}, {"Server One"}},
                               {"", "B2", folder.location(), {}, {"Server One"}}};
  common::Status status = processor.Process({});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(utils::MapProcessError(status.error()).first, 404);
  EXPECT_EQ(status.error().text().rfind("member 'B2': reading ", 0), 0U) << status.error().text();
  EXPECT_TRUE(processor.Response.Members.empty());
}

}  // namespace
}  // namespace solver::cbl::apply_filters
