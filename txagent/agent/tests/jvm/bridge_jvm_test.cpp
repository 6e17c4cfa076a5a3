// The Java bridge against the scriptable test side, in one VM: main creates
// it with loadVM before the tests run and shuts the Java side down after
// them. Settings from CTest: YZ6_JAVA_HOME, YZ6_CLASSPATH (the test-side jar's
// folder) and YZ6_TEST_SCRIPT (a file these tests rewrite).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PropertyFileMap.h"
#include "automation_capsule.h"
#include "ogx_types.h"
#include "qkv1.h"
#include "qtr1.h"
#include "yz2sjni.h"
#include "yz2state.h"

namespace {

// JNI class names are slash-separated: javaClass("TestSide") gives the test package, a slash, then
// TestSide.
std::string javaClass(const char* name) { return std::string(kYz6JavaPackage) + "/" + name; }

// Calls a static method of the test side's TestSide class on this thread.
jclass testSide(JNIEnv* env) {
  // A failed lookup leaves a Java exception pending. Describing and clearing it here lets the next
  // JNI call on this thread work, and callers see only the null class.
  jclass cls = env->FindClass(javaClass("TestSide").c_str());
  if (cls == nullptr) {
    env->ExceptionDescribe();
    env->ExceptionClear();
  }
  return cls;
}

JNIEnv* threadEnv() { return SimpleJNI::getThreadInstance()->_pThreadEnv; }

// Gives -1 when the class is missing. The local class reference is deleted on each call, so
// repeated calls from a long-lived native thread do not pile up references.
int testSideInt(const char* method) {
  JNIEnv* env = threadEnv();
  jclass cls = testSide(env);
  if (cls == nullptr) return -1;
  jint n = env->CallStaticIntMethod(cls, env->GetStaticMethodID(cls, method, "()I"));
  env->DeleteLocalRef(cls);
  return n;
}

void testSideVoid(const char* method) {
  JNIEnv* env = threadEnv();
  jclass cls = testSide(env);
  if (cls == nullptr) return;
  env->CallStaticVoidMethod(cls, env->GetStaticMethodID(cls, method, "()V"));
  env->DeleteLocalRef(cls);
}

// The test side's record since the last call, one entry a line.
std::vector<std::string> takeRecords() {
  // An empty list when TestSide is missing. Otherwise the returned text is split on newlines, and
  // the UTF chars and both local references are released before returning.
  JNIEnv* env = threadEnv();
  jclass cls = testSide(env);
  std::vector<std::string> lines;
  if (cls == nullptr) return lines;
  jstring all = static_cast<jstring>(env->CallStaticObjectMethod(
      cls, env->GetStaticMethodID(cls, "takeRecords", "()Ljava/lang/String;")));
  const char* chars = env->GetStringUTFChars(all, nullptr);
  std::istringstream in(chars);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  env->ReleaseStringUTFChars(all, chars);
  env->DeleteLocalRef(all);
  env->DeleteLocalRef(cls);
  return lines;
}

// Replaces the test side's script and drops what was recorded so far.
void script(const std::string& text) {
  // The temporary stream closes at the end of this statement, so the file is complete before
  // reload reads it. The records and trace lines gathered so far are then thrown away.
  std::ofstream(QKV1_GetEnv("YZ6_TEST_SCRIPT"), std::ios::trunc) << text;
  testSideVoid("reload");
  takeRecords();
  QTR1_TakeLines();
}

// Only whole-line equality counts, not a substring.
bool contains(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& l : lines) {
    if (l == text) return true;
  }
  return false;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all;
}

// The id the test side gave the worker whose constructor it recorded last:
// "RealmRequest#7 <init>" gives "RealmRequest#7".
std::string constructedWorker(const std::vector<std::string>& records) {
  // Keeps the part before " <init>" of the last line that has it; the result is empty when no
  // constructor was recorded.
  std::string id;
  for (const std::string& l : records) {
    size_t at = l.find(" <init>");
    if (at != std::string::npos) id = l.substr(0, at);
  }
  return id;
}

