// The action event table: a request's filter carries a situation's values;
// each sample sends TRAPEMIT to the providers through the hub and answers
// with one status row.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dchFields.h"
#include "providerTableFixture.h"
#include "yqz_yqzact.h"

namespace {

using tabletest::Datagram;
using tabletest::FakeHub;

class YqzactTest : public tabletest::ProviderTableTest {
 protected:
  void SetUp() override {
    ProviderTableTest::SetUp();
    // Registers the YQZACT table and expects 0 back.
    ASSERT_EQ(yqz_yqzact_register(), 0UL);
  }

  // A request with the usual situation values and the given attribute values.
  YGW_OpenParams request(const std::string& attrvals, const std::string& attrvalsU = "") {
    YGW_OpenParams params;
    params.table = "YQZACT";
    params.where = {{"ORIGINNODE", "EQ", "agent:node"}, {"SITNAME", "EQ", "S"},
                  {"SITTIME", "EQ", "T"},             {"SEVERITY", "EQ", "1"},
                  {"CATEGORY", "EQ", "0"},            {"TRAPDEST", "EQ", "D"}};
    if (!attrvals.empty()) params.where.push_back({"ATTRVALS", "EQ", attrvals});
    if (!attrvalsU.empty()) params.where.push_back({"ATTRVALSUTF8", "EQ", attrvalsU});
    return params;
  }
  // Opens the request and takes one sample; the status row.
  yqz_yqzact_row sampleOnce(const YGW_OpenParams& params, unsigned long* handle = nullptr) {
    unsigned long h = 0;
    std::string err;
    EXPECT_EQ(YGW_Open(params, &h, &err), 0) << err;
    if (handle != nullptr) *handle = h;
    return sample(h);
  }
  // The row stays zeroed unless exactly one row of exactly the status row's size comes back, so a
  // mismatch shows up as reqrc 0 together with the failed expectation.
  yqz_yqzact_row sample(unsigned long h) {
    std::vector<std::string> rows;
    std::string err;
    EXPECT_EQ(YGW_Sample(h, &rows, &err), 0) << err;
    yqz_yqzact_row row;
    memset(&row, 0, sizeof row);
    EXPECT_EQ(rows.size(), 1u);
    if (rows.size() == 1 && rows[0].size() == sizeof row) memcpy(&row, rows[0].data(), sizeof row);
    return row;
  }
  // Cuts the fixed-width field to n bytes and drops its trailing blanks.
  static std::string field(const char* f, size_t n) {
    std::string s(f, n);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
};

TEST_F(YqzactTest, SendsTrapEmitAndAnswersZero) {
  // The values after _SITNODE= become the origin, NODE(nodeX). The values after _ATTRPREF=,
  // without the trailing '~', become LIST(A=1,B=2).
  const std::string vals = "a;b;c;_SITNODE=nodeX;_ATTRPREF=A=1,B=2~";
  yqz_yqzact_row row = sampleOnce(request(vals));
  EXPECT_EQ(row.reqrc, 0);
  EXPECT_EQ(field(row.originnode, 64), "agent:node");
  EXPECT_EQ(field(row.sitname, 32), "S");
  EXPECT_EQ(field(row.sitorg, 64), "nodeX");
  EXPECT_EQ(field(row.trapdest, 256), "D");
  EXPECT_EQ(field(row.attrvals, 3200), vals);

  Datagram d;
  ASSERT_TRUE(hub.receiveRequest(DCH_dc_provideAction, &d));
  EXPECT_EQ(FakeHub::texts(d, DCH_actionName), std::vector<std::string>{"TRAPEMIT"});
  EXPECT_EQ(FakeHub::texts(d, DCH_actionOwner), std::vector<std::string>{"S"});
  EXPECT_EQ(FakeHub::texts(d, DCH_actionParms),
            std::vector<std::string>{"DEST(D) SIT(S) TIME(T) NODE(nodeX) SEV(1) CAT(0) LIST(A=1,B=2)"});
}

TEST_F(YqzactTest, Utf8ValuesPreferredWhenTheyHoldSemicolons) {
  // The UTF-8 values hold semicolons, so they are used and ATTRVALS, with its node "old", is
  // ignored.
  yqz_yqzact_row row =
      sampleOnce(request("x;y;z;_SITNODE=old;_ATTRPREF=Q=0", "a;b;c;_SITNODE=n\xc3\xa9;_ATTRPREF=K=\xc3\xa9"));
  EXPECT_EQ(row.reqrc, 0);
  Datagram d;
  ASSERT_TRUE(hub.receiveRequest(DCH_dc_provideAction, &d));
  EXPECT_EQ(FakeHub::texts(d, DCH_actionParms),
            std::vector<std::string>{
                "DEST(D) SIT(S) TIME(T) NODE(n\xc3\xa9) SEV(1) CAT(0) LIST(K=\xc3\xa9)"});
}

// Each refused request answers reqrc -1 on the first sample and again on a second sample of the
// same handle. No provideAction reaches the hub within 200 ms.
TEST_F(YqzactTest, RefusedRequestsAnswerMinusOne) {
  struct Case {
    const char* what;
    std::string attrvals;
    bool extraFilter;
  } cases[] = {
      {"two rows", "a;b;c;_SITNODE=n;_ATTRPREF=A=1~a;b;c;_SITNODE=n;_ATTRPREF=A=2~", false},
      {"empty rows", ";;;", false},
      {"no values", "", false},
      {"too few tokens", "a;b;_SITNODE=n", false},
      {"no _SITNODE", "a;b;c;node=n;_ATTRPREF=A=1", false},
      {"no _ATTRPREF", "a;b;c;_SITNODE=n;LIST=A=1", false},
      {"filter on a column not read", "a;b;c;_SITNODE=n;_ATTRPREF=A=1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    YGW_OpenParams params = request(c.attrvals);
    if (c.extraFilter) params.where.push_back({"SITORG", "EQ", ""});  // matches the empty status row
    unsigned long h = 0;
    EXPECT_EQ(sampleOnce(params, &h).reqrc, -1);
    EXPECT_EQ(sample(h).reqrc, -1);
    Datagram d;
    EXPECT_FALSE(hub.receiveRequest(DCH_dc_provideAction, &d, 200));
  }
}

TEST_F(YqzactTest, TwoRowsRefusedWithMessage) {
  QTR1_TakeLines();
  // Two rows, separated by '~', are refused with a message about taking the action once.
  sampleOnce(request("a;b;c;_SITNODE=n;_ATTRPREF=A=1~a;b;c;_SITNODE=n;_ATTRPREF=A=2~"));
  EXPECT_TRUE(traced("Error: Operation Mode of Take_action_once not supported."));
}

TEST_F(YqzactTest, OverlongParametersRefusedNotCut) {
  // 3900 bytes of list plus a 255-byte destination make parameters that are refused whole: reqrc
  // is -1 and nothing is sent to the hub.
  const std::string list(3900, 'L');
  YGW_OpenParams params = request("", "a;b;c;_SITNODE=n;_ATTRPREF=" + list);
  params.where[5].value = std::string(255, 'D');  // TRAPDEST
  EXPECT_EQ(sampleOnce(params).reqrc, -1);
  Datagram d;
  EXPECT_FALSE(hub.receiveRequest(DCH_dc_provideAction, &d, 200));
}

}  // namespace
