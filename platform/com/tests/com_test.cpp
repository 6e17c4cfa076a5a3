// The COM stand-in against a registry root of the test's own and the test
// server library.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "TestServer.h"
#include "com_ptr.h"
#include "win_registry.h"

namespace fs = std::filesystem;

namespace {

class ComTest : public ::testing::Test {
 protected:
  // Points WIN_REGISTRY_ROOT at a fresh mkdtemp directory, which TearDown deletes. gtest runs the
  // tests on one thread, so the thread-local count persists between tests. S_OK is expected here
  // only because the previous TearDown's CoUninitialize brought that count back to zero.
  void SetUp() override {
    char pattern[] = "/tmp/comtest-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    _root = pattern;
    setenv("WIN_REGISTRY_ROOT", _root.c_str(), 1);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  }
  void TearDown() override {
    CoUninitialize();
    unsetenv("WIN_REGISTRY_ROOT");
    fs::remove_all(_root);
  }

  // Sets the default value of HKLM\SOFTWARE\Classes\<below>.
  void setClassesText(const std::string& below, const std::string& text) {
    HKEY key = nullptr;
    std::string path = "SOFTWARE\\Classes\\" + below;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The length includes the terminating NUL; readClassesText strips it again when reading.
    ASSERT_EQ(RegSetValueExA(key, "", 0, REG_SZ, reinterpret_cast<const uint8_t*>(text.c_str()),
                             static_cast<DWORD>(text.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  // Writes the same key path that CoCreateInstance reads the library path from.
  void registerServer(const CLSID& clsid, const std::string& library) {
    setClassesText("CLSID\\" + com::clsidToString(clsid) + "\\InprocServer32", library);
  }
  // Writes the same key path that CLSIDFromProgID reads.
  void registerProgId(const std::string& progId, const std::string& clsidText) {
    setClassesText(progId + "\\CLSID", clsidText);
  }

  std::string _root;
};

const char kCounterText[] = "{6D1B2C3A-0001-4E5F-8A9B-0C1D2E3F4A5B}";

TEST_F(ComTest, ClassIdTextsAreReadOrRefused) {
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromString(kCounterText, &clsid), S_OK);
  EXPECT_EQ(clsid, kTestCounterClsid);
  // Lowercase hex is accepted, and clsidToString writes uppercase, so the round trip gives back
  // kCounterText exactly.
  ASSERT_EQ(CLSIDFromString("{6d1b2c3a-0001-4e5f-8a9b-0c1d2e3f4a5b}", &clsid), S_OK);
  EXPECT_EQ(clsid, kTestCounterClsid);
  EXPECT_EQ(com::clsidToString(clsid), kCounterText);

  // Each text breaks one rule that CLSIDFromString checks: length 38, braces at both ends, dashes
  // at 9, 14, 19 and 24, or hex digits in every other place.
  const char* refused[] = {
      "",
      "6D1B2C3A-0001-4E5F-8A9B-0C1D2E3F4A5B",
      "{6D1B2C3A-0001-4E5F-8A9B-0C1D2E3F4A5B",
      "{6D1B2C3A-0001-4E5F-8A9B-0C1D2E3F4A5}",
      "{6D1B2C3A-0001-4E5F-8A9B-0C1D2E3F4A5BB}",
      "{6D1B2C3A_0001-4E5F-8A9B-0C1D2E3F4A5B}",
      "{6D1B2C3G-0001-4E5F-8A9B-0C1D2E3F4A5B}",
      "{6D1B2C3A-0001-4E5F-8A9B-0C1D2E3F4A5X}",
      "{6D1B2C3A-0001-4E5F-8A 9B-0C1D2E3F4A5B}",
  };
  for (const char* text : refused) {
    // Presets a different CLSID to show that a refused text leaves the out parameter unchanged.
    clsid = kTestRefusedClsid;
    EXPECT_EQ(CLSIDFromString(text, &clsid), CO_E_CLASSSTRING) << text;
    EXPECT_EQ(clsid, kTestRefusedClsid) << "changed by " << text;
  }
}

TEST_F(ComTest, ProgIdsAreLookedUpUnderClasses) {
  registerProgId("Test.Counter", kCounterText);
  // Test.Broken has a CLSID text that fails parsing. Test.NoText has only a value of its own and
  // no CLSID key beneath it.
  registerProgId("Test.Broken", "not a class id");
  setClassesText("Test.NoText", "");
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID("Test.Counter", &clsid), S_OK);
  EXPECT_EQ(clsid, kTestCounterClsid);
  // Key names match without regard to case, as in the Windows registry.
  ASSERT_EQ(CLSIDFromProgID("test.COUNTER", &clsid), S_OK);
  EXPECT_EQ(clsid, kTestCounterClsid);

  // The path-like ProgID and the trailing backslash are refused by the backslash check before any
  // key is opened.
  for (const char* progId : {"Test.Missing", "Test.Broken", "Test.NoText", "",
                             "CLSID\\{6D1B2C3A-0001-4E5F-8A9B-0C1D2E3F4A5B}\\..\\..\\Test.Counter",
                             "Test.Counter\\"}) {
    EXPECT_EQ(CLSIDFromProgID(progId, &clsid), CO_E_CLASSSTRING) << progId;
  }
}

TEST_F(ComTest, CreationFailuresGiveTheirResults) {
  // Each registration drives one failure branch of CoCreateInstance. Data1 is changed so that the
  // CLSIDs differ from one another. refusedByEntry points at the real server, but its entry
  // accepts only kTestCounterClsid and so answers E_FAIL.
  registerServer(kTestRefusedClsid, "/nonexistent/libmissing.so");
  CLSID noEntry = kTestCounterClsid;
  noEntry.Data1 = 0x11111111;
  registerServer(noEntry, COM_TEST_NO_ENTRY);
  CLSID refusedByEntry = kTestRefusedClsid;
  refusedByEntry.Data1 = 0x22222222;
  registerServer(refusedByEntry, COM_TEST_SERVER);
  CLSID noPath = kTestCounterClsid;
  noPath.Data1 = 0x33333333;
  registerServer(noPath, "");

  struct Case {
    const char* what;
    CLSID clsid;
    HRESULT expected;
  } cases[] = {
      {"not registered", kTestCounterClsid, REGDB_E_CLASSNOTREG},
      {"empty library path", noPath, REGDB_E_CLASSNOTREG},
      {"missing library", kTestRefusedClsid, HRESULT_FROM_WIN32(126)},
      {"library without the entry", noEntry, HRESULT_FROM_WIN32(127)},
      {"class refused by the entry", refusedByEntry, E_FAIL},
  };
  for (const auto& c : cases) {
    // Starts non-null to prove that every failure clears the out pointer.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(c.clsid, nullptr, CLSCTX_ALL, IUnknown::kIid, &object), c.expected)
        << c.what;
    EXPECT_EQ(object, nullptr) << c.what;
  }
}

TEST_F(ComTest, ARegisteredServerIsCreatedAndCounted) {
  registerServer(kTestCounterClsid, COM_TEST_SERVER);
  void* raw = nullptr;
  // Only in-process servers exist here.
  EXPECT_EQ(CoCreateInstance(kTestCounterClsid, nullptr, CLSCTX_LOCAL_SERVER, ITestCounter::kIid,
                             &raw),
            REGDB_E_CLASSNOTREG);
  // The object is created first; E_NOINTERFACE comes from QueryInterface, and the created object
  // is then released.
  EXPECT_EQ(CoCreateInstance(kTestCounterClsid, nullptr, CLSCTX_ALL, ITestOther::kIid, &raw),
            E_NOINTERFACE);
  EXPECT_EQ(raw, nullptr);

  ASSERT_EQ(CoCreateInstance(kTestCounterClsid, nullptr, CLSCTX_ALL, ITestCounter::kIid, &raw),
            S_OK);
  auto* counter = static_cast<ITestCounter*>(raw);
  int32_t live = 0;
  ASSERT_EQ(counter->get_Live(&live), S_OK);
  // The one refused by E_NOINTERFACE is gone already.
  EXPECT_EQ(live, 1);
  int32_t value = 0;
  ASSERT_EQ(counter->Add(5, S_OK, &value), S_OK);
  EXPECT_EQ(value, 5);
  // After CoCreateInstance only the QueryInterface reference remains, so AddRef gives 2 and the
  // second Release destroys the counter.
  EXPECT_EQ(counter->AddRef(), 2u);
  EXPECT_EQ(counter->Release(), 1u);
  EXPECT_EQ(counter->Release(), 0u);
}

TEST_F(ComTest, SmartPointersCreateShareAndRelease) {
  registerServer(kTestCounterClsid, COM_TEST_SERVER);
  registerProgId("Test.Counter", kCounterText);
  int32_t live = -1;
  {
    com::Ptr<ITestCounter> byProgId;
    // createInstance accepts a ProgID here and braced CLSID text below; each call makes a separate
    // counter, hence two live objects.
    ASSERT_EQ(byProgId.createInstance("Test.Counter"), S_OK);
    com::Ptr<ITestCounter> byClsid;
    ASSERT_EQ(byClsid.createInstance(kCounterText), S_OK);
    ASSERT_EQ(byClsid->get_Live(&live), S_OK);
    EXPECT_EQ(live, 2);

    // The copy shares the object, so resetting the original leaves it alive for Add.
    com::Ptr<ITestCounter> copy = byProgId;
    byProgId.reset();
    int32_t value = 0;
    ASSERT_EQ(copy->Add(3, S_OK, &value), S_OK);
    EXPECT_EQ(value, 3);

    com::Ptr<IUnknown> unknown;
    ASSERT_EQ(unknown.queryFrom(copy), S_OK);
    copy.reset();
    com::Ptr<ITestCounter> back;
    ASSERT_EQ(back.queryFrom(unknown), S_OK);
    ASSERT_EQ(back->Add(1, S_OK, &value), S_OK);
    // Add accumulates per object: 3 plus 1 gives 4 only if the IUnknown round trip reached the
    // same counter.
    EXPECT_EQ(value, 4) << "the same object came back";
    com::Ptr<ITestOther> other;
    EXPECT_EQ(other.queryFrom(unknown), E_NOINTERFACE);
    EXPECT_FALSE(other);
    // Moving empties the source, and the live count stays 2 because byClsid and moved still hold
    // the two counters.
    com::Ptr<ITestCounter> moved = std::move(back);
    EXPECT_FALSE(back);
    ASSERT_EQ(moved->get_Live(&live), S_OK);
    EXPECT_EQ(live, 2);
  }
  // Every object is released when the last pointers go.
  com::Ptr<ITestCounter> probe;
  ASSERT_EQ(probe.createInstance("Test.Counter"), S_OK);
  ASSERT_EQ(probe->get_Live(&live), S_OK);
  EXPECT_EQ(live, 1);

  com::Ptr<ITestCounter> none;
  EXPECT_EQ(none.createInstance("Test.Missing"), CO_E_CLASSSTRING);
  // Well-formed CLSID text that is not registered fails at creation, not at parsing.
  EXPECT_EQ(none.createInstance("{6D1B2C3A-0009-4E5F-8A9B-0C1D2E3F4A5B}"), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(none.createInstance("{broken"), CO_E_CLASSSTRING);
  EXPECT_FALSE(none);
  com::Ptr<IUnknown> empty;
  EXPECT_EQ(none.queryFrom(empty), E_POINTER);
}

// Turns a thrown ComError into its HRESULT and returns S_OK when nothing is thrown; other
// exception types propagate.
HRESULT thrown(const std::function<void()>& call) {
  try {
    call();
  } catch (const com::ComError& error) {
    return error.hresult();
  }
  return S_OK;
}

TEST_F(ComTest, ComErrorCarriesTheResultThroughThePointers) {
  registerServer(kTestCounterClsid, COM_TEST_SERVER);
  com::Ptr<ITestCounter> counter;
  ASSERT_EQ(counter.createInstance(kCounterText), S_OK);
  int32_t value = 0;
  // A caller-chosen failure code travels through com::check unchanged.
  const HRESULT kFailure = static_cast<HRESULT>(0x8004D001u);
  EXPECT_EQ(thrown([&] { com::check(counter->Add(-1, kFailure, &value)); }), kFailure);
  EXPECT_EQ(thrown([&] { com::check(counter->Add(-1, E_FAIL, &value)); }), E_FAIL);
  // Success codes, S_FALSE among them, do not throw.
  EXPECT_EQ(thrown([&] { com::check(counter->Add(-1, S_FALSE, &value)); }), S_OK);
  EXPECT_EQ(thrown([&] { com::check(counter->Add(2, S_OK, &value)); }), S_OK);
  EXPECT_EQ(value, 2);

  com::Ptr<ITestCounter> empty;
  // Calling through an empty pointer surfaces as E_POINTER, and Add never runs, so value stays 2.
  EXPECT_EQ(thrown([&] { com::check(empty->Add(1, S_OK, &value)); }), E_POINTER);
  EXPECT_EQ(value, 2);
  com::Ptr<ITestCounter> missing;
  EXPECT_EQ(thrown([&] { com::check(missing.createInstance("Test.Missing")); }),
            CO_E_CLASSSTRING);

  com::ComError error(REGDB_E_CLASSNOTREG);
  EXPECT_STREQ(error.what(), "COM error 0x80040154");
}

TEST_F(ComTest, InitialisationIsCountedPerThread) {
  // SetUp made the first call.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
  CoUninitialize();
  HRESULT other = E_FAIL;
  // The new thread's count starts at zero, so its first call gets S_OK even though this thread is
  // still initialised.
  std::thread([&] {
    other = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CoUninitialize();
  }).join();
  EXPECT_EQ(other, S_OK);
}

}  // namespace