// Builds a filter as the bridge receives it: zeroed, logical operator 0, and the column name cut
// to the field by snprintf.
ROZ1_OZUZOROVEV filter(const char* column, short oper, int type, const void* value, short length) {
  ROZ1_OZUZOROVEV f{};
  f.logicalOperator = 0;
  f.compareOperator = oper;
  snprintf(f.columnName, sizeof f.columnName, "%s", column);
  f.dataType = type;
  f.valueLength = length;
  // Only the pointer is stored, so the caller's bytes must outlive every use of the filter.
  f.value = static_cast<char*>(const_cast<void*>(value));
  return f;
}

class Bridge : public ::testing::Test {
 protected:
  // A failed ASSERT here stops the test before any bridge call.
  void SetUp() override {
    jni = SimpleJNI::getThreadInstance();
    ASSERT_NE(nullptr, jni);
    ASSERT_NE(nullptr, jni->_pThreadEnv);
  }
  // A Realm worker on the current row of a scripted row.
  void workerOnRow(const std::string& row) {
    // Script fields are separated by |. The scripted row is followed by a new worker, a sample and
    // a step onto that row, and each call must give 1.
    script("row RealmRequest " + row + "\n");
    ASSERT_EQ(1, jni->initializeWorker(javaClass("RealmRequest").c_str()));
    ASSERT_EQ(1, jni->takeSample());
    ASSERT_EQ(1, jni->next());
  }
  SimpleJNI* jni = nullptr;
};

// The thread that loaded the VM keeps one SimpleJNI object across calls and uses the start-up env
// rather than a second attach.
TEST_F(Bridge, StartUpThreadIsAttachedOnceAndKeepsItsObject) {
  EXPECT_EQ(jni, SimpleJNI::getThreadInstance());
  EXPECT_EQ(SimpleJNI::_pStartupEnv, jni->_pThreadEnv);
}

TEST_F(Bridge, GetStringCutsPadsAndBlanksANull) {
  workerOnRow("abcdefgh|ab|~|é|42");
  // Longer values are cut (abcdefgh to abcde). Shorter ones are padded with blanks by getString
  // and with zero bytes by getStringNoPad. Column 2 (~) comes back all blanks or all zeros, and
  // column 9, past the row's end, as blanks. The é is copied as its two UTF-8 bytes before the
  // padding.
  struct Case {
    int column;
    bool pad;
    std::string expected;  // five bytes
  } cases[] = {
      {0, true, "abcde"},  {1, true, "ab   "}, {2, true, "     "},
      {3, true, "\xc3\xa9   "}, {9, true, "     "},
      {0, false, "abcde"}, {1, false, std::string("ab\0\0\0", 5)},
      {2, false, std::string(5, '\0')},
  };
  // Each read is five bytes into a six-byte buffer of X, so an X left in field[5] shows nothing
  // was written past the length.
  for (const Case& c : cases) {
    char field[6];
    memset(field, 'X', sizeof field);
    if (c.pad) {
      jni->getString(c.column, field, 5);
    } else {
      jni->getStringNoPad(c.column, field, 5);
    }
    EXPECT_EQ(c.expected, std::string(field, 5)) << "column " << c.column << " pad " << c.pad;
    EXPECT_EQ('X', field[5]) << "wrote past the field, column " << c.column;
  }
  // getInt reads the 42 of column 4. The next() after the only row gives 0, and no Java exception
  // is left pending.
  EXPECT_EQ(42, jni->getInt(4));
  EXPECT_EQ(0, jni->getInt(0));  // not a number on the test side
  EXPECT_EQ(0, jni->next());
  EXPECT_FALSE(jni->_pThreadEnv->ExceptionCheck());
}

