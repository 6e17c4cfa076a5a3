// Resource handles (use, drop and destroy ordering, numbering, threads) and
// the command registry.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qdk1.h"
#include "qwl1.h"

namespace {

// Counts calls of the class's delete callback. It is atomic because the threads test deletes from
// whichever thread drops last.
std::atomic<int> g_deleted{0};
void countDelete(void* object) {
  ++g_deleted;
  delete static_cast<int*>(object);
}

class ResourceHandles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registering the same name again returns the same id, as BadArgumentsAreRefused checks, so
    // every test shares one class. The counter is reset after registration.
    ASSERT_EQ(QWL1_OK, QWL1_RegisterClass("TestObject", countDelete, &_class));
    g_deleted = 0;
  }
  // Each handle gets its own new int, and it starts with one use held by the creator.
  uint32_t create(int value = 7, uint32_t owner = 0) {
    uint32_t h = 0;
    EXPECT_EQ(QWL1_OK, QWL1_Create(_class, new int(value), owner, &h));
    EXPECT_NE(0u, h);
    return h;
  }
  uint32_t _class = 0;
};

TEST_F(ResourceHandles, UseCountsAndDestroyDefersTheDeleteToTheLastDrop) {
  uint32_t h = create(42, 9);
  // The count goes to 1 after Create and to 2 after Use.
  EXPECT_EQ(1, QWL1_TestUseCount(h));  // the creator's use
  EXPECT_EQ(9u, QWL1_Owner(h));
  int* object = static_cast<int*>(QWL1_Use(h));
  ASSERT_NE(nullptr, object);
  EXPECT_EQ(42, *object);
  EXPECT_EQ(2, QWL1_TestUseCount(h));

  // Destroy retires the handle, but the object lives on while the two uses are held.
  EXPECT_EQ(QWL1_OK, QWL1_Destroy(h));
  EXPECT_EQ(nullptr, QWL1_Use(h));  // retired: no new use
  EXPECT_EQ(QWL1_BAD_HANDLE, QWL1_Destroy(h));
  EXPECT_EQ(0, g_deleted.load());
  EXPECT_EQ(42, *object);  // still alive for the users that hold it

  // The first Drop brings the count to 1 and the second to 0, which deletes the object. After that
  // the handle is unknown: TestUseCount gives -1 and Drop gives QWL1_BAD_HANDLE.
  EXPECT_EQ(QWL1_OK, QWL1_Drop(h));
  EXPECT_EQ(0, g_deleted.load());
  EXPECT_EQ(QWL1_OK, QWL1_Drop(h));
  EXPECT_EQ(1, g_deleted.load());
  EXPECT_EQ(-1, QWL1_TestUseCount(h));
  EXPECT_EQ(QWL1_BAD_HANDLE, QWL1_Drop(h));
}

TEST_F(ResourceHandles, DestroyWithoutUsesDeletesAtOnceAndExtraDropsAreRefused) {
  uint32_t h = create();
  // The count reaches 0 without a delete, because the handle is not retired. A further Drop at 0
  // is refused with QWL1_NO_USE.
  EXPECT_EQ(QWL1_OK, QWL1_Drop(h));
  EXPECT_EQ(QWL1_NO_USE, QWL1_Drop(h));
  EXPECT_EQ(0, g_deleted.load());  // not retired yet: kept
  ASSERT_NE(nullptr, QWL1_Use(h));
  EXPECT_EQ(QWL1_OK, QWL1_Drop(h));
  // Destroy with no uses held deletes the object at once.
  EXPECT_EQ(QWL1_OK, QWL1_Destroy(h));
  EXPECT_EQ(1, g_deleted.load());
  EXPECT_EQ(nullptr, QWL1_Use(h));
}

TEST_F(ResourceHandles, BadArgumentsAreRefused) {
  uint32_t h = 0;
  int x = 0;
  EXPECT_EQ(QWL1_BAD_CLASS, QWL1_Create(9999, &x, 0, &h));
  // A null object is refused with the same code as an unknown class.
  EXPECT_EQ(QWL1_BAD_CLASS, QWL1_Create(_class, nullptr, 0, &h));
  uint32_t id = 0;
  EXPECT_EQ(QWL1_BAD_CLASS, QWL1_RegisterClass("X", nullptr, &id));
  EXPECT_EQ(nullptr, QWL1_Use(0));
  uint32_t again = 0;
  ASSERT_EQ(QWL1_OK, QWL1_RegisterClass("TestObject", countDelete, &again));
  EXPECT_EQ(_class, again);
}

