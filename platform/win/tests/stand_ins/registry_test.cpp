/*
 * Checks a registry kept as a folder tree under the root named by WIN_REGISTRY_ROOT. Each key is a
 * folder, and each value is a file holding its type word, a newline and its bytes. The Registry
 * fixture points the root at a scratch folder in SetUp, and in TearDown it unsets the root and
 * switches off the set-failure seam. The tests cover case-insensitive names that keep their first
 * spelling, value types and sizes, key deletion, byte-ordered enumeration, UTF-16 names, names
 * that would leave the root, planted links, and how the root is chosen.
 */
#include "win_registry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

#include "stand_in_test_util.h"

namespace {

// A new root already holds this key, so create only opens it.
const char kSessionManager[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    _root = _dir.file("registry");
    setenv("WIN_REGISTRY_ROOT", _root.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("WIN_REGISTRY_ROOT");
    win::testing::failRegistrySets(0, 0);
  }
  // Creates or opens a key under HKEY_LOCAL_MACHINE with full access. A failure is recorded, and
  // null is returned.
  HKEY create(const char* path) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS)
        << path;
    return key;
  }
  // Stops at ERROR_NO_MORE_ITEMS. length is reset each round because the call overwrites it with
  // the name's length, which must equal strlen and so leaves out the NUL.
  std::vector<std::string> subkeys(HKEY key) {
    std::vector<std::string> names;
    for (DWORD i = 0;; ++i) {
      char name[256];
      DWORD length = sizeof name;
      LONG rc = RegEnumKeyExA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      EXPECT_EQ(rc, ERROR_SUCCESS);
      if (rc != ERROR_SUCCESS) break;
      EXPECT_EQ(length, strlen(name));
      names.push_back(name);
    }
    return names;
  }
  ScratchDir _dir;
  std::string _root;
};

// A new root already holds SYSTEM, with Control and Services under CurrentControlSet, and also
// SOFTWARE/Classes. Opening with other letter case must succeed.
TEST_F(Registry, NewRootHoldsTheSystemKeysAndNamesIgnoreCase) {
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlset\\Control\\Session Manager",
                          0, KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "system\\currentcontrolset", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  EXPECT_EQ(subkeys(key), (std::vector<std::string>{"Control", "Services"}));
  RegCloseKey(key);
  EXPECT_TRUE(exists(_root + "/HKEY_LOCAL_MACHINE/SOFTWARE/Classes"));
  // A key made again with other letters keeps its first spelling.
  HKEY first = create("SOFTWARE\\Brenwick\\Agent");
  DWORD disposition = 0;
  HKEY second = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "software\\BRENWICK\\agent\\Sub", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &second, &disposition),
            ERROR_SUCCESS);
  // Sub is new, while its parents, named here with other letters, keep their first spelling on
  // disk.
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  EXPECT_TRUE(exists(_root + "/HKEY_LOCAL_MACHINE/SOFTWARE/Brenwick/Agent/Sub"));
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\brenwick", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  for (HKEY k : {first, second, key}) EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nothing", 0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
}

