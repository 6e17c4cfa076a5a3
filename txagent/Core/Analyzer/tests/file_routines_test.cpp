/*
 * Tests the file helpers (directory listing by wildcard, recursive directory creation, truncation,
 * 64-bit file size) and the interruptible sleep. Each fixture test gets a fresh directory from
 * mkdtemp in SetUp, which TearDown deletes with "rm -rf". The fixture's small helpers build files
 * and read results back, so the assertions run against real files.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "FileRoutines.h"

namespace {

class FileRoutines : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/z6filesXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir = pattern;
  }
  void TearDown() override {
    // The directory name is quoted in single quotes so that the shell passes it as one word.
    std::string command = "rm -rf '" + dir + "'";
    ASSERT_EQ(0, system(command.c_str()));
  }
  // Opens a temporary ofstream, so an empty text still creates the file, and closing it flushes
  // the text before the next call.
  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir + "/" + name) << text;
  }
  static bool isDir(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  // Copies the paths of the returned list in list order, so a test can compare the whole listing
  // at once.
  static std::vector<std::string> paths(FILE_LIST_NODE* list) {
    std::vector<std::string> out;
    for (FILE_LIST_NODE* n = list; n != nullptr; n = n->next) out.push_back(n->path);
    return out;
  }
  std::string dir;
};

}  // namespace

// The test expects names in descending byte order: "ARM_dir" sorts before "ARM_2_50.dat" because
// 'd' is greater than '2'. A directory that matches is listed like a file, and "other.dat" is left
// out by the pattern.
TEST_F(FileRoutines, ListingMatchesThePatternInReverseNameOrder) {
  write("ARM_1_100.dat", "");
  write("ARM_2_50.dat", "");
  write("other.dat", "");
  ASSERT_EQ(0, mkdir((dir + "/ARM_dir").c_str(), 0777));
  FILE_LIST_NODE* list = listDirectory(dir.c_str(), "ARM_*");
  EXPECT_EQ((std::vector<std::string>{dir + "/ARM_dir", dir + "/ARM_2_50.dat",
                                      dir + "/ARM_1_100.dat"}),
            paths(list));
  freeFileListNodes(list);
}

// Three null cases: nothing matches, the directory does not exist, and the pattern is 260
// characters long.
TEST_F(FileRoutines, ListingWithoutMatchIsNull) {
  write("other.dat", "");
  EXPECT_EQ(nullptr, listDirectory(dir.c_str(), "ARM_*"));
  EXPECT_EQ(nullptr, listDirectory((dir + "/missing").c_str(), "*"));
  EXPECT_EQ(nullptr, listDirectory(dir.c_str(), std::string(260, '*').c_str()));
}

TEST_F(FileRoutines, MakeDirectoriesCreatesEveryMissingLevel) {
  std::string deep = dir + "/a/b/c";
  EXPECT_EQ(0, makeDirectories((deep + "/").c_str()));  // one trailing "/" is dropped
  EXPECT_TRUE(isDir(dir + "/a"));
  EXPECT_TRUE(isDir(deep));
  EXPECT_EQ(0, makeDirectories(deep.c_str()));  // existing: success

  write("file", "x");
  // The result is 1 when a level of the path is a regular file, when the path is empty, or when
  // the path is 300 characters long.
  EXPECT_EQ(1, makeDirectories((dir + "/file/sub").c_str()));  // a level is a file
  EXPECT_EQ(1, makeDirectories(""));
  EXPECT_EQ(1, makeDirectories(std::string(300, 'p').c_str()));
}

TEST_F(FileRoutines, TruncateFileResults) {
  write("data", "0123456789");
  std::string path = dir + "/data";
  EXPECT_EQ(0, truncateFile(path.c_str(), 4));
  int64_t size = -1;
  ASSERT_TRUE(getFileSize64(path.c_str(), &size));
  EXPECT_EQ(4, size);
  // The result codes are 1 for a null or empty path, 2 for a missing file and 3 for a negative
  // length.
  EXPECT_EQ(1, truncateFile(nullptr, 0));
  EXPECT_EQ(1, truncateFile("", 0));
  EXPECT_EQ(2, truncateFile((dir + "/missing").c_str(), 0));
  EXPECT_EQ(3, truncateFile(path.c_str(), -1));
}

TEST_F(FileRoutines, FileSize64) {
  std::string path = dir + "/big";
  int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // Five GiB is beyond the 32-bit range, so only a 64-bit size can report it exactly.
  const off_t fiveGiB = static_cast<off_t>(5) << 30;
  ASSERT_EQ(0, ftruncate(fd, fiveGiB));  // sparse
  close(fd);
  int64_t size = 0;
  ASSERT_TRUE(getFileSize64(path.c_str(), &size));
  EXPECT_EQ(static_cast<int64_t>(fiveGiB), size);
  EXPECT_FALSE(getFileSize64((dir + "/missing").c_str(), &size));
}

// A second thread sets the flag after 300 ms. The first call must then return long before its 5 s,
// with generous slack for a slow machine.
TEST(SleepWhileRunning, ReturnsSoonAfterTheStopFlag) {
  std::atomic<bool> stop{false};
  auto begin = std::chrono::steady_clock::now();
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop = true;
  });
  sleepWhileRunning(5000, stop);
  stopper.join();
  auto elapsed = std::chrono::steady_clock::now() - begin;
  EXPECT_LT(elapsed, std::chrono::milliseconds(3000));  // well before the 5 s

  begin = std::chrono::steady_clock::now();
  sleepWhileRunning(5000, stop);  // already set: only the remainder (0 ms)
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(3000));
}
