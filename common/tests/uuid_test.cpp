#include "common/uuid.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <re2/re2.h>

namespace {

TEST(Uuid, RandomVersion4LowerCaseAndDistinct) {
  const RE2 shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string id = common::newUuid();
    ASSERT_TRUE(RE2::FullMatch(id, shape)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(Uuid, DistinctAcrossThreadsAndAfterAFork) {
  std::mutex mutex;
  std::set<std::string> seen;
  std::vector<std::thread> threads;
  threads.reserve(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      std::vector<std::string> made;
      made.reserve(600);
      for (int i = 0; i < 600; ++i) made.push_back(common::newUuid());  // past one random block
      std::lock_guard lock(mutex);
      seen.insert(made.begin(), made.end());
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(seen.size(), 8u * 600u);

  (void)common::newUuid();  // this thread holds unused random bytes when it forks
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string id = common::newUuid();
    (void)!::write(fds[1], id.data(), id.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  char text[36] = {};
  ssize_t got = ::read(fds[0], text, sizeof(text));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_EQ(got, 36);
  EXPECT_NE(std::string(text, 36), common::newUuid()) << "parent and child drew the same bytes";
}

}  // namespace
