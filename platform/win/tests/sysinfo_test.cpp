#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "win_errors.h"
#include "win_sysinfo.h"

TEST(ComputerName, DnsHostNameIsGethostnameAndShortBuffersSayWhatTheyNeed) {
  char expected[256] = {};
  // Passing one less than the buffer size keeps the zero-filled last byte as a terminator even if
  // gethostname truncates.
  ASSERT_EQ(0, gethostname(expected, sizeof expected - 1));
  char name[256];
  DWORD size = sizeof name;
  ASSERT_TRUE(GetComputerNameExA(ComputerNameDnsHostname, name, &size));
  EXPECT_STREQ(expected, name);
  // On success, size is the length without the terminator.
  EXPECT_EQ(strlen(expected), size);

  char tiny[1] = {'x'};
  size = sizeof tiny;
  EXPECT_FALSE(GetComputerNameExA(ComputerNameDnsHostname, tiny, &size));
  EXPECT_EQ(ERROR_MORE_DATA, GetLastError());
  // On ERROR_MORE_DATA, size is the length plus one for the terminator: a 5-letter host name gives
  // 5 above and 6 here.
  EXPECT_EQ(strlen(expected) + 1, size);
  // A failed call must not write into the buffer.
  EXPECT_EQ('x', tiny[0]);

  size = sizeof name;
  EXPECT_FALSE(GetComputerNameExA(ComputerNameDnsFullyQualified, name, &size));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
}

TEST(FormatMessage, OwnCodesHaveTextsOthersLeaveTheBuffer) {
  char buffer[1024];
  memset(buffer, 0, sizeof buffer);
  EXPECT_EQ(strlen("Access is denied."),
            FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           ERROR_ACCESS_DENIED, 0, buffer, sizeof buffer, nullptr));
  EXPECT_STREQ("Access is denied.", buffer);
  // Cut to the buffer, terminated.
  char small[7];
  // A 7-byte buffer holds 6 characters and the zero, so the call returns 6 and the text reads
  // "Access".
  EXPECT_EQ(6u, FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0, small,
                               sizeof small, nullptr));
  EXPECT_STREQ("Access", small);
  strcpy(buffer, "untouched");
  // An unknown code returns 0 and must leave the buffer as it was.
  EXPECT_EQ(0u, FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 424242, 0, buffer,
                               sizeof buffer, nullptr));
  EXPECT_STREQ("untouched", buffer);
}
