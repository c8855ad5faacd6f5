/*
 * Runs the application account provider against a table of scripted native functions, so that
 * return codes, output values and buffer ownership can be checked without the real native side. A
 * test fills the global script, calls a provider built on the table, then looks at the result and
 * at what the fakes recorded. The fixture resets the script and captures the log around each test.
 * The script is one unguarded global, so these tests cannot share a process in parallel.
 */
#include "redfishlib/internal/nativebridge/app_account.hpp"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include <gtest/gtest.h>

#include "redfishlib/internal/nativebridge/native_functions.hpp"

namespace {

using namespace morvarest::nativebridge;
namespace logging = morvarest::logging;

// What the scripted native side answers and what it saw.
struct Script {
  // The code that most functions in the table return. The list and session fakes fill their
  // outputs only when it is 0.
  int rc = 0;
  int morvaType = 0;
  int exists = 0;
  // Null here lets the session function succeed while handing back a null text.
  const char* sessionId = nullptr;
  const char* sessionLocation = nullptr;
  int listCount = 0;
  // The detect fake appends to this, while the generate and delete fakes replace it, so after one
  // of those it holds the arguments of the last call alone.
  std::vector<std::string> seenTexts;
  std::string seenDebugDir;
  int freedLists = 0;
} script;

// Allocates with malloc, since the table gives memory back through std::free. The extra byte holds
// the terminating zero.
char* nativeCopy(const char* text) {
  char* copy = static_cast<char*>(std::malloc(std::strlen(text) + 1));
  std::strcpy(copy, text);
  return copy;
}

// The entries are positional, so their order must follow the members of NativeFunctions. The
// lambdas capture nothing and exchange data with the tests through the global script.
const NativeFunctions kScripted = {
    [] { return script.rc; },
    [](const char* id, int* type, int* security) {
      script.seenTexts.push_back(id);
      *type = script.morvaType;
      *security = 3;
      return script.rc;
    },
    [](const char* id, const char* name, const char* salt, const char* user, const char* password,
       const char* owner) {
      // A std::string cannot be built from a null pointer, so a null owner is recorded as a
      // visible marker.
      script.seenTexts = {id, name, salt, user, password, owner == nullptr ? "<null>" : owner};
      return script.rc;
    },
    [](const char*, const char*, const char*, const char*, const char*, const char*) {
      return script.rc;
    },
    [](const char*, unsigned char* exists) {
      *exists = static_cast<unsigned char>(script.exists);
      return script.rc;
    },
    [](const char*, const char*, const char*) { return script.rc; },
    [](const char* id, const char* user, const char* password) {
      script.seenTexts = {id, user, password};
      return script.rc;
    },
    [](const char*, const char*, const char*, char*** ids, char*** names, int* count,
       unsigned char** inTpm, unsigned char** inMorva) {
      *count = script.listCount;
      // The arrays have room for two entries, so listCount must be 0 or 2. The second name is null
      // and one flag is 7 instead of 1, which shows that a null name becomes an empty text and
      // that a byte other than 1 can still mean true.
      if (script.rc == 0 && script.listCount > 0) {
        *ids = static_cast<char**>(std::calloc(2, sizeof(char*)));
        *names = static_cast<char**>(std::calloc(2, sizeof(char*)));
        (*ids)[0] = nativeCopy("id-0");
        (*ids)[1] = nativeCopy("id-1");
        (*names)[0] = nativeCopy("name-0");
        (*names)[1] = nullptr;
        *inTpm = static_cast<unsigned char*>(std::calloc(2, 1));
        *inMorva = static_cast<unsigned char*>(std::calloc(2, 1));
        (*inTpm)[0] = 1;
        (*inMorva)[1] = 7;
      }
      return script.rc;
    },
    [](char** ids, char** names, unsigned char* inTpm, unsigned char* inMorva, int count) {
      // The texts go first and the arrays that point to them after. free accepts null, so the
      // missing second name needs no check.
      for (int i = 0; i < count; ++i) {
        std::free(ids[i]);
        std::free(names[i]);
      }
      std::free(ids);
      std::free(names);
      std::free(inTpm);
      std::free(inMorva);
      // Counted so that a test can tell a list released once from one leaked or released twice.
      ++script.freedLists;
    },
    [](const char*, const char*, const char*, char** token, char** location) {
      // Both texts are malloc copies that pass to the caller, to match the std::free in the last
      // entry of the table.
      if (script.rc == 0) {
        *token = script.sessionId ? nativeCopy(script.sessionId) : nullptr;
        *location = script.sessionLocation ? nativeCopy(script.sessionLocation) : nullptr;
      }
      return script.rc;
    },
    [](const char* shortId, const char** full) {
      // This text is static, unlike the session texts, so the caller must not free it.
      static const char kFull[] = "00000000-0000-0000-0000-00000000abcd";
      *full = std::strcmp(shortId, "abcd") == 0 ? kFull : nullptr;
      // The code follows from the lookup and not from script.rc: "abcd" gives 0 and another id
      // gives 1 with a null text.
      return *full != nullptr ? 0 : 1;
    },
    [](const char* directory) { script.seenDebugDir = directory; },
    [](void* memory) { std::free(memory); },
};

// Collects log entries in one string. Both methods take the lock and text returns a copy, so a
// test can read it while another thread still writes.
class CaptureSink : public logging::Sink {
 public:
  common::Status Write(std::string_view entry) override {
    std::lock_guard lock(mutex_);
    text_ += entry;
    return {};
  }
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  std::mutex mutex_;
  std::string text_;
};

class NativeBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The script is global, so values left by the previous test would otherwise carry over.
    script = Script{};
    sink_ = std::make_shared<CaptureSink>();
    auto level = std::make_shared<logging::AtomicLevel>(logging::Level::kDebug);
    logging::EncoderSettings settings;
    settings.json = true;
    logging::StructuredLogger captured(settings, {{level, sink_}});
    // This global hook decides where the bridge logs. The lambda keeps its own copy of the logger,
    // so TearDown has to replace it or later tests would still write to this sink.
    logger = [captured] { return captured; };
  }
  void TearDown() override {
    logger = [] { return logging::Logger(); };
  }

  std::shared_ptr<CaptureSink> sink_;
};

