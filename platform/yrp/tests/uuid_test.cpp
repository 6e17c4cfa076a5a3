#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>

#include "yrp.h"
#include "yrp_test.h"

namespace {

TEST(Uuid, NilAndEqual) {
  uuid__t a{}, b{};
  EXPECT_TRUE(uuid__equal(&a, &uuid__nil));
  b.host[6] = 1;
  EXPECT_FALSE(uuid__equal(&a, &b));
  a.host[6] = 1;
  EXPECT_TRUE(uuid__equal(&a, &b));
}

TEST(Uuid, GeneratedAreIncreasingAndEncoded) {
  uuid__t last{};
  uuid__gen(&last);
  std::set<std::string> texts;
  // "^[0-9a-f]{12}(\.[0-9a-f]{2}){8}$"
  auto wellFormed = [](const char* t) {
    if (strlen(t) != 36) return false;
    for (int i = 0; i < 36; ++i) {
      bool dot = i >= 12 && (i - 12) % 3 == 0;
      if (dot ? t[i] != '.' : !isxdigit(static_cast<unsigned char>(t[i])) || isupper(t[i]))
        return false;
    }
    return true;
  };
  for (int i = 0; i < 1000; ++i) {
    uuid__t u;
    uuid__gen(&u);
    uint64_t prev = static_cast<uint64_t>(last.time_high) << 16 | last.time_low;
    uint64_t now = static_cast<uint64_t>(u.time_high) << 16 | u.time_low;
    ASSERT_GT(now, prev);
    EXPECT_EQ(0, u.reserved);
    EXPECT_EQ(2, u.family);
    char text[40];
    uuid__encode(&u, text);
    ASSERT_TRUE(wellFormed(text)) << text;
    texts.insert(text);
    last = u;
  }
  EXPECT_EQ(1000u, texts.size());
}

TEST(Uuid, EncodeLayout) {
  uuid__t u{0x7367a437, 0x0000, 0x1234, 2, {0xc6, 0xd2, 0x3a, 0xec, 0, 0, 0}};
  char text[40];
  uuid__encode(&u, text);
  EXPECT_STREQ("7367a4370000.02.c6.d2.3a.ec.00.00.00", text);
}

TEST(StatusText, EveryStatusHasItsOwnText) {
  const status__t all[] = {
      rpc__s_comm_failure, rpc__s_not_listening, rpc__s_timeout, rpc__s_unknown_if,
      rpc__s_wrong_version, rpc__s_op_rng_error, rpc__s_body_too_big, rpc__s_connection_closed,
      rpc__s_bad_label, rpc__s_server_busy, rpc__s_protocol_error, rpc__s_server_fault,
      rpc__s_string_too_long, rpc__s_invalid_bound, socket__s_bad_family, socket__s_bad_name,
      socket__s_bad_port, socket__s_port_in_use, socket__s_bind_failed, socket__s_bad_length,
      socket__s_cannot_use_family,
      rpc__s_if_not_registered, rpc__s_no_sockets,
      rpc__s_already_listening, rpc__s_bad_handle, rpc__s_no_wk_port, rpc__s_no_memory,
      rpc__s_bad_label_local, lb__s_database_full, lb__s_not_registered, pfm__s_cleanup_set,
      rpc__s_shutdown_refused, rpc__s_received_signal};
  std::set<std::string> texts;
  for (status__t st : all) {
    char buf[200];
    std::string t = error__c_text(st, buf, sizeof(buf));
    EXPECT_EQ(std::string::npos, t.find("unknown status")) << std::hex << st;
    texts.insert(t);
  }
  EXPECT_EQ(sizeof(all) / sizeof(all[0]), texts.size());
  char buf[200];
  EXPECT_STREQ("invalid array bound", error__c_text(0x1c000007, buf, sizeof(buf)));
  EXPECT_STREQ("string too long", error__c_text(0x1c010015, buf, sizeof(buf)));
  EXPECT_STREQ("success", error__c_text(0, buf, sizeof(buf)));
  EXPECT_STREQ("unknown status code 0x12345678", error__c_text(0x12345678, buf, sizeof(buf)));
  char small[8];
  EXPECT_STREQ("invalid", error__c_text(0x1c000007, small, sizeof(small)));
}

TEST(Packets, AllocCountsAndSizes) {
  uint64_t before = YRP_TestGetCounters().allocPktCalls;
  void* p = rpc__alloc_pkt(10);
  memset(p, 1, rpc__data_offset + 10);  // D + n bytes are usable
  rpc__free_pkt(p);
  EXPECT_EQ(before + 1, YRP_TestGetCounters().allocPktCalls);
  EXPECT_EQ(pfm__s_cleanup_set, pfm___cleanup(QXE1_Thread()));
}

}  // namespace