TEST_F(Bridge, AddFilterPassesTextWithoutBlanksAndIntegersWidened) {
  script("");
  ASSERT_EQ(1, jni->initializeWorker(javaClass("PBConfRequest").c_str()));
  // The worker id from the constructor record prefixes every expected record below.
  const std::string worker = constructedWorker(takeRecords());
  const int32_t big = 123456789;
  const int32_t negative4 = -7;
  const int16_t minusTwo = -2;
  const char text[] = "abc   ";
  const char other[] = "zz  ";
  struct Case {
    ROZ1_OZUZOROVEV f;
    std::string record;  // "" for no call
  } cases[] = {
      {filter("SCPTNAME", IntfOper_EQ, 452, text, 6), "addStringFilter SCPTNAME 1 [abc]"},
      {filter("SCPTTYPE", IntfOper_NE, 448, other, 4), "addStringFilter SCPTTYPE 2 [zz]"},
      {filter("GPCOMMAND", IntfOper_GE, 460, text, 4), "addStringFilter GPCOMMAND 3 [abc]"},
      {filter("CLIRC", IntfOper_LT, 500, &minusTwo, 2), "addIntFilter CLIRC 5 -2"},
      {filter("TIMEOUT", IntfOper_GT, 496, &big, 4), "addIntFilter TIMEOUT 6 123456789"},
      {filter("NUMRET", IntfOper_LE, 496, &negative4, 4), "addIntFilter NUMRET 4 -7"},
      {filter("RETLAG", IntfOper_EQ, 480, &big, 4), ""},
      {filter("RETLAG", IntfOper_EQ, 0, &big, 4), ""},
  };
  // Text loses its trailing blanks: "abc   " of length 6, and its first 4 bytes "abc ", both give
  // [abc]. Two-byte and four-byte integers reach addIntFilter as signed values, and the operator
  // is recorded as a number, IntfOper_EQ as 1. The two RETLAG cases carry data types that make no
  // Java call.
  for (const Case& c : cases) {
    jni->addFilter(&c.f);
    std::vector<std::string> records = takeRecords();
    if (c.record.empty()) {
      EXPECT_TRUE(records.empty()) << joined(records);
    } else {
      EXPECT_EQ(std::vector<std::string>{worker + " " + c.record}, records);
    }
  }
  QTR1_TakeLines();
  // An empty column name is refused before Java is called, leaving only an error line in the
  // trace.
  ROZ1_OZUZOROVEV noColumn = filter("", IntfOper_EQ, 452, text, 6);
  jni->addFilter(&noColumn);
  EXPECT_TRUE(takeRecords().empty());
  EXPECT_TRUE(contains(QTR1_TakeLines(), "Error: columnName is null"));
}

TEST_F(Bridge, RequestParametersReachTheWorker) {
  script("");
  ASSERT_EQ(1, jni->initializeWorker(javaClass("PBStatusRequest").c_str()));
  const std::string w = constructedWorker(takeRecords());
  // Each setter gives one record, in call order, prefixed with the worker id.
  jni->setInterval(60);
  jni->setSampleType(1);
  jni->setSituationName("SIT_A");
  jni->setDestinationNode("node:Z6");
  EXPECT_EQ((std::vector<std::string>{w + " setInterval 60", w + " setSampleType 1",
                                      w + " setSituationName SIT_A",
                                      w + " setDestinationNode node:Z6"}),
            takeRecords());
}

TEST_F(Bridge, TakeActionResultsPassThroughAndAMissingUserIsNull) {
  script("action 0 cmd zero\naction 503 cmd missing\naction 7 cmd seven\n");
  struct Case {
    const char* command;
    const char* user;
    int parameter;
    int rc;
    std::string record;
  } cases[] = {
      {"cmd zero", "bob", 9, 0, "action user=bob parameter=9 command=cmd zero"},
      {"cmd missing", "ann", 0, 503, "action user=ann parameter=0 command=cmd missing"},
      {"cmd seven", nullptr, -3, 7, "action user=~ parameter=-3 command=cmd seven"},
  };
  // The scripted result passes through unchanged (0, 503 and 7), and a null user is recorded as ~.
  for (const Case& c : cases) {
    QyogxAutomationCapsule capsule(c.command, c.user, nullptr, 0, c.parameter);
    EXPECT_EQ(c.rc, jni->handleTakeAction(&capsule)) << c.command;
    EXPECT_EQ(std::vector<std::string>{c.record}, takeRecords());
  }
}

