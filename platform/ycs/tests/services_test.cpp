/*
 * Tests the process services behind qkv1.h: a once-gate, a lock, an in-place tokenizer, a
 * case-blind compare, process info lookups, the task name that QKV1_Main stores, and environment
 * reads. Each test calls the library directly and checks return codes and side effects. Some state
 * lives in globals: g_runs and g_finished are shared between slowRoutine and the first test, and
 * g_inner is shared between outerRoutine and the nesting test.
 */
#include "qkv1.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Only slowRoutine writes these; the first test reads them to count runs and to see whether any
// thread returned before the routine ended.
std::atomic<int> g_runs{0};
std::atomic<bool> g_finished{false};

void slowRoutine(void* arg) {
  // Long enough that the other threads arrive while it runs.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  g_runs += *static_cast<int*>(arg);
  g_finished = true;
}

TEST(OnceGate, EightThreadsRunTheRoutineOnceAndAllWaitForIt) {
  // Static, so the gate keeps its state for the whole process; the extra call after the joins hits
  // the same, already-run gate.
  static QKV1_Once gate;
  int one = 1;
  std::atomic<int> sawUnfinished{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      EXPECT_EQ(QKV1_InitializeOnce(&gate, slowRoutine, &one), 0);
      // A thread that gets past the gate before g_finished is set did not wait for the routine;
      // sawUnfinished counts such threads.
      if (!g_finished) sawUnfinished++;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(g_runs.load(), 1);
  EXPECT_EQ(sawUnfinished.load(), 0);
  QKV1_InitializeOnce(&gate, slowRoutine, &one);
  EXPECT_EQ(g_runs.load(), 1);
}

QKV1_Once g_inner;
int g_innerRuns = 0;
void innerRoutine(void*) { ++g_innerRuns; }
// The inner gate is entered from inside the outer gate's routine, so the test needs nested gates
// not to block each other; the later direct call on g_inner must find it already run.
void outerRoutine(void* count) {
  ++*static_cast<int*>(count);
  QKV1_InitializeOnce(&g_inner, innerRoutine, nullptr);
}

TEST(OnceGate, RoutineMayEnterAnotherGate) {
  QKV1_Once outer;
  int outerRuns = 0;
  QKV1_InitializeOnce(&outer, outerRoutine, &outerRuns);
  QKV1_InitializeOnce(&outer, outerRoutine, &outerRuns);
  QKV1_InitializeOnce(&g_inner, innerRoutine, nullptr);
  EXPECT_EQ(outerRuns, 1);
  EXPECT_EQ(g_innerRuns, 1);
}

void throwingRoutine(void* count) {
  ++*static_cast<int*>(count);
  throw std::runtime_error("boom");
}

TEST(OnceGate, ThrowingRoutineCountsAsRun) {
  QKV1_Once gate;
  int runs = 0;
  // The throw does not reach the caller: the call still returns 0, and the gate counts as done, so
  // runs stays 1.
  EXPECT_EQ(QKV1_InitializeOnce(&gate, throwingRoutine, &runs), 0);
  EXPECT_EQ(QKV1_InitializeOnce(&gate, throwingRoutine, &runs), 0);
  EXPECT_EQ(runs, 1);
}

TEST(Lock, ExcludesOtherThreads) {
  QKV1_Lock lock;
  ASSERT_EQ(QKV1_InitializeLock(&lock), 0);
  long counter = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      // 4 threads times 10000 increments gives 40000 only if no two increments overlap.
      for (int j = 0; j < 10000; ++j) {
        ASSERT_EQ(QKV1_GetLock(&lock), 0);
        ++counter;
        ASSERT_EQ(QKV1_ReleaseLock(&lock), 0);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 40000);
  EXPECT_EQ(QKV1_DestroyLock(&lock), 0);
}

std::vector<std::string> tokens(const char* text, const char* delimiters) {
  std::string copy(text);
  // QKV1_Tokenize writes terminators into the text, so it gets a writable copy; the loop ends when
  // it returns null.
  char* cursor = &copy[0];
  std::vector<std::string> out;
  while (char* t = QKV1_Tokenize(&cursor, delimiters)) out.push_back(t);
  return out;
}

TEST(Tokenize, EmptyTokensKeepFieldPositions) {
  struct Case {
    const char* text;
    const char* delims;
    std::vector<std::string> want;
  };
  // An empty field is kept, not skipped: ";a;" gives "", "a" and "", and "" gives one empty token.
  const Case cases[] = {
      {"a;b;c", ";", {"a", "b", "c"}},
      {"a;;c", ";", {"a", "", "c"}},
      {";a;", ";", {"", "a", ""}},
      {"", ";", {""}},
      {"a b,c", " ,", {"a", "b", "c"}},
      {"abc", ";", {"abc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tokens(c.text, c.delims), c.want);
  }
  char* null = nullptr;
  EXPECT_EQ(QKV1_Tokenize(&null, ";"), nullptr);
}

TEST(Tokenize, TerminatesInPlace) {
  char text[] = "key=value;rest";
  char* cursor = text;
  char* first = QKV1_Tokenize(&cursor, ";");
  EXPECT_EQ(first, text);
  EXPECT_STREQ(first, "key=value");
  // "key=value" is 9 characters; the ';' at index 9 becomes the terminator, so the cursor moves on
  // to index 10, where "rest" starts.
  EXPECT_EQ(cursor, text + 10);
}

TEST(Match, IgnoresLetterCaseOverTheLength) {
  EXPECT_EQ(QKV1_Match("GET", "get", 3), 0);
  EXPECT_EQ(QKV1_Match("echo", "ECHOX", 4), 0);
  EXPECT_NE(QKV1_Match("put", "get", 3), 0);
  EXPECT_LT(QKV1_Match("abc", "abd", 3), 0);
  EXPECT_EQ(QKV1_Match("ab", "abc", 2), 0);
  EXPECT_NE(QKV1_Match("ab", "abc", 3), 0);
}

TEST(Info, TaskNameIsTheFullInvocationName) {
  char buf[512];
  // A 3-byte buffer cannot hold the name, so the call fails and leaves the buffer empty; an
  // unknown key such as 999 also fails.
  ASSERT_EQ(QKV1_Info(7, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "ycs_tests");
  char tiny[3];
  EXPECT_EQ(QKV1_Info(7, tiny, sizeof tiny), -1);
  EXPECT_STREQ(tiny, "");
  EXPECT_EQ(QKV1_Info(999, buf, sizeof buf), -1);
  ASSERT_EQ(QKV1_Info(25, buf, sizeof buf), 0);
  EXPECT_GT(strlen(buf), 0u);
  ASSERT_EQ(QKV1_Info(5, buf, sizeof buf), 0);
  EXPECT_GT(strlen(buf), 0u);
}

TEST(Info, MainRemembersTheTaskName) {
  char arg0[] = "/opt/bin/some_program_with_a_long_name";
  char* argvData[] = {arg0, nullptr};
  char** argv = argvData;
  int argc = 1;
  // A given name is kept whole, even past 15 characters; with null, the last part of argv[0]'s
  // path is used.
  EXPECT_EQ(QKV1_Main(&argc, &argv, "yqza610_inst_one_longer_than_15"), 0);
  char buf[512];
  ASSERT_EQ(QKV1_Info(7, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "yqza610_inst_one_longer_than_15");
  EXPECT_EQ(QKV1_Main(&argc, &argv, nullptr), 0);
  ASSERT_EQ(QKV1_Info(7, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "some_program_with_a_long_name");
}

TEST(GetEnv, ReadsTheEnvironment) {
  setenv("YCS_TEST_SETTING", "yes", 1);
  ASSERT_NE(QKV1_GetEnv("YCS_TEST_SETTING"), nullptr);
  EXPECT_STREQ(QKV1_GetEnv("YCS_TEST_SETTING", 4), "yes");
  unsetenv("YCS_TEST_SETTING");
  EXPECT_EQ(QKV1_GetEnv("YCS_TEST_SETTING"), nullptr);
}

}  // namespace
