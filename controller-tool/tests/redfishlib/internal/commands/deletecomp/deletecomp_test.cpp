#include "redfishlib/internal/commands/deletecomp/deletecomp.hpp"

#include <gtest/gtest.h>

#include "support/firmware_command_fixture.hpp"

namespace morvarest::testing {
namespace {

using commands::deletecomp::DeletecompCommand;

constexpr const char* kRepository = "/redfish/v1/UpdateService/ComponentRepository/";

class DeletecompTest : public FirmwareCommandTest {
 protected:
  void put(const std::string& id, const std::string& filename, bool locked = false) {
    ASSERT_TRUE(
        sim->putResource(kRepository + id, R"({"@odata.id":")" + std::string(kRepository) + id +
                                               R"(","Id":")" + id + R"(","Filename":")" + filename +
                                               R"(","Locked":)" + (locked ? "true" : "false") + "}")
            .ok());
  }
  // Locks a component the way the controller does: a queued task names it.
  void lock(const std::string& filename) {
    ASSERT_TRUE(
        sim->putResource(
               "/redfish/v1/UpdateService/UpdateTaskQueue/9",
               R"({"@odata.id":"/redfish/v1/UpdateService/UpdateTaskQueue/9","Filename":")" +
                   filename + R"(","State":"Complete"})")
            .ok());
  }
  size_t left() {
    auto text = sim->resource(kRepository, true).value_or("");
    size_t count = 0;
    for (size_t at = text.find("\"Filename\""); at != std::string::npos;
         at = text.find("\"Filename\"", at + 1))
      ++count;
    return count;
  }
  CommandRun remove(model::Args a) { return run(command, "deletecomp", std::move(a)); }
  DeletecompCommand command;
};

TEST_F(DeletecompTest, NeedsNamesOrAllAndSaysWhenTheRepositoryIsEmpty) {
  CommandRun nothing = remove({});
  EXPECT_EQ(nothing.code, 3);
  EXPECT_EQ(nothing.reason(), "Error: Please include the component(s) you wish to delete");
  EXPECT_EQ(sim->requests().size(), 1u);  // the fixture's login only
  CommandRun empty = remove(args({{"all", Flag()}}));
  EXPECT_EQ(empty.code, 0);
  EXPECT_EQ(empty.printed, "No components found to delete\n");
}

TEST_F(DeletecompTest, ALockedNameStopsTheRunAtOnce) {
  put("1", "a.bin");
  put("2", "b.bin");
  lock("a.bin");
  CommandRun locked = remove(args({{"component", Text("a.bin,b.bin")}}));
  EXPECT_EQ(locked.code, 3);
  EXPECT_EQ(locked.progress,
            "ERROR   : Unable to delete a.bin. It is in use by an install set or update task.\n\n"
            "Error: Cannot find or unable to delete component a.bin\n");
  EXPECT_EQ(left(), 2u);

  CommandRun ordered = remove(args({{"component", Text("2,a.bin")}}));
  EXPECT_EQ(ordered.code, 3);
  EXPECT_EQ(ordered.progress.rfind("Deleted 2\nComponent 2 deleted successfully.\nERROR   :", 0),
            0u)
      << ordered.progress;
  EXPECT_EQ(left(), 1u);
}

TEST_F(DeletecompTest, NamesAreSplitWithoutTrimming) {
  put("1", "a.bin");
  put("2", "b.bin");
  CommandRun quiet = remove(args({{"component", Text("a.bin, b.bin")}}));
  EXPECT_EQ(quiet.code, 3);
  EXPECT_EQ(quiet.progress, "Deleted a.bin\nComponent a.bin deleted successfully.\n");
  EXPECT_EQ(quiet.printed, "");
  CommandRun verbose = remove(args({{"component", Text(" b.bin")}, {"verbose", Flag()}}));
  EXPECT_EQ(verbose.progress, "Error: Cannot find or unable to delete component  b.bin\n");
  EXPECT_EQ(left(), 1u);
}

TEST_F(DeletecompTest, AnIdThatIsAlsoAFileNameSelectsTheLaterMember) {
  put("1", "x.bin");
  put("2", "1");
  CommandRun deleted = remove(args({{"component", Text("1")}}));
  ASSERT_EQ(deleted.code, 0);
  auto text = sim->resource(kRepository, true).value_or("");
  EXPECT_NE(text.find("x.bin"), std::string::npos);
}

TEST_F(DeletecompTest, AllSkipsLockedMembersAndGoesOnAfterAFailure) {
  put("1", "a.bin");
  put("2", "b.bin");
  put("3", "c.bin");
  lock("c.bin");
  sim->failNth("DELETE", "", 1, 500);
  CommandRun quiet = remove(args({{"all", Flag()}}));
  EXPECT_EQ(quiet.code, 3);
  EXPECT_EQ(quiet.progress, "");
  EXPECT_EQ(left(), 2u);  // a.bin failed, b.bin went, c.bin is locked

  CommandRun verbose = remove(args({{"a", Flag()}, {"verbose", Flag()}}));
  EXPECT_EQ(verbose.code, 0);
  EXPECT_EQ(
      verbose.progress,
      "[200] The operation completed successfully.\nDeleted a.bin\nComponent a.bin deleted successfully.\n");

  CommandRun onlyLocked = remove(args({{"all", Flag()}}));
  EXPECT_EQ(onlyLocked.code, 0);
  EXPECT_EQ(onlyLocked.progress, "The operation completed successfully.\n");
  EXPECT_EQ(left(), 1u);
}

TEST_F(DeletecompTest, SessionExpiringBeforeTheDeleteIsAnOrdinaryFailure) {
  put("1", "a.bin");
  sim->failWith("DELETE", std::string(kRepository) + "1", 401, "Base.1.18.NoValidSession");
  CommandRun expired = remove(args({{"component", Text("a.bin")}}));
  EXPECT_EQ(expired.code, 3);
  EXPECT_EQ(expired.progress, "Error: Cannot find or unable to delete component a.bin\n");
}

}  // namespace
}  // namespace morvarest::testing