TEST_F(Bridge, ConfigPropertiesArriveAndNullsAreRefused) {
  script("");
  jni->setConfigProperty("AgentType", "Tarnix for Mimetic Response Time");
  jni->setConfigProperty("Empty", "");
  EXPECT_EQ((std::vector<std::string>{"property AgentType=Tarnix for Mimetic Response Time",
                                      "property Empty="}),
            takeRecords());
  QTR1_TakeLines();
  // A null name or value makes no Java call and writes one error line each; an empty value, above,
  // still passes.
  jni->setConfigProperty(nullptr, "v");
  jni->setConfigProperty("k", nullptr);
  EXPECT_TRUE(takeRecords().empty());
  std::vector<std::string> lines = QTR1_TakeLines();
  EXPECT_TRUE(contains(lines, "Error: name is null")) << joined(lines);
  EXPECT_TRUE(contains(lines, "Error: value is null")) << joined(lines);
}

// Every call that reaches the Java side, made to throw there: the result,
// the error text, and no exception left pending.
TEST_F(Bridge, AJavaExceptionInEveryCallIsReportedAndCleared) {
  // Each case names the Java method the script makes throw and the result the bridge must give
  // then; some calls give 1, others 0. Both getString cases throw in Java's getString, the second
  // reached through getStringNoPad, and each checks the field is blanked or zeroed.
  const std::string row = "row RealmRequest a|b|c|7\n";
  const std::string sit = "S1";
  char field[4];
  struct Case {
    const char* thrower;
    std::function<int()> call;
    int expected;
    std::string error;
  } cases[] = {
      {"AgentJNI.init", [] { return SimpleJNI::runInitialization(SimpleJNI::_pStartupEnv); }, 1,
       "Error: exception occurred during init"},
      {"AgentJNI.start", [&] { return jni->startAgent(); }, 1,
       "Error: exception occurred during start"},
      {"AgentJNI.shutdown", [] { return SimpleJNI::runShutdown(SimpleJNI::_pStartupEnv); }, 1,
       "Error: exception occurred during shutdown"},
      {"AgentJNI.handleTakeAction",
       [&] {
         QyogxAutomationCapsule capsule("cmd", "u", nullptr, 0, 0);
         return jni->handleTakeAction(&capsule);
       },
       kTakeActionInternalError, "Error: java exception in handleTakeAction"},
      {"AgentJNI.setConfigProperty", [&] { jni->setConfigProperty("k", "v"); return 0; }, 0,
       "Error: java exception in setConfigProperty"},
      {"AgentJNI.storeObject", [&] { return jni->storeObject("S1"); }, 0,
       "Error: exception occurred during storeObject call for situation [S1]"},
      {"AgentJNI.removeObject", [&] { return jni->removeObject("S1"); }, 1,
       "Error: exception occurred during removeObject for situation [S1]"},
      {"AgentJNI.loadObject", [&] { return jni->loadObject("S1"); }, 0,
       "Error: loadObject call failed for [S1]"},
      {"RealmRequest.<init>", [&] { return jni->initializeWorker(javaClass("RealmRequest").c_str()); },
       0, "Error: NewObject failed"},
      {"RealmRequest.setInterval", [&] { jni->setInterval(5); return 0; }, 0,
       "Error: java exception in setInterval"},
      {"RealmRequest.setSampleType", [&] { jni->setSampleType(3); return 0; }, 0,
       "Error: java exception in setSampleType"},
      {"RealmRequest.setSituationName", [&] { jni->setSituationName("S1"); return 0; }, 0,
       "Error: java exception in setSituationName [S1]"},
      {"RealmRequest.setDestinationNode", [&] { jni->setDestinationNode("N1"); return 0; }, 0,
       "Error: java exception in setDestinationNode [N1]"},
      {"RealmRequest.addStringFilter",
       [&] {
         ROZ1_OZUZOROVEV f = filter("REALMNAME", 1, 452, "r1", 2);
         jni->addFilter(&f);
         return 0;
       },
       0, "Error: java exception in addStringFilter"},
      {"RealmRequest.addIntFilter",
       [&] {
         const int32_t v = 1;
         ROZ1_OZUZOROVEV f = filter("X", 1, 496, &v, 4);
         jni->addFilter(&f);
         return 0;
       },
       0, "Error: exception occurred while calling addIntFilter"},
      {"RealmRequest.takeSampleConstructor", [&] { return jni->takeSampleConstructor(); }, 0,
       "Error: exception occurred while calling takeSampleConstructor"},
      {"RealmRequest.takeSample", [&] { return jni->takeSample(); }, 0,
       "Error: exception occurred while calling takeSample"},
      {"RealmRequest.takeSampleDestructor", [&] { return jni->takeSampleDestructor(); }, 0,
       "Error: exception occurred while calling takeSampleDestructor"},
      {"RealmRequest.next", [&] { return jni->next(); }, 0,
       "Error: exception occurred while calling next"},
      {"RealmRequest.getString",
       [&] {
         jni->getString(2, field, 4);
         return memcmp(field, "    ", 4) == 0 ? 0 : 1;
       },
       0, "Error: exception occurred while calling getString for columnIndex [2]"},
      {"RealmRequest.getString",
       [&] {
         jni->getStringNoPad(2, field, 4);
         return memcmp(field, "\0\0\0\0", 4) == 0 ? 0 : 1;
       },
       0, "Error: exception occurred while calling getStringNoPad for columnIndex [2]"},
      {"RealmRequest.getInt", [&] { return jni->getInt(3); }, 0,
       "Error: exception occurred while calling getInt for columnIndex [3]"},
  };
  for (const Case& c : cases) {
    // A worker on the row, stored under S1, set up before the call throws.
    workerOnRow("a|b|c|7");
    ASSERT_EQ(1, jni->storeObject(sit.c_str()));
    // The script keeps the same row and adds the throw; reloading it also drops the set-up's
    // records and trace lines.
    script(row + "throw " + c.thrower + "\n");
    EXPECT_EQ(c.expected, c.call()) << c.thrower;
    std::vector<std::string> lines = QTR1_TakeLines();
    EXPECT_TRUE(contains(lines, c.error)) << c.thrower << ":\n" << joined(lines);
    // No exception may stay pending after any case, so the bridge must clear what Java threw.
    EXPECT_FALSE(jni->_pThreadEnv->ExceptionCheck()) << c.thrower;
  }
  // With the throw gone, the S1 store made in the last case is removed.
  script("");
  EXPECT_EQ(0, jni->removeObject(sit.c_str()));
}

