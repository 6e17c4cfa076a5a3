/*
 * Exercises Array<String> through its public calls: its starting storage, how capacity grows on
 * append and on reserveCapacity, copying and assignment, and the out-of-range index path that
 * prints a line and throws IndexOutOfBoundsException. The helper filled makes element i hold the
 * decimal text of i, so later checks can compare contents by index.
 */
#include <gtest/gtest.h>

#include <string>

#include "ycq.h"

namespace {

using YCQ::Array;
using YCQ::IndexOutOfBoundsException;
using YCQ::String;

Array<String> filled(unsigned n) {
  Array<String> a;
  for (unsigned i = 0; i < n; i++) a.append(String(std::to_string(i)));
  return a;
}

TEST(ArrayTest, NewArrayIsEmptyWithRoomForEight) {
  Array<String> a;
  EXPECT_EQ(0u, a.getSize());
  EXPECT_EQ(8u, a.getCapacity());
  ASSERT_NE(nullptr, a.getData());
  // The storage holds constructed (empty) elements.
  EXPECT_TRUE(a.getData()[7].isEmpty());
}

// Past the first eight slots, growth adds exactly one slot per append: the ninth append gives
// capacity 9 and the tenth gives 10. The loop then confirms that every element survived both
// moves.
TEST(ArrayTest, GrowthIsExact) {
  Array<String> a = filled(8);
  const String* before = a.getData();
  EXPECT_EQ(8u, a.getCapacity());
  EXPECT_EQ(before, a.getData()) << "eight appends fit the first storage";
  a.append(String("8"));
  EXPECT_EQ(9u, a.getSize());
  EXPECT_EQ(9u, a.getCapacity());
  a.append(String("9"));
  EXPECT_EQ(10u, a.getCapacity());
  for (unsigned i = 0; i < 10; i++) EXPECT_EQ(std::to_string(i), a[i].str());
}

// Capacity is only ever enlarged. Requests of 8 and 2 are at or below the current 8, so the
// storage pointer is unchanged. A request of 20 sets capacity to exactly 20 and keeps size 3 and
// the contents.
TEST(ArrayTest, ReserveBelowCapacityChangesNothing) {
  Array<String> a = filled(3);
  const String* before = a.getData();
  a.reserveCapacity(8);
  a.reserveCapacity(2);
  EXPECT_EQ(before, a.getData());
  EXPECT_EQ(8u, a.getCapacity());
  a.reserveCapacity(20);
  EXPECT_EQ(20u, a.getCapacity());
  EXPECT_EQ(3u, a.getSize());
  EXPECT_EQ("2", a[2].str());
}

TEST(ArrayTest, AppendOfARunAndOfAnOwnElement) {
  Array<String> a;
  String run[] = {String("a"), String("b"), String("c")};
  a.append(run, 3);
  EXPECT_EQ(3u, a.getSize());
  Array<String> b = filled(8);
  b.append(b[0]);  // the element lives in the storage that grows
  // The appended b[0] sits in the full storage that must grow from 8 to 9, yet the new last
  // element still reads "0".
  EXPECT_EQ(9u, b.getSize());
  EXPECT_EQ("0", b[8].str());
}

TEST(ArrayTest, CopiesShareNothing) {
  Array<String> a = filled(9);
  a.reserveCapacity(12);
  Array<String> copy(a);
  EXPECT_EQ(9u, copy.getSize());
  EXPECT_EQ(12u, copy.getCapacity());
  EXPECT_NE(a.getData(), copy.getData());
  copy[0] = String("changed");
  EXPECT_EQ("0", a[0].str());

  Array<String> assigned = filled(2);
  assigned = a;
  EXPECT_EQ(9u, assigned.getSize());
  EXPECT_EQ(12u, assigned.getCapacity());
  EXPECT_NE(a.getData(), assigned.getData());
  EXPECT_EQ("8", assigned[8].str());
}

TEST(ArrayTest, SelfAssignmentDoesNothing) {
  Array<String> a = filled(5);
  const String* before = a.getData();
  Array<String>& same = a;
  a = same;
  EXPECT_EQ(before, a.getData());
  EXPECT_EQ(5u, a.getSize());
  EXPECT_EQ("4", a[4].str());
}

TEST(ArrayTest, IndexAtCountPrintsAndThrows) {
  Array<String> empty;
  testing::internal::CaptureStdout();
  std::string message;
  try {
    (void)empty[0];
    ADD_FAILURE() << "no exception";
  } catch (const IndexOutOfBoundsException& e) {
    message = e.getMessage();
  }
  std::string printed = testing::internal::GetCapturedStdout();

  // "IndexOutOfBoundsException <path>:<line>\n" and "line: <line>, file: <path>".
  const std::string head = "IndexOutOfBoundsException ";
  ASSERT_EQ(0u, printed.rfind(head, 0)) << printed;
  ASSERT_EQ('\n', printed.back());
  // This strips the fixed head and the trailing newline, so "IndexOutOfBoundsException
  // ycq_array.h:240\n" leaves "ycq_array.h:240".
  std::string where = printed.substr(head.size(), printed.size() - head.size() - 1);
  size_t colon = where.rfind(':');
  ASSERT_NE(std::string::npos, colon);
  std::string path = where.substr(0, colon), line = where.substr(colon + 1);
  EXPECT_EQ("ycq_array.h", path);
  EXPECT_GT(std::stoi(line), 0);
  EXPECT_EQ("line: " + line + ", file: " + path, message);

  Array<String> three = filled(3);
  testing::internal::CaptureStdout();
  EXPECT_THROW((void)three[3], IndexOutOfBoundsException);
  const Array<String>& constant = three;
  EXPECT_THROW((void)constant[100], IndexOutOfBoundsException);
  testing::internal::GetCapturedStdout();
}

// A 600-character path gives a message of 511 characters, which still begins with the line and the
// path's first characters. A copy of the exception carries the same message.
TEST(ArrayTest, ExceptionCutsALongPath) {
  std::string path(600, 'p');
  IndexOutOfBoundsException e(240, path.c_str());
  std::string message = e.getMessage();
  EXPECT_EQ(511u, message.size());
  EXPECT_EQ(0u, message.rfind("line: 240, file: ppp", 0));

  IndexOutOfBoundsException copy = e;
  EXPECT_EQ(message, copy.getMessage());
}

}  // namespace