TEST_F(ResourceHandles, NumbersAreNotReusedAndSkipZeroAndLiveOnesAfterTheWrap) {
  uint32_t a = create();
  ASSERT_EQ(QWL1_OK, QWL1_Destroy(a));
  ASSERT_EQ(QWL1_OK, QWL1_Drop(a));
  uint32_t b = create();
  EXPECT_NE(a, b);
  // The counter wraps past 0xffffffff to 1, skipping the live `b`.
  QWL1_TestSetNextHandle(b);
  uint32_t c = create();
  // With the next number set to the live b, Create skips it and hands out b + 1.
  EXPECT_EQ(b + 1, c);
  QWL1_TestSetNextHandle(0xffffffffu);
  uint32_t d = create();
  uint32_t e = create();
  // 0xffffffff is still handed out; the counter then wraps and skips 0 for e.
  EXPECT_EQ(0xffffffffu, d);
  EXPECT_NE(0u, e);
  for (uint32_t h : {b, c, d, e}) {
    EXPECT_EQ(QWL1_OK, QWL1_Destroy(h));
    EXPECT_EQ(QWL1_OK, QWL1_Drop(h));
  }
  // Five deletes: a, then b, c, d and e.
  EXPECT_EQ(5, g_deleted.load());
  // Sets the counter back to a small number, away from the wrap.
  QWL1_TestSetNextHandle(1000);
}

TEST_F(ResourceHandles, ThreadsUsingWhileOneDestroysDeleteExactlyOnce) {
  for (int round = 0; round < 20; ++round) {
    g_deleted = 0;
    uint32_t h = create();
    std::vector<std::thread> users;
    std::atomic<int> failedUses{0};
    for (int t = 0; t < 4; ++t) {
      // A Use that comes after Destroy returns null. It is counted and not dropped, since no use
      // was taken.
      users.emplace_back([h, &failedUses] {
        for (int i = 0; i < 200; ++i) {
          int* object = static_cast<int*>(QWL1_Use(h));
          if (object == nullptr) {
            ++failedUses;
            continue;
          }
          EXPECT_EQ(7, *object);
          EXPECT_EQ(QWL1_OK, QWL1_Drop(h));
        }
      });
    }
    std::this_thread::yield();
    EXPECT_EQ(QWL1_OK, QWL1_Destroy(h));
    // Releases the creator's use. Whichever Drop, this one or a user thread's last, brings the
    // count to 0 does the single delete.
    EXPECT_EQ(QWL1_OK, QWL1_Drop(h));
    for (auto& u : users) u.join();
    EXPECT_EQ(1, g_deleted.load());
    EXPECT_EQ(-1, QWL1_TestUseCount(h));
  }
}

int g_lastLength = -1;
// Returns 40 plus the length, so the result shows the handler's value comes back: "abc" gives 43.
int echoLength(const char* text) {
  g_lastLength = static_cast<int>(std::string(text).size());
  return 40 + g_lastLength;
}

TEST(CommandRegistry, RegisterFindRunAndRefuse) {
  const QDK1_Subcommand subs[] = {{"status", "Show it"}, {"reset", "Reset it"}};
  // Subcommands come back in the order given, as name and description pairs.
  ASSERT_EQ(QDK1_OK, QDK1_RegisterCommand("tcmd", "A test command", subs, 2, echoLength));
  EXPECT_EQ(QDK1_EXISTS, QDK1_RegisterCommand("tcmd", "Other", nullptr, 0, echoLength));
  // An empty name and a null handler are both refused.
  EXPECT_EQ(QDK1_BAD_ARGUMENT, QDK1_RegisterCommand("", "x", nullptr, 0, echoLength));
  EXPECT_EQ(QDK1_BAD_ARGUMENT, QDK1_RegisterCommand("y", "x", nullptr, 0, nullptr));

  QDK1_CommandInfo info;
  ASSERT_EQ(QDK1_OK, QDK1_FindCommand("tcmd", &info));
  EXPECT_EQ("A test command", info.description);
  ASSERT_EQ(2u, info.subcommands.size());
  EXPECT_EQ("status", info.subcommands[0].first);
  EXPECT_EQ("Reset it", info.subcommands[1].second);

  int result = -1;
  ASSERT_EQ(QDK1_OK, QDK1_RunCommand("tcmd", "abc", &result));
  EXPECT_EQ(43, result);
  // A null argument reaches the handler as empty text, so the length recorded is 0.
  ASSERT_EQ(QDK1_OK, QDK1_RunCommand("tcmd", nullptr, &result));
  EXPECT_EQ(0, g_lastLength);
  EXPECT_EQ(QDK1_NOT_FOUND, QDK1_RunCommand("nope", "", &result));
  EXPECT_EQ(QDK1_NOT_FOUND, QDK1_FindCommand("nope", &info));
  EXPECT_EQ(QDK1_OK, QDK1_UnregisterCommand("tcmd"));
  EXPECT_EQ(QDK1_NOT_FOUND, QDK1_FindCommand("tcmd", &info));
}

}  // namespace
