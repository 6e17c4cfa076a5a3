/*
 * Tests SetupIterateCabinet against cabinets that gcab builds in a fresh temporary folder for each
 * test. recordingCallback reads its answers from a Walk and appends every notification it sees to
 * walk.seen. The tests then compare that sequence, the extracted bytes and the last error for
 * stored and compressed cabinets, rewritten names, skips and aborts, cut or bogus files, failed
 * writes, links at the target, and a cabinet that belongs to a set.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cab_fixture.h"
#include "win_cabinet.h"
#include "win_errors.h"

namespace fs = std::filesystem;

namespace {

std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Bytes that do not compress to nothing: a counter mixed with zeros.
std::string binaryBytes(size_t size) {
  // A small linear congruential generator fills the buffer from the top byte of its state; every
  // seventh byte, starting at index 0, is forced to zero.
  std::string bytes(size, '\0');
  uint32_t x = 12345;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = (i % 7 == 0) ? '\0' : static_cast<char>(x >> 24);
  }
  return bytes;
}

// One notification as the call-back saw it.
struct Seen {
  UINT notification;
  std::string name;  // FILEINCABINET: name in the cabinet; FILEEXTRACTED: target
  // FILEINCABINET stores FileSize here; FILEEXTRACTED stores the Win32Error it was handed, which
  // the tests expect to be 0.
  DWORD size = 0;
};

// Call-back state: the answers to give, and what was seen.
struct Walk {
  std::string targetFolder;       // targets are this folder + "/" + name
  std::vector<std::string> skip;  // names answered FILEOP_SKIP
  std::string abortAt;            // name answered FILEOP_ABORT (last error 1234)
  UINT extractedAnswer = NO_ERROR;
  std::vector<Seen> seen;
  std::string newCabinetFile;
};

// Records every notification, then answers: FILEINCABINET gives FILEOP_ABORT, FILEOP_SKIP or
// FILEOP_DOIT with a target under targetFolder; FILEEXTRACTED gives extractedAnswer;
// NEEDNEWCABINET gives NO_ERROR.
UINT recordingCallback(void* context, UINT notification, UINT_PTR param1, UINT_PTR param2) {
  auto* walk = static_cast<Walk*>(context);
  if (notification == SPFILENOTIFY_FILEINCABINET) {
    auto* info = reinterpret_cast<FILE_IN_CABINET_INFO_A*>(param1);
    walk->seen.push_back({notification, info->NameInCabinet, info->FileSize});
    EXPECT_NE(reinterpret_cast<const char*>(param2), nullptr);
    std::string name = info->NameInCabinet;
    // The abort name is checked before the skip list, so a name in both aborts.
    if (name == walk->abortAt) {
      SetLastError(1234);
      return FILEOP_ABORT;
    }
    for (const auto& skipped : walk->skip) {
      if (skipped == name) return FILEOP_SKIP;
    }
    std::string target = walk->targetFolder + "/" + name;
    // Parent folders are made here because the walker writes into the given path and creates no
    // folders.
    fs::create_directories(fs::path(target).parent_path());
    // snprintf cuts an overlong target to fit the buffer and always terminates it.
    snprintf(info->FullTargetName, sizeof info->FullTargetName, "%s", target.c_str());
    return FILEOP_DOIT;
  }
  if (notification == SPFILENOTIFY_FILEEXTRACTED) {
    auto* paths = reinterpret_cast<FILEPATHS_A*>(param1);
    walk->seen.push_back({notification, paths->Target, paths->Win32Error});
    return walk->extractedAnswer;
  }
  if (notification == SPFILENOTIFY_NEEDNEWCABINET) {
    auto* info = reinterpret_cast<CABINET_INFO_A*>(param1);
    // Only the cabinet name is kept; the walker fails afterwards whatever this returns.
    walk->seen.push_back({notification, info->CabinetFile, 0});
    return NO_ERROR;
  }
  // Any other notification fails the test, since the walker sends only these three.
  ADD_FAILURE() << "unexpected notification " << notification;
  return NO_ERROR;
}

class CabinetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "cabtestXXXXXX").string();
    // mkdtemp replaces the XXXXXX in pattern in place, so pattern then holds the new folder's
    // name.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root = pattern;
    stage = root + "/stage";
    out = root + "/out";
    fs::create_directories(stage);
    fs::create_directories(out);
    walk.targetFolder = out;
  }
  // Everything lives under root, so one removal cleans up the staging folder, the targets and the
  // cabinets.
  void TearDown() override { fs::remove_all(root); }

  // A cabinet of the staged files, in this order.
  std::string cabinetOf(const std::vector<std::pair<std::string, std::string>>& files,
                        bool compress = false) {
    // Each file is staged under its relative name, and gcab is given the names in this order, so
    // the notifications come in the same order.
    std::vector<std::string> names;
    for (const auto& [name, bytes] : files) {
      writeBytes(stage + "/" + name, bytes);
      names.push_back(name);
    }
    std::string cabinet = root + "/test.cab";
    EXPECT_TRUE(makeCabinet(cabinet, stage, names, compress));
    return cabinet;
  }

  BOOL iterate(const std::string& cabinet) {
    // Cleared first so a stale error cannot satisfy a later check.
    SetLastError(0);
    return SetupIterateCabinet(cabinet.c_str(), 0, recordingCallback, &walk);
  }

  std::string root, stage, out;
  Walk walk;
};

// The order matters: tests index walk.seen by it. The three entries are a short text, 100000 bytes
// in subfolders and an empty file.
const std::vector<std::pair<std::string, std::string>> kFiles = {
    {"patch.ini", "[ProductInfo]\r\nProduct Code=ez\r\n"},
    {"updated_files/bin/x", binaryBytes(100000)},
    {"empty", ""},
};

TEST_F(CabinetTest, EveryFileIsNotifiedAndExtractedByteEqualStoredOrCompressed) {
  for (bool compress : {false, true}) {
    SCOPED_TRACE(compress ? "compressed" : "stored");
    walk.seen.clear();
    // out is emptied so each pass writes fresh files; recordingCallback recreates the folders.
    fs::remove_all(out);
    std::string cabinet = cabinetOf(kFiles, compress);
    ASSERT_TRUE(iterate(cabinet));
    ASSERT_EQ(walk.seen.size(), 2 * kFiles.size());
    for (size_t i = 0; i < kFiles.size(); ++i) {
      // Each file gives two entries in turn: FILEINCABINET at 2*i and FILEEXTRACTED at 2*i+1.
      const Seen& inCabinet = walk.seen[2 * i];
      const Seen& extracted = walk.seen[2 * i + 1];
      EXPECT_EQ(inCabinet.notification, SPFILENOTIFY_FILEINCABINET);
      // gcab stores "\": the walker hands "/" on.
      EXPECT_EQ(inCabinet.name, kFiles[i].first);
      EXPECT_EQ(inCabinet.size, kFiles[i].second.size());
      EXPECT_EQ(extracted.notification, SPFILENOTIFY_FILEEXTRACTED);
      EXPECT_EQ(extracted.name, out + "/" + kFiles[i].first);
      EXPECT_EQ(extracted.size, 0u);
      EXPECT_EQ(readBytes(out + "/" + kFiles[i].first), kFiles[i].second);
    }
  }
}

TEST_F(CabinetTest, GcabStoresBackslashesAndForwardSlashesAreAcceptedToo) {
  std::string cabinet = cabinetOf({{"a/b/c.txt", "abc"}});
  std::string stored = readBytes(cabinet);
  ASSERT_NE(stored.find("a\\b\\c.txt"), std::string::npos);
  // Same length, 9 bytes: only the first separator becomes "/", so one name mixes both kinds, and
  // both come out as "/".
  ASSERT_TRUE(replaceInFile(cabinet, "a\\b\\c.txt", "a/b\\c.txt"));
  ASSERT_TRUE(iterate(cabinet));
  ASSERT_EQ(walk.seen.size(), 2u);
  EXPECT_EQ(walk.seen[0].name, "a/b/c.txt");
  EXPECT_EQ(readBytes(out + "/a/b/c.txt"), "abc");
}

TEST_F(CabinetTest, NamesAreHandedOnAsStoredForTheCallerToCheck) {
  std::string cabinet = cabinetOf({{"zz/evil.txt", "evil"}});
  // "zz\evil.txt" and "..\evil.txt" have the same length; the entry is skipped, so nothing is
  // written outside out and no FILEEXTRACTED follows.
  ASSERT_TRUE(replaceInFile(cabinet, "zz\\evil.txt", "..\\evil.txt"));
  walk.skip = {"../evil.txt"};
  ASSERT_TRUE(iterate(cabinet));
  ASSERT_EQ(walk.seen.size(), 1u);
  EXPECT_EQ(walk.seen[0].name, "../evil.txt");
}

TEST_F(CabinetTest, ACopyAnswerWithoutATargetIsRefused) {
  std::string cabinet = cabinetOf({{"x", "1"}});
  // The target buffer is left as the walker zeroed it, so the DOIT answer comes with an empty
  // target name.
  auto callback = [](void*, UINT notification, UINT_PTR, UINT_PTR) -> UINT {
    return notification == SPFILENOTIFY_FILEINCABINET ? static_cast<UINT>(FILEOP_DOIT) : NO_ERROR;
  };
  SetLastError(0);
  EXPECT_FALSE(SetupIterateCabinet(cabinet.c_str(), 0, callback, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(CabinetTest, SkippedFilesAreNeitherWrittenNorReportedExtracted) {
  walk.skip = {"updated_files/bin/x", "empty"};
  ASSERT_TRUE(iterate(cabinetOf(kFiles)));
  // Four entries: patch.ini in and extracted, then only the FILEINCABINET notices of the two
  // skipped files.
  ASSERT_EQ(walk.seen.size(), 4u);
  EXPECT_EQ(walk.seen[1].notification, SPFILENOTIFY_FILEEXTRACTED);
  EXPECT_EQ(walk.seen[2].name, "updated_files/bin/x");
  EXPECT_EQ(walk.seen[3].name, "empty");
  EXPECT_TRUE(fs::exists(out + "/patch.ini"));
  EXPECT_FALSE(fs::exists(out + "/updated_files/bin/x"));
  EXPECT_FALSE(fs::exists(out + "/empty"));
}

TEST_F(CabinetTest, AbortStopsTheWalkWithTheCallbacksLastError) {
  walk.abortAt = "updated_files/bin/x";
  EXPECT_FALSE(iterate(cabinetOf(kFiles)));
  // 1234 is what the call-back set, showing that the walker does not overwrite it on an abort.
  EXPECT_EQ(GetLastError(), 1234u);
  ASSERT_EQ(walk.seen.size(), 3u);  // patch.ini in, extracted, x in; "empty" never
  EXPECT_FALSE(fs::exists(out + "/updated_files/bin/x"));
}

TEST_F(CabinetTest, AnErrorAnswerToFileExtractedStopsTheWalkWithThatError) {
  walk.extractedAnswer = ERROR_ACCESS_DENIED;
  EXPECT_FALSE(iterate(cabinetOf(kFiles)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // Only the first file is seen, in and extracted, before the error answer stops the walk.
  EXPECT_EQ(walk.seen.size(), 2u);
}

TEST_F(CabinetTest, UnreadableCabinetsGiveTheirLastErrors) {
  std::string good = cabinetOf(kFiles, true);
  long size = static_cast<long>(fs::file_size(good));
  struct Case {
    const char* what;
    std::string path;
    DWORD error;
  };
  std::vector<Case> cases = {
      {"missing", root + "/absent.cab", ERROR_FILE_NOT_FOUND},
      {"a folder", stage, ERROR_INVALID_DATA},
      {"not a cabinet", root + "/text.cab", ERROR_INVALID_DATA},
      {"empty file", root + "/empty.cab", ERROR_INVALID_DATA},
      {"cut in its header", root + "/head.cab", ERROR_INVALID_DATA},
      {"cut in its data", root + "/data.cab", ERROR_INVALID_DATA},
  };
  writeBytes(root + "/text.cab", "this is not a cabinet at all, not even close\n");
  writeBytes(root + "/empty.cab", "");
  fs::copy_file(good, root + "/head.cab");
  // 20 bytes ends inside the cabinet's header; half the size ends inside its compressed data.
  ASSERT_TRUE(truncateTo(root + "/head.cab", 20));
  fs::copy_file(good, root + "/data.cab");
  ASSERT_TRUE(truncateTo(root + "/data.cab", size / 2));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    walk.seen.clear();
    fs::remove_all(out);
    // out is rebuilt for each case, so the check after the loop sees only what the last case, the
    // cut data, left.
    fs::create_directories(out);
    EXPECT_FALSE(iterate(c.path));
    EXPECT_EQ(GetLastError(), c.error);
  }
  // The cut data leaves no partial file behind.
  EXPECT_FALSE(fs::exists(out + "/updated_files/bin/x"));
}

TEST_F(CabinetTest, AFailedWriteGivesTheMappedSystemError) {
  // A target in a folder that does not exist, and a device that is full.
  struct Case {
    const char* what;
    std::string target;
    DWORD error;
  };
  const std::vector<Case> cases = {
      {"missing folder", root + "/no/such/folder/x", win::errorFromErrno(ENOENT)},
      {"device full", "/dev/full", win::errorFromErrno(ENOSPC)},
  };
  std::string cabinet = cabinetOf({{"x", binaryBytes(5000)}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The lambda captures nothing so it can become a plain function pointer; the target therefore
    // travels through the context.
    struct Fixed {
      std::string target;
    } fixed{c.target};
    auto callback = [](void* context, UINT notification, UINT_PTR param1, UINT_PTR) -> UINT {
      if (notification != SPFILENOTIFY_FILEINCABINET) return NO_ERROR;
      auto* info = reinterpret_cast<FILE_IN_CABINET_INFO_A*>(param1);
      snprintf(info->FullTargetName, sizeof info->FullTargetName, "%s",
               static_cast<Fixed*>(context)->target.c_str());
      return FILEOP_DOIT;
    };
    SetLastError(0);
    EXPECT_FALSE(SetupIterateCabinet(cabinet.c_str(), 0, callback, &fixed));
    EXPECT_EQ(GetLastError(), c.error);
  }
  struct stat info {};
  // The failed write must not have removed the device, since only regular files are removed.
  ASSERT_EQ(stat("/dev/full", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
}

TEST_F(CabinetTest, ATargetThatIsALinkIsNotWrittenThrough) {
  // The link points at a file outside the folder, then at a place where no
  // file is yet: neither is written, and the link stays a link.
  std::string cabinet = cabinetOf({{"x", "cabinet bytes"}});
  std::string victim = root + "/victim.txt";
  for (bool victimExists : {true, false}) {
    SCOPED_TRACE(victimExists ? "existing target" : "dangling link");
    // create_symlink fails if the name exists, so the earlier link and victim are removed first.
    fs::remove(victim);
    if (victimExists) writeBytes(victim, "kept");
    fs::remove(out + "/x");
    fs::create_symlink(victim, out + "/x");
    walk.seen.clear();
    // Opening for write refuses the final link with ELOOP in both passes, whether or not the
    // victim exists.
    EXPECT_FALSE(iterate(cabinet));
    EXPECT_EQ(GetLastError(), win::errorFromErrno(ELOOP));
    EXPECT_EQ(fs::exists(victim), victimExists);
    if (victimExists) {
      EXPECT_EQ(readBytes(victim), "kept");
    }
    EXPECT_TRUE(fs::is_symlink(out + "/x"));
    // Only FILEINCABINET is seen; the failed write ends the walk before FILEEXTRACTED.
    ASSERT_EQ(walk.seen.size(), 1u);
  }
}

TEST_F(CabinetTest, ACabinetOfASetOfSeveralAsksForTheNextOneThenFails) {
  std::string cabinet = cabinetOf({{"x", "xyz"}});
  // Give the header the "next cabinet" flag with its two names, moving
  // every offset that follows.
  std::string bytes = readBytes(cabinet);
  ASSERT_GE(bytes.size(), 36u + 8u);
  auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
  };
  auto put32 = [&](size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
  };
  // 9 + 7 = 16 bytes: the next cabinet's name and disk, each with its terminator.
  const std::string names = std::string("next.cab") + '\0' + "disk 2" + '\0';
  ASSERT_EQ(bytes[30] & 0x07, 0);  // no flags yet, no reserve
  // Only the low byte of the folder count is read, which is enough for gcab's small test cabinet.
  int folders = static_cast<uint8_t>(bytes[26]);
  put32(8, u32(8) + names.size());    // cbCabinet
  put32(16, u32(16) + names.size());  // coffFiles
  bytes[30] = static_cast<char>(bytes[30] | 0x02);
  // Each folder entry is 8 bytes starting right after the 36-byte fixed header; its first 4 bytes
  // give where that folder's data starts, so each is moved by 16.
  for (int f = 0; f < folders; ++f) put32(36 + 8 * f, u32(36 + 8 * f) + names.size());
  // With no reserve set, the names go right after the fixed header at offset 36.
  bytes.insert(36, names);
  writeBytes(cabinet, bytes);

  EXPECT_FALSE(iterate(cabinet));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  // One NEEDNEWCABINET notice and no FILEINCABINET: the walker fails before it looks at any entry.
  ASSERT_EQ(walk.seen.size(), 1u);
  EXPECT_EQ(walk.seen[0].notification, SPFILENOTIFY_NEEDNEWCABINET);
  EXPECT_EQ(walk.seen[0].name, "next.cab");
  EXPECT_FALSE(fs::exists(out + "/x"));
}

TEST_F(CabinetTest, BadArgumentsAreRefused) {
  std::string cabinet = cabinetOf({{"x", "1"}});
  SetLastError(0);
  // A reserved value of 1 is refused like a missing argument.
  EXPECT_FALSE(SetupIterateCabinet(cabinet.c_str(), 1, recordingCallback, &walk));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(SetupIterateCabinet(cabinet.c_str(), 0, nullptr, &walk));
  EXPECT_FALSE(SetupIterateCabinet(nullptr, 0, recordingCallback, &walk));
  // None of the three calls reaches the call-back.
  EXPECT_TRUE(walk.seen.empty());
}

}  // namespace