// A class lacking one expected method fails at the method-id lookup, and a missing class fails at
// FindClass; both give 0.
TEST_F(Bridge, WorkersThatCannotBeSetUpAreRefusedWithoutCallingJava) {
  struct Case {
    const char* className;
    std::string error;
  } cases[] = {
      {"PartialRequest", "Error: Failed to get midGetIntByString method id"},
      {"NoSuchRequest", "Error: FindClass failed"},
  };
  for (const Case& c : cases) {
    // A working worker first: the failed set-up must not leave it reachable.
    workerOnRow("a|b");
    EXPECT_EQ(0, jni->initializeWorker(javaClass(c.className).c_str())) << c.className;
    std::vector<std::string> lines = QTR1_TakeLines();
    EXPECT_TRUE(contains(lines, c.error)) << c.className << ":\n" << joined(lines);
    EXPECT_FALSE(jni->_pThreadEnv->ExceptionCheck());
    takeRecords();
    // After the failed set-up every worker call gives 0 or blanks and leaves no record, so the
    // worker made by workerOnRow is no longer used.
    EXPECT_EQ(0, jni->takeSample()) << c.className;
    EXPECT_EQ(0, jni->next()) << c.className;
    EXPECT_EQ(0, jni->getInt(0)) << c.className;
    char field[3];
    jni->getString(0, field, 3);
    EXPECT_EQ("   ", std::string(field, 3)) << c.className;
    std::vector<std::string> records = takeRecords();
    EXPECT_TRUE(records.empty()) << c.className << ":\n" << joined(records);
  }
  // A null class name is refused with its own error line.
  EXPECT_EQ(0, jni->initializeWorker(nullptr));
  EXPECT_TRUE(contains(QTR1_TakeLines(), "Error: No classname specified"));
}