// Each type and its bytes, terminating NULs included, must come back unchanged. The empty name is
// the default value and is kept in a file named (Default).
TEST_F(Registry, ValuesKeepTypeBytesAndFirstSpelling) {
  HKEY key = create(kSessionManager);
  struct Case {
    const char* name;
    DWORD type;
    std::string bytes;
  } cases[] = {
      {"Text", REG_SZ, std::string("abc\0", 4)},
      {"Expand", REG_EXPAND_SZ, std::string("%HOME%\\x\0", 9)},
      {"Multi", REG_MULTI_SZ, std::string("\\??\\a\0\0\0", 8)},
      {"Number", REG_DWORD, std::string("\x2a\0\0\0", 4)},
      {"Blob", REG_BINARY, std::string("\x00\xff\n\r", 4)},
      {"", REG_SZ, std::string("default\0", 8)},
      {"Empty", REG_BINARY, ""},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(RegSetValueExA(key, c.name, 0, c.type, reinterpret_cast<const uint8_t*>(c.bytes.data()),
                             static_cast<DWORD>(c.bytes.size())),
              ERROR_SUCCESS)
        << c.name;
  }
  for (const auto& c : cases) {
    uint8_t data[64];
    DWORD size = sizeof data, type = 99;
    ASSERT_EQ(RegQueryValueExA(key, c.name, nullptr, &type, data, &size), ERROR_SUCCESS) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), c.bytes) << c.name;
  }
  std::string folder = _root + "/HKEY_LOCAL_MACHINE/SYSTEM/CurrentControlSet/Control/Session Manager/";
  // A value file is the type word, a newline, then the raw bytes. The 7 bytes of REG_SZ and the
  // newline, plus abc and its NUL, give 11.
  EXPECT_EQ(readFileBytes(folder + "Text"), std::string("REG_SZ\nabc\0", 11));
  EXPECT_EQ(readFileBytes(folder + "(Default)"), std::string("REG_SZ\ndefault\0", 15));
  std::vector<std::string> listed;
  // Values are listed in byte order of name, with the empty name first. Sizes count NULs, so Text
  // is 4: abc plus its NUL.
  for (DWORD i = 0;; ++i) {
    char name[64];
    DWORD length = sizeof name, type = 0, size = 0;
    LONG rc = RegEnumValueA(key, i, name, &length, nullptr, &type, nullptr, &size);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(rc, ERROR_SUCCESS);
    listed.push_back(std::string(name, length) + ":" + win::registryTypeWord(type) + ":" +
                     std::to_string(size));
  }
  EXPECT_EQ(listed, (std::vector<std::string>{":REG_SZ:8", "Blob:REG_BINARY:4", "Empty:REG_BINARY:0",
                                              "Expand:REG_EXPAND_SZ:9", "Multi:REG_MULTI_SZ:8",
                                              "Number:REG_DWORD:4", "Text:REG_SZ:4"}));
  // Names match without regard to case and keep their first spelling.
  const uint8_t two[] = {2, 0, 0, 0};
  // NUMBER rewrites the existing Number file instead of adding a new one.
  ASSERT_EQ(RegSetValueExA(key, "NUMBER", 0, REG_DWORD, two, 4), ERROR_SUCCESS);
  EXPECT_TRUE(exists(folder + "Number"));
  EXPECT_FALSE(exists(folder + "NUMBER"));
  uint8_t data[4];
  DWORD size = 4;
  ASSERT_EQ(RegQueryValueExA(key, "number", nullptr, nullptr, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(data[0], 2);
  // Deleting under any spelling works once, and the second delete finds nothing.
  EXPECT_EQ(RegDeleteValueA(key, "nUMBER"), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExA(key, "Number", nullptr, nullptr, data, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueA(key, "Number"), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

// A buffer that is too small gives ERROR_MORE_DATA and sets size to the 3000 bytes needed. A null
// buffer gives success, with size and type filled in.
TEST_F(Registry, QueryTellsTheSizeNeeded) {
  HKEY key = create("SOFTWARE\\Sizes");
  std::string value(3000, 'v');
  ASSERT_EQ(RegSetValueExA(key, "Big", 0, REG_BINARY, reinterpret_cast<const uint8_t*>(value.data()),
                           3000),
            ERROR_SUCCESS);
  uint8_t buffer[2048];
  DWORD size = sizeof buffer;
  EXPECT_EQ(RegQueryValueExA(key, "Big", nullptr, nullptr, buffer, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 3000u);
  size = 0;
  DWORD type = 0;
  EXPECT_EQ(RegQueryValueExA(key, "Big", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 3000u);
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  RegCloseKey(key);
}

// Subkeys block deletion but values do not: Tree still holds V when it is deleted. The subkey path
// may be nested and written in any case.
TEST_F(Registry, DeletingAKeyWithSubkeysIsRefused) {
  RegCloseKey(create("SOFTWARE\\Tree\\Child\\Grandchild"));
  HKEY tree = create("SOFTWARE\\Tree");
  const uint8_t v[] = {'x', 0};
  ASSERT_EQ(RegSetValueExA(tree, "V", 0, REG_SZ, v, 2), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tree"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyA(tree, "Child"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyA(tree, "child\\GRANDCHILD"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(tree, "Child"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "software\\tree"), ERROR_SUCCESS);
  EXPECT_FALSE(exists(_root + "/HKEY_LOCAL_MACHINE/SOFTWARE/Tree"));
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tree"), ERROR_FILE_NOT_FOUND);
  // The handle of a deleted key reaches nothing.
  EXPECT_EQ(RegSetValueExA(tree, "V", 0, REG_SZ, v, 2), ERROR_FILE_NOT_FOUND);
  RegCloseKey(tree);
}

// Byte order puts Beta before alpha and cmd10 before cmd2, and the value is not listed as a
// subkey. Index 1 is alpha, which needs 6 bytes with its NUL, so a 4-byte buffer gives
// ERROR_MORE_DATA.
TEST_F(Registry, EnumerationIsInByteOrder) {
  HKEY key = create("SOFTWARE\\Order");
  for (const char* name : {"cmd2", "alpha", "Beta", "cmd10"}) {
    HKEY sub = nullptr;
    ASSERT_EQ(RegCreateKeyExA(key, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(sub);
  }
  const uint8_t v[] = {0};
  ASSERT_EQ(RegSetValueExA(key, "a value is no key", 0, REG_BINARY, v, 1), ERROR_SUCCESS);
  EXPECT_EQ(subkeys(key), (std::vector<std::string>{"Beta", "alpha", "cmd10", "cmd2"}));
  char small[4];
  DWORD length = sizeof small;
  EXPECT_EQ(RegEnumKeyExA(key, 1, small, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  RegCloseKey(key);
}

// Wide names are stored as UTF-8 folder and file names and come back as the same UTF-16 text. The
// last check round-trips a four-byte UTF-8 sequence through UTF-16.
TEST_F(Registry, WideNames) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Wide\\\u00dcber \u4e2d", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const uint8_t v[] = {1, 0, 0, 0};
  EXPECT_EQ(RegSetValueExW(key, u"N\u00e4me", 0, REG_DWORD, v, 4), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_TRUE(exists(_root + "/HKEY_LOCAL_MACHINE/SOFTWARE/Wide/\xc3\x9c" "ber \xe4\xb8\xad/N\xc3\xa4me"));
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software\\wide", 0, KEY_READ, &key), ERROR_SUCCESS);
  char16_t name[64];
  DWORD length = 64;
  ASSERT_EQ(RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name, length), u"\u00dcber \u4e2d");
  EXPECT_EQ(RegDeleteKeyW(key, u"\u00dcber \u4e2d"), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(win::utf16ToUtf8(win::utf8ToUtf16("a\xf0\x9f\x98\x80z")), "a\xf0\x9f\x98\x80z");
}

// Each of these gives ERROR_INVALID_PARAMETER: key names with .., a forward slash or a lone dot, a
// value name with slashes, and an unsupported type number. A closed handle is invalid for a second
// close and for any later set.
TEST_F(Registry, NamesNeverLeaveTheRootAndHandlesAreChecked) {
  HKEY key = nullptr;
  for (const char* bad : {"..\\..\\outside", "SOFTWARE\\..", "a/b", "."}) {
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, bad, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_INVALID_PARAMETER)
        << bad;
  }
  EXPECT_FALSE(exists(_dir.file("outside")));
  key = create("SOFTWARE\\Safe");
  const uint8_t v[] = {0};
  EXPECT_EQ(RegSetValueExA(key, "../../escape", 0, REG_BINARY, v, 1), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegSetValueExA(key, "x", 0, 11 /* REG_QWORD */, v, 1), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegSetValueExA(key, "x", 0, REG_BINARY, v, 1), ERROR_INVALID_HANDLE);
}

// Links planted at the names a value's temporary could once be guessed by
// (".winreg-tmp-<pid>-<n>") are never written through; the value lands.
TEST_F(Registry, SettingAValueNeverWritesThroughPlantedLinks) {
  // Links are planted for counters 0 to 63 under this process's pid, plus one more name, and then
  // the value is set three times. The link target must stay unchanged, and the value must read
  // back as its 3 bytes.
  HKEY key = create("SOFTWARE\\Planted");
  const std::string folder = _root + "/HKEY_LOCAL_MACHINE/SOFTWARE/Planted";
  struct stat st;
  // The key folder must exist before links can be planted in it.
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  writeFileBytes(_dir.file("victim"), "precious", 0600);
  for (int n = 0; n < 64; ++n) {
    std::string name = folder + "/.winreg-tmp-" + std::to_string(getpid()) + "-" + std::to_string(n);
    ASSERT_EQ(symlink(_dir.file("victim").c_str(), name.c_str()), 0);
  }
  ASSERT_EQ(symlink(_dir.file("victim").c_str(), (folder + "/.winreg-tmp-.tmp").c_str()), 0);
  const uint8_t value[] = {'o', 'k', 0};
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(RegSetValueExA(key, "Pending", 0, REG_SZ, value, 3), ERROR_SUCCESS);
  EXPECT_EQ(readFileBytes(_dir.file("victim")), "precious");
  uint8_t data[8] = {};
  DWORD size = sizeof data;
  ASSERT_EQ(RegQueryValueExA(key, "Pending", nullptr, nullptr, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 3u);
  EXPECT_STREQ(reinterpret_cast<char*>(data), "ok");
  RegCloseKey(key);
}

// failRegistrySets(1, code) makes only the next set fail with that code, and the stored value
// stays as it was. TearDown turns the seam off with (0, 0).
TEST_F(Registry, TestSeamMakesSetsFail) {
  HKEY key = create("SOFTWARE\\Seam");
  const uint8_t one[] = {'1', 0}, two[] = {'2', 0};
  ASSERT_EQ(RegSetValueExA(key, "V", 0, REG_SZ, one, 2), ERROR_SUCCESS);
  win::testing::failRegistrySets(1, ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegSetValueExA(key, "V", 0, REG_SZ, two, 2), ERROR_ACCESS_DENIED);
  uint8_t data[8];
  DWORD size = sizeof data;
  ASSERT_EQ(RegQueryValueExA(key, "V", nullptr, nullptr, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(data[0], '1');
  EXPECT_EQ(RegSetValueExA(key, "V", 0, REG_SZ, two, 2), ERROR_SUCCESS);
  RegCloseKey(key);
}

// WIN_REGISTRY_ROOT wins when it is set. Otherwise the home variable gets /registry appended: one
// pair of enclosing quotes is dropped, a lone opening quote is kept, and a trailing slash is not
// doubled. With neither variable set, the root is empty and opening a key gives
// ERROR_PATH_NOT_FOUND.
TEST(RegistryRoot, FromTheSettings) {
  struct Case {
    const char* root;
    const char* home;
    const char* expected;
  } cases[] = {
      {"/r", "/h/", "/r"},
      {nullptr, "/h/", "/h/registry"},
      {nullptr, "\"/with blank\"", "/with blank/registry"},
      {nullptr, "\"/half", "\"/half/registry"},
      {nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    if (c.root) setenv("WIN_REGISTRY_ROOT", c.root, 1); else unsetenv("WIN_REGISTRY_ROOT");
    if (c.home) setenv("BRENWICK_HOME", c.home, 1); else unsetenv("BRENWICK_HOME");
    EXPECT_EQ(win::registryRoot(), c.expected);
  }
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &key), ERROR_PATH_NOT_FOUND);
  // This test has no fixture, so it clears the root variable itself.
  unsetenv("WIN_REGISTRY_ROOT");
}

}  // namespace