TEST_F(NativeBridgeTest, FailureCarriesKindAndNativeCode) {
  script.rc = -60;
  auto ready = NewProvider(&kScripted)->ReadyToUse();
  ASSERT_FALSE(ready.ok());
  // The text runs from the outside in: first the kind, then the wrapped call with its code. Both
  // is and as have to see through that wrapping.
  EXPECT_EQ(ready.error().text(),
            "appaccount: VNIC not ready: appaccount: ReadyToUse failed with QXSRV_RC -60");
  EXPECT_TRUE(ready.error().is(ErrVNICNotReady));
  ASSERT_NE(ready.error().as<QxsrvError>(), nullptr);
  EXPECT_EQ(ready.error().as<QxsrvError>()->RC, -60);
  std::string log = sink_->text();
  EXPECT_NE(log.find("VNIC is NOT Ready to use"), std::string::npos);
  EXPECT_NE(log.find("native call failed"), std::string::npos);
}

TEST_F(NativeBridgeTest, CodesMapToKinds) {
  struct Case {
    const char* name;
    int rc;
    int morvaType;
    const common::Error* kind;
  };
  // A code is read together with the call it came from, and for DetectMORVA also with the type: -1
  // with type 100 means a missing driver, while -1 with type 5 is the general detection error.
  // Codes without a meaning of their own, such as 9 for Reactivate or 5 for Delete, end up as the
  // general kind of that call.
  const Case cases[] = {
      {"DetectMORVA", -1, 100, &ErrDrellDriverMissing},
      {"DetectMORVA", -1, 5, &ErrDetectMORVA},
      {"DetectMORVA", -50, 0, &ErrVnicNotEnabled},
      {"DetectMORVA", -2, 0, &ErrInvalidCommandLine},
      {"Generate", -55, 0, &ErrAccountExists},
      {"Generate", -54, 0, &ErrSavingInTPM},
      {"Generate", -53, 0, &ErrSavingInMORVA},
      {"Generate", -8, 0, &ErrInvalidCredentials},
      {"Generate", -7, 0, &ErrGenerateAndSave},
      {"Reactivate", -8, 0, &ErrInvalidCredentials},
      {"Reactivate", 9, 0, &ErrReactivate},
      {"Delete", -8, 0, &ErrInvalidCredentials},
      {"Delete", 5, 0, &ErrRemoveAccount},
      {"Exists", 4, 0, &ErrExistsCheck},
      {"Session", 2, 0, &ErrTokenInactive},
      {"Session", 1, 0, &ErrVnicLogin},
      {"List", -62, 0, &ErrTokenInactive},
      {"List", 3, 0, &ErrAppIdList},
  };
  for (const auto& c : cases) {
    script.rc = c.rc;
    script.morvaType = c.morvaType;
    auto provider = NewProvider(&kScripted);
    // Starts out ok, so a call that succeeds against expectation is caught by the assertion below.
    common::Status status;
    std::string name = c.name;
    if (name == "DetectMORVA") {
      auto result = provider->DetectMORVA();
      if (!result.ok()) status = result.error();
    } else if (name == "Generate") {
      status = provider->GenerateAppToken();
    } else if (name == "Reactivate") {
      status = provider->ReactivateAppToken();
    } else if (name == "Delete") {
      status = provider->DeleteAppToken();
    } else if (name == "Exists") {
      auto result = provider->AppIdExistsInTPM();
      if (!result.ok()) status = result.error();
    } else if (name == "Session") {
      auto result = provider->GetSessionID();
      if (!result.ok()) status = result.error();
    } else {
      // Any name not matched above lands here, so a misspelt case would run as List.
      auto result = provider->ListAppAccounts();
      if (!result.ok()) status = result.error();
    }
    // This must stop the test, because error() is used right after it and needs a failed status.
    ASSERT_FALSE(status.ok()) << c.name << " " << c.rc;
    EXPECT_TRUE(status.error().is(*c.kind))
        << c.name << " " << c.rc << ": " << status.error().text();
    // Mapping to a kind must not lose the native code.
    EXPECT_EQ(status.error().as<QxsrvError>()->RC, c.rc);
  }
}