TEST_F(Bridge, WorkerStoredOnOneThreadIsLoadedOnAnother) {
  // The script's lose line makes the test side drop whatever gets stored under LOST, used at the
  // end of this test.
  script("row RealmRequest x|y\nlose LOST\n");
  ASSERT_EQ(1, jni->initializeWorker(javaClass("RealmRequest").c_str()));
  const std::string worker = constructedWorker(takeRecords());
  ASSERT_FALSE(worker.empty());
  ASSERT_EQ(1, jni->storeObject("SIT1"));

  std::vector<std::string> seen;
  int loaded = -1;
  // The other thread has its own SimpleJNI but loads the worker stored from this thread; its
  // takeSample is recorded under the same worker id.
  std::thread other([&] {
    SimpleJNI* mine = SimpleJNI::getThreadInstance();
    loaded = mine->loadObject("SIT1");
    if (loaded == 1) mine->takeSample();
  });
  other.join();
  EXPECT_EQ(1, loaded);
  seen = takeRecords();
  EXPECT_TRUE(contains(seen, worker + " takeSample")) << joined(seen);

  // Once removed, loading SIT1 gives 0 and a trace line for the null result.
  EXPECT_EQ(0, jni->removeObject("SIT1"));
  QTR1_TakeLines();
  EXPECT_EQ(0, jni->loadObject("SIT1"));
  EXPECT_TRUE(contains(QTR1_TakeLines(), "Error: loadObject returned null for [SIT1]"));

  // A store that loses the worker: stored, but not found again.
  EXPECT_EQ(1, jni->storeObject("LOST"));
  EXPECT_EQ(0, jni->loadObject("LOST"));
  EXPECT_TRUE(contains(QTR1_TakeLines(), "Error: loadObject returned null for [LOST]"));
}

