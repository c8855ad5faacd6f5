// What the filter routes answer for pkg_details.json documents of every shape the file takes:
// written by the converter, with null lists, with unknown keys, with raw members of any type, and
// with a member of the wrong type. The answers are pinned, so a change to the records these routes
// read cannot widen or narrow what they accept unnoticed.
#include <gtest/gtest.h>

#include <string>

#include "cbl/pkg_folder.hpp"
#include "common/json.hpp"
#include "lib/cbl/apply_filters/apply_filters.hpp"
#include "lib/cbl/get_cbl_filter/get_cbl_filter.hpp"
#include "lib/cbl/utils/utils.hpp"

namespace solver::cbl {
namespace {

// The text for one route's result: its JSON answer on success, otherwise a status number and the
// error text. The folder's path is masked so that the expected refusals can be written as
// constants.
std::string outcome(const common::Status& status, const std::string& answer,
                    const std::string& location) {
  if (status.ok()) return answer;
  std::string text = status.error().text();
  // The search starts again at the front after each replacement, so it ends only because "<dir>"
  // does not itself contain the location. The location must not be empty, since an empty text is
  // found at 0 every time.
  for (size_t at = text.find(location); at != std::string::npos; at = text.find(location))
    text.replace(at, location.size(), "<dir>");
  // The first half of the mapped pair is the status number, so a document that cannot be parsed
  // gives a text starting "500 member 'B1': parsing ...".
  return std::to_string(utils::MapProcessError(status.error()).first) + " " + text;
}

// The apply-filters answer (for "Server One" on Linux) and the filter-list answer for one document.
std::pair<std::string, std::string> answers(const std::string& document) {
  // A folder of its own for each call, so that no case can read a document left by an earlier one.
  testing::PkgFolder folder;
  folder.write("B1", document);
  apply_filters::Processor apply;
  // The id "B1" has to equal the folder name written above, because the routes find the file
  // through location and id. The generation comes from this request, which is why the apply answer
  // shows "Kyr11" even for a document that names none.
  apply.Request.Members = {{"Kyr11", "B1", folder.location(), {"linux"}, {"Server One"}}};
  const common::Status applied = apply.Process({});
  // The second route runs whatever the first one answered, so a document refused by one and
  // accepted by the other would show up as a difference.
  get_cbl_filter::Processor filters;
  filters.Members = {{"B1", folder.location()}};
  const common::Status listed = filters.Process({});
  return {
      outcome(applied, applied.ok() ? common::json::encode(apply.Response) : "", folder.location()),
      outcome(listed, listed.ok() ? common::json::encode(filters.Response) : "",
              folder.location())};
}

// A key with its value and no comma on either side; whoever inserts it supplies the commas. The
// platform is "0x1A" here but "0x1a" in the component's SupportedProducts, so a kept component
// also shows that platform ids match regardless of case.
constexpr const char* kInformation =
    R"("PrerequisiteOSAndPlatformInformation":{"SupportedOSInfo":[{"Major":"9","Minor":"0","Id":1,)"
    R"("Name":"Red Hat 9","OsShortName":"rhel"}],"SupportedPlatforms":["0x1A"],)"
    R"("PlatformToOSMapping":{"0x1A":[1]},"SupportedProducts":[{"ServerModels":[{"PlatformId":"0x1A",)"
    R"("Model":"Server One"}],"Family":"Rack","ServerCount":1}],"TRESKGeneration":["Kyr11"]})";

// A bundle around `manifest` (the Manifest list's members) with the platform record above.
std::string bundleWith(const std::string& manifest, const std::string& extra = "") {
  // `extra` lands inside the bundle object right after the platform record, so it must start with
  // a comma. It may repeat a key already written above it, which is how a case puts a second value
  // of another type under the same key.
  return R"({"Manifests":[{"AffectedList":[],"AuthenticationDetails":{},"BundleId":"B",)"
         R"("DeniedList":[],"Manifest":[)" +
         manifest + R"(],"Prerequisites":[],)" + kInformation + extra +
         R"(,"SupplementBundleLocation":[],"VMwareAddonInfo":[]}],"SchemaVersion":"2.0"})";
}

// One component as the converter writes it, with `files` as its Files list.
std::string componentWith(const std::string& files, const std::string& extra = "") {
  // `files` is pasted in as raw JSON, so "null" or "{}" can stand where the list belongs. `extra`
  // goes last in the component object and needs a leading comma. With "BundleIndex" in it the key
  // occurs twice, first as 0 and then as "2", and the expected refusal shows that the repeated
  // value is checked too.
  return R"({"BundleIndex":0,"Category":"Firmware - Network","ComponentLocation":"","CompsigCount":0,)"
         R"("DeviceClass":"C1","DisplayCategory":"NetworkingAdapters","Devices":{"Device":[)"
         R"({"DeviceName":"nic","FirmwareImages":[{"FileName":"nic.fwpkg","Order":1}],"Target":"T1",)"
         R"("Version":"1.0"}]},"Enhancements":"","Files":)" +
         files +
         R"(,"Fixes":"","InstallationDependency":{},"Name":"nic","PackageFormat":"fwpkg",)"
         R"("PerDeviceInstallTimeSeconds":0,"RebootRequired":"no","SWKeys":[],"SupportURL":"",)"
         R"("SupportedDevices":["T1"],"SupportedOperatingSystems":[{"OS":"Linux","Names":["Red Hat 9"],)"
         R"("Version":["9.0"]}],"SupportedPlatforms":false,"SupportedProducts":["0x1a"],)"
         R"("Type":"Firmware","UpdatableBy":["Bmc"])" +
         extra + "}";
}

// Returns the whole Files list, brackets included, with a single file in it. `extra` is added
// inside that file's object, not after it, and again has to begin with a comma.
std::string fileWith(const std::string& extra = "") {
  return R"([{"Checksum":[{"Filename":"nic.fwpkg","SHA1Sum":"a","SHA256Sum":"b"}],)"
         R"("ComponentSizeInKB":1,"CompsigList":[],"FileList":[],"Name":"nic.fwpkg","SHA1Sum":"a",)"
         R"("SHA256Sum":"b","SoftwarePlatforms":[{"ProductLineID":"P","Version":"1"}],"TargetGUIDs":[],)"
         R"("TypeOfChange":"1","Version":"1.0","VibList":[{"Name":"v","Version":"1"}])" +
         extra + "}]";
}

TEST(PkgDetailsRoutesTest, AnswersForEachShapeOfTheFile) {
  // The filter answer when the component passes: the type comes from its Category, the name from
  // its Name, and file name, checksum and version from its one file.
  const std::string kept =
      R"({"members":[{"serverGeneration":"Kyr11","baseBundleTRESKId":"B1","componentSource":)"
      R"("Firmware baseline","applicableComponentTypes":["Firmware - Network"],)"
      R"("applicableComponents":[{"type":"Firmware - Network","filename":"nic.fwpkg",)"
      R"("sHA256Sum":"b","version":"1.0","name":"nic"}]}]})";
  // The single operating system, "Red Hat 9" with the short name "rhel", is counted as linux 1.
  // The mapping's key comes out as "0x1a" although the document has "0x1A", while platformId keeps
  // its spelling.
  const std::string listed =
      R"({"members":[{"serverGeneration":"Kyr11","baseBundleTRESKId":"B1","supportedProducts":)"
      R"([{"serverModels":[{"platformId":"0x1A","model":"Server One"}],"family":"Rack",)"
      R"("serverCount":1}],"osFamilyCount":{"linux":1,"windows":0,"azure":0,"vmware":0,"others":0},)"
      R"("supportedOSInfo":[{"id":1,"osName":"Red Hat 9","osFamily":"Linux"}],)"
      R"("platformToOSMapping":{"0x1a":[1]}}]})";
  // When nothing passes, the member is still answered, with null rather than empty lists. The
  // status stays a success, so this differs from a refusal.
  const std::string nothingKept =
      R"({"members":[{"serverGeneration":"Kyr11","baseBundleTRESKId":"B1","componentSource":)"
      R"("Firmware baseline","applicableComponentTypes":null,"applicableComponents":null}]})";
  // A component whose lists are null down to the firmware images of a device. It is placed after
  // one with null Files, so a null must neither be refused nor stop the reading of what follows.
  const std::string nullLists =
      R"({"BundleIndex":0,"Category":"Firmware - Storage Disk","DeviceClass":)"
      R"("F6DE0320-2E0F-489A-B238-6DD8AE7C3811","Devices":{"Device":[{"DeviceName":"d",)"
      R"("FirmwareImages":null}]},"Files":null,"InstallationDependency":null,"Name":"drive",)"
      R"("SWKeys":null,"SupportedDevices":null,"SupportedOperatingSystems":null,)"
      R"("SupportedPlatforms":null,"SupportedProducts":null})";
  // The component is the same complete one that passes elsewhere, so only the null platform record
  // can account for the empty apply answer.
  const std::string olderBundle =
      R"({"Manifests":[{"Manifest":[)" + componentWith(fileWith()) +
      R"(],"PrerequisiteOSAndPlatformInformation":{"SupportedOSInfo":null,)"
      R"("SupportedPlatforms":null,"PlatformToOSMapping":null,"SupportedProducts":null}}],)"
      R"("SchemaVersion":"2.0"})";
  // Null and missing lists come out as null, but the platform mapping comes out as an empty
  // object. The generation is empty because this route takes it from the document, not from the
  // request.
  const std::string withoutPlatforms =
      R"({"members":[{"serverGeneration":"","baseBundleTRESKId":"B1","supportedProducts":null,)"
      R"("osFamilyCount":{"linux":0,"windows":0,"azure":0,"vmware":0,"others":0},)"
      R"("supportedOSInfo":null,"platformToOSMapping":{}}]})";
  // Puts an unknown key at the root, in the bundle, in the component and in the file, each time
  // with a value of another type. It is assembled by hand because `bundleWith` has no place for a
  // key at the root.
  const std::string unknownEverywhere = R"({"Odd":1,"Manifests":[{"Odd":[1],"Manifest":[)" +
                                        componentWith(fileWith(R"(,"Odd":{})"), R"(,"Odd":"x")") +
                                        "]," + kInformation + R"(}],"SchemaVersion":"2.0"})";
  // Members that are accepted with any type: a number for InstallationDependency, an object for
  // SupportedPlatforms, mixed elements in FirmwareImages. The freedom is limited, as
  // FirmwareImages itself must still be a list, which a later case checks. The system name is in
  // lower case here and still matches.
  const std::string rawOfAnyType = bundleWith(
      R"({"Name":"nic","Category":"Firmware - Network","SupportedProducts":["0x1A"],)"
      R"("SupportedOperatingSystems":[{"Names":["red hat 9"]}],"InstallationDependency":5,)"
      R"("SupportedPlatforms":{"a":1},"Devices":{"Device":[{"FirmwareImages":[1,"x",null,[]]}]},)"
      R"("Files":[{"Name":"nic.fwpkg","SHA256Sum":"b","Version":"1.0","SHA512Sum":5,)"
      R"("Checksum":[{"SHA512Sum":5}]}]})",
      R"(,"AuthenticationDetails":3,"AffectedList":[1,"x"],"DeniedList":[{"Filename":2}])");
  // Keys in lower case throughout must fill the same members as the usual spelling. The document
  // leaves out SupportedOSInfo, the platform mapping and the generation, so the filter-list answer
  // is shorter.
  const std::string lowerCaseKeys =
      R"({"manifests":[{"manifest":[{"name":"nic","category":"Firmware - Network",)"
      R"("supportedproducts":["0x1A"],"supportedoperatingsystems":[{"names":["Red Hat 9"]}],)"
      R"("files":[{"name":"nic.fwpkg","sha256sum":"b","version":"1.0"}]}],)"
      R"("prerequisiteosandplatforminformation":{"supportedproducts":[{"servermodels":[)"
      R"({"platformid":"0x1A","model":"Server One"}]}]}}]})";
  // Members missing from a product take their defaults here: family is empty and serverCount is 0.
  const std::string lowerCaseListed =
      R"({"members":[{"serverGeneration":"","baseBundleTRESKId":"B1","supportedProducts":)"
      R"([{"serverModels":[{"platformId":"0x1A","model":"Server One"}],"family":"",)"
      R"("serverCount":0}],"osFamilyCount":{"linux":0,"windows":0,"azure":0,"vmware":0,"others":0},)"
      R"("supportedOSInfo":null,"platformToOSMapping":{}}]})";
  // The same text as `kept`. The component passes the "linux" filter although this document has no
  // SupportedOSInfo list.
  const std::string keptLowerCase =
      R"({"members":[{"serverGeneration":"Kyr11","baseBundleTRESKId":"B1","componentSource":)"
      R"("Firmware baseline","applicableComponentTypes":["Firmware - Network"],)"
      R"("applicableComponents":[{"type":"Firmware - Network","filename":"nic.fwpkg",)"
      R"("sHA256Sum":"b","version":"1.0","name":"nic"}]}]})";
  // Start of each refusal; the rest is the path to the wrong member, what was expected and what
  // was found. Both routes must give the same text.
  const std::string refused = "500 member 'B1': parsing \"<dir>/B1/manifest/pkg_details.json\": ";

  // `apply` and `filters` hold the complete expected text of each route, either the encoded JSON
  // or the refusal.
  struct Case {
    const char* name;
    std::string document;
    std::string apply;
    std::string filters;
  };
  // The accepted shapes come first, then one wrong type per row. A null document counts as an
  // empty one and is not refused, whereas an object in place of a list is. Inside the platform
  // record the path continues after a colon and a blank instead of a dot, and the rows pin that
  // too.
  const Case cases[] = {
      {"as the converter writes it", bundleWith(componentWith(fileWith())), kept, listed},
      {"null lists", bundleWith(componentWith("null") + "," + nullLists), nothingKept, listed},
      {"an older bundle's null platform record", olderBundle, nothingKept, withoutPlatforms},
      {"unknown keys at every level", unknownEverywhere, kept, listed},
      {"raw members of any type", rawOfAnyType, kept, listed},
      {"keys in another case", lowerCaseKeys, keptLowerCase, lowerCaseListed},
      {"a whole-document null", "null", nothingKept, withoutPlatforms},
      {"text for a number", bundleWith(componentWith(fileWith(), R"(,"BundleIndex":"2")")),
       refused + "Manifests[0].Manifest[0].BundleIndex: expected int64, got string",
       refused + "Manifests[0].Manifest[0].BundleIndex: expected int64, got string"},
      {"an object for the file list", bundleWith(componentWith("{}")),
       refused + "Manifests[0].Manifest[0].Files: expected array, got object",
       refused + "Manifests[0].Manifest[0].Files: expected array, got object"},
      {"a text for a software platform",
       bundleWith(componentWith(fileWith(R"(,"SoftwarePlatforms":["x"])"))),
       refused +
           "Manifests[0].Manifest[0].Files[0].SoftwarePlatforms[0]: expected object, got string",
       refused +
           "Manifests[0].Manifest[0].Files[0].SoftwarePlatforms[0]: expected object, got string"},
      {"a number for a VIB name", bundleWith(componentWith(fileWith(R"(,"VibList":[{"Name":1}])"))),
       refused + "Manifests[0].Manifest[0].Files[0].VibList[0].Name: expected string, got number 1",
       refused +
           "Manifests[0].Manifest[0].Files[0].VibList[0].Name: expected string, got number 1"},
      {"a number for a checksum's file name",
       bundleWith(componentWith(fileWith(R"(,"Checksum":[{"Filename":1}])"))),
       refused +
           "Manifests[0].Manifest[0].Files[0].Checksum[0].Filename: expected string, got number 1",
       refused +
           "Manifests[0].Manifest[0].Files[0].Checksum[0].Filename: expected string, got number 1"},
      {"a number for a device name",
       bundleWith(componentWith(fileWith(), R"(,"Devices":{"Device":[{"DeviceName":5}]})")),
       refused +
           "Manifests[0].Manifest[0].Devices.Device[0].DeviceName: expected string, got number 5",
       refused +
           "Manifests[0].Manifest[0].Devices.Device[0].DeviceName: expected string, got number 5"},
      {"an object for the firmware images",
       bundleWith(componentWith(fileWith(), R"(,"Devices":{"Device":[{"FirmwareImages":{}}]})")),
       refused +
           "Manifests[0].Manifest[0].Devices.Device[0].FirmwareImages: expected array, got object",
       refused +
           "Manifests[0].Manifest[0].Devices.Device[0].FirmwareImages: expected array, got object"},
      {"a text for an operating system id",
       bundleWith(componentWith(fileWith()),
                  R"(,"PrerequisiteOSAndPlatformInformation":{"SupportedOSInfo":[{"Id":"x"}]})"),
       refused +
           "Manifests[0].PrerequisiteOSAndPlatformInformation: SupportedOSInfo[0].Id: expected int64, got string",
       refused +
           "Manifests[0].PrerequisiteOSAndPlatformInformation: SupportedOSInfo[0].Id: expected int64, got string"},
      {"a number for a key of a software key",
       bundleWith(componentWith(fileWith(), R"(,"SWKeys":[1])")),
       refused + "Manifests[0].Manifest[0].SWKeys[0]: expected object, got number 1",
       refused + "Manifests[0].Manifest[0].SWKeys[0]: expected object, got number 1"},
      {"an object for the bundle list", R"({"Manifests":{}})",
       refused + "Manifests: expected array, got object",
       refused + "Manifests: expected array, got object"},
      {"a number for the schema version", R"({"Manifests":[],"SchemaVersion":2})",
       refused + "SchemaVersion: expected string, got number 2",
       refused + "SchemaVersion: expected string, got number 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [apply, filters] = answers(c.document);
    // Both comparisons are expectations, not assertions, so a mismatch in one route still leaves
    // the other route and the remaining documents checked.
    EXPECT_EQ(apply, c.apply);
    EXPECT_EQ(filters, c.filters);
  }
}

}  // namespace
}  // namespace solver::cbl