TEST_F(NativeBridgeTest, SuccessResults) {
  script.rc = 0;
  script.morvaType = 6;
  auto detected = NewProvider(&kScripted)->DetectMORVA();
  ASSERT_TRUE(detected.ok());
  EXPECT_EQ(detected->MORVAType, 6);
  EXPECT_EQ(detected->SecurityState, 3);
  // NewProvider was given no application id, so this is the default one.
  EXPECT_EQ(script.seenTexts.at(0), "axbt_pszmbnpe");

  auto empty =
      NewProvider(&kScripted)->GetSessionID();  // code 0, no texts: two empty texts, no error
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->SessionID, "");
  script.sessionId = "token";
  script.sessionLocation = "/redfish/v1/SessionService/Sessions/9";
  auto session = NewProvider(&kScripted)->GetSessionID();
  EXPECT_EQ(session->SessionID, "token");
  EXPECT_EQ(session->SessionLocation, "/redfish/v1/SessionService/Sessions/9");

  script.listCount = 2;
  auto accounts = NewProvider(&kScripted)->ListAppAccounts();
  ASSERT_TRUE(accounts.ok());
  ASSERT_EQ(accounts->size(), 2u);
  EXPECT_EQ((*accounts)[0].ApplicationID, "id-0");
  EXPECT_TRUE((*accounts)[0].ExistsInTPM);
  EXPECT_FALSE((*accounts)[0].ExistsInMORVA);
  EXPECT_EQ((*accounts)[1].ApplicationName, "");
  EXPECT_TRUE((*accounts)[1].ExistsInMORVA);
  // The accounts were read after the native list had been released, so they have to be copies. One
  // release for one successful list is expected.
  EXPECT_EQ(script.freedLists, 1);
  // This code means an empty list and not an error. listCount is still 2, but the fake fills
  // nothing unless the code is 0.
  script.rc = -37;
  EXPECT_TRUE(NewProvider(&kScripted)->ListAppAccounts()->empty());

  script.rc = 0;
  EXPECT_EQ(*NewProvider(&kScripted)->ExpandAppId("abcd"), "00000000-0000-0000-0000-00000000abcd");
  auto missing = NewProvider(&kScripted)->ExpandAppId("zzzz");
  EXPECT_TRUE(missing.error().is(ErrExpandAppId));
  // The 1 comes from the fake's own lookup, as script.rc is 0 again here.
  EXPECT_EQ(missing.error().as<QxsrvError>()->RC, 1);
}