TEST_F(Bridge, TenThreadsAttachOnceEachAndAreDetachedAtTheirEnd) {
  script("row PBConfRequest s1|t1|c1|10|2|3|yes|no|0\nrow PBConfRequest s2|t2|c2|20|2|3|no|no|1\n");
  // The caller counts are reset so the checks below cover only these ten threads.
  testSideVoid("resetCallers");
  constexpr int kThreads = 10;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread must get the same SimpleJNI twice, with an env other than the start-up env, then
    // run the whole worker sequence over both scripted rows. Any failed step returns without
    // counting the thread as good.
    threads.emplace_back([&] {
      SimpleJNI* first = SimpleJNI::getThreadInstance();
      SimpleJNI* second = SimpleJNI::getThreadInstance();
      if (first == nullptr || first != second || first->_pThreadEnv == nullptr) return;
      if (first->_pThreadEnv == SimpleJNI::_pStartupEnv) return;
      SimpleJNI* w = first;
      if (w->initializeWorker(javaClass("PBConfRequest").c_str()) != 1) return;
      w->setInterval(30);
      w->setSampleType(3);
      w->setSituationName("SIT");
      w->setDestinationNode("NODE");
      const int16_t zero = 0;
      ROZ1_OZUZOROVEV f = filter("CLIRC", IntfOper_EQ, 500, &zero, 2);
      w->addFilter(&f);
      if (w->takeSampleConstructor() != 1 || w->takeSample() != 1) return;
      int rows = 0;
      int timeouts = 0;
      while (w->next()) {
        char name[8];
        char concur[4];
        w->getString(0, name, sizeof name);
        w->getStringNoPad(6, concur, sizeof concur);
        timeouts += w->getInt(3);
        // Only the first two bytes are compared; the rest of name is blank padding.
        if (std::string(name, 2) != (rows == 0 ? "s1" : "s2")) return;
        ++rows;
      }
      // Column 3 holds 10 and 20 in the two rows, so the total must be 30.
      if (rows != 2 || timeouts != 30 || w->takeSampleDestructor() != 1) return;
      if (w->_pThreadEnv->ExceptionCheck()) return;
      ++good;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(kThreads, good.load());
  // One Java thread per native thread (one attach each), none still attached.
  EXPECT_EQ(kThreads, testSideInt("callerCount"));
  EXPECT_EQ(0, testSideInt("aliveCallers"));
}

// The blocking next() of the message log, left waiting for main's shutdown.
std::thread messageThread;
// Stays -1 while the message thread waits in next(); main reads the final value after unloading
// the VM.
std::atomic<int> messagesRead{0};
std::atomic<int> lastNext{-1};

TEST_F(Bridge, MessageLogYieldsItsMessagesThenWaits) {
  script("message 1000|4|ID0000001|x|text one|yz2main, QyMain, line 10\n");
  std::atomic<bool> firstDone{false};
  std::string id, text, source;
  int time = 0, severity = 0;
  // The thread outlives the test. It reads one message, sets firstDone, then blocks in next()
  // until main unloads the VM; the test reads the captured locals only after firstDone.
  messageThread = std::thread([&] {
    SimpleJNI* w = SimpleJNI::getThreadInstance();
    w->initializeWorker(javaClass("MessageLogRequest").c_str());
    w->setSampleType(4);
    if (w->next()) {
      char f1[32], f2[1024], f3[512];
      time = w->getInt(0);
      severity = w->getInt(1);
      w->getStringNoPad(2, f1, sizeof f1);
      w->getStringNoPad(4, f2, sizeof f2);
      w->getStringNoPad(5, f3, sizeof f3);
      // strnlen stops at the first zero byte of a no-pad field, so each string holds the value
      // without padding.
      id.assign(f1, strnlen(f1, sizeof f1));
      text.assign(f2, strnlen(f2, sizeof f2));
      source.assign(f3, strnlen(f3, sizeof f3));
      ++messagesRead;
    }
    firstDone = true;
    lastNext = w->next();  // waits until the Java side shuts down
  });
  // Polls up to 1000 times at 10 ms, about ten seconds.
  for (int i = 0; i < 1000 && !firstDone; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(firstDone.load());
  EXPECT_EQ(1, messagesRead.load());
  EXPECT_EQ(1000, time);
  EXPECT_EQ(4, severity);
  EXPECT_EQ("ID0000001", id);
  EXPECT_EQ("text one", text);
  EXPECT_EQ("yz2main, QyMain, line 10", source);
  // A -1 still there 100 ms later shows next() is blocked rather than returning.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(-1, lastNext.load()) << "next() did not wait";
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Trace lines go to memory so tests and main can read them back with QTR1_TakeLines.
  QTR1_InstallMemorySink();
  QTR1_SetMasks("0x91");
  YZ2_ProductCode = "Z6";
  // Each setting is optional; an unset variable leaves the default in place.
  if (const char* value = QKV1_GetEnv("YZ6_JAVA_HOME")) YZ2_JavaHome = value;
  if (const char* value = QKV1_GetEnv("YZ6_CLASSPATH")) YZ2_LibDir = value;
  // An empty script file exists before the VM starts.
  std::ofstream(QKV1_GetEnv("YZ6_TEST_SCRIPT"), std::ios::trunc) << "";
  SimpleJNI::loadVM();
  int rc = RUN_ALL_TESTS();

  // The Java side's shutdown succeeds and releases the waiting next().
  QTR1_TakeLines();
  SimpleJNI::unloadVM();
  std::vector<std::string> lines = QTR1_TakeLines();
  if (!contains(lines, "Called shutdown successfully.")) {
    fprintf(stderr, "shutdown failed:\n%s", joined(lines).c_str());
    rc = 1;
  }
  // The thread is joinable only if the message test ran; its waiting next() must then have given 0
  // after shutdown.
  if (messageThread.joinable()) {
    messageThread.join();
    if (lastNext.load() != 0) {
      fprintf(stderr, "next() after shutdown gave %d\n", lastNext.load());
      rc = 1;
    }
  }
  QTR1_RemoveMemorySink();
  return rc;
}