TEST_F(NativeBridgeTest, ParamsDefaultToOwnAppAndSecretsAreWiped) {
  std::vector<std::string> wipedSecrets;
  // Sees each buffer at its release, when a secret must already be overwritten. A secret that was
  // not is recorded with its content, so the failed comparison shows what was left. An empty
  // buffer counts as zero.
  ReleaseObserver observe = [&wipedSecrets](const char* buffer, size_t size, bool secret) {
    if (!secret) return;
    bool allZero = std::all_of(buffer, buffer + size, [](char c) { return c == 0; });
    wipedSecrets.push_back(allZero ? "zero" : std::string(buffer, size));
  };
  script.rc = 0;
  ASSERT_TRUE(NewProviderWithParams("", "", "", "admin", "pw", &kScripted, observe)
                  ->GenerateAppToken()
                  .ok());
  // The empty id, name and salt each fall back to the default application id, and the owner is
  // passed as null and not as an empty text.
  EXPECT_EQ(script.seenTexts, (std::vector<std::string>{"axbt_pszmbnpe", "axbt_pszmbnpe",
                                                        "axbt_pszmbnpe", "admin", "pw", "<null>"}));
  ASSERT_TRUE(NewProviderWithParams("", "", "", "", "", &kScripted, observe)
                  ->DeleteAppTokenUsingCreds("root", "secret")
                  .ok());
  EXPECT_EQ(script.seenTexts, (std::vector<std::string>{"axbt_pszmbnpe", "root", "secret"}));
  EXPECT_EQ(wipedSecrets,
            std::vector<std::string>(5, "zero"));  // salt, user, password; user, password
}

TEST_F(NativeBridgeTest, NativeDebugOnlyAtDebugFileLevel) {
  logging::LevelController levels{std::make_shared<logging::AtomicLevel>(),
                                  std::make_shared<logging::AtomicLevel>(),
                                  std::make_shared<logging::AtomicLevel>(logging::Level::kInfo)};
  // The file level is still info, so the folder must not reach the native side.
  PrepareNativeDebug(&levels, "/tmp", logging::StructuredLogger(), &kScripted);
  EXPECT_EQ(script.seenDebugDir, "");
  levels.File->Set(logging::Level::kDebug);
  // With debug on, a folder of spaces still counts as no folder.
  PrepareNativeDebug(&levels, "  ", logging::StructuredLogger(), &kScripted);
  EXPECT_EQ(script.seenDebugDir, "");
  PrepareNativeDebug(&levels, " /tmp/logs ", logging::StructuredLogger(), &kScripted);
  EXPECT_EQ(script.seenDebugDir, "/tmp/logs");
  // No expectation follows: the call only has to return when there is no level controller.
  PrepareNativeDebug(nullptr, "/tmp", logging::StructuredLogger(), &kScripted);
}

}  // namespace
