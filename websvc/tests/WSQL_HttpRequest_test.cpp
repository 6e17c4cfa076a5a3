/*
 * Tests the response side of WSQL_HttpRequest through MemoryHttpRequest, together with TextBuffer
 * and its allocator hook. TextBuffer cases cover default capacity, growth, text written directly
 * and counted by setDirty, and failed allocation. Request cases escape text, parse query pairs and
 * dump trace lines. They also compare whole SOAP success and fault envelopes and HTML error pages
 * with fixed strings. SetTextBufferAllocator is global, so every test that installs an allocator
 * puts the default back with nullptr.
 */
#include "WSQL_HttpRequest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "MemoryHttpRequest.h"
#include "qtr1.h"

namespace {

// Every SOAP response begins with this declaration, any style sheet and header lines, then this
// envelope opening.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
const std::string kEnvelope =
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"  "
    "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"> <SOAP-ENV:Body>";

TEST(TextBufferTest, DefaultSizeAndGrowthByDoubling) {
  TextBuffer b(0);
  // A size of 0 gives the default capacity. The reported capacity is one less than the block, as
  // TextBuffer(4) reports 3 further down.
  EXPECT_EQ(b.getCapacity(), 10239u);
  std::string text(10239, 'a');
  ASSERT_EQ(b.append(text.data(), static_cast<int>(text.size())), 0);
  EXPECT_EQ(b.getCapacity(), 10239u);  // no growth yet
  ASSERT_EQ(b.append("b", 1), 0);
  EXPECT_EQ(b.getCapacity(), 20479u);  // (1 + 10239) * 2 bytes
  EXPECT_EQ(b.getLength(), 10240);
  EXPECT_EQ(std::string(b.getData()), text + "b");
}

TEST(TextBufferTest, DirectWritesAreCountedByUpdateAndClearStartsAgain) {
  TextBuffer b(16);
  ASSERT_EQ(b.append("abc", 3), 0);
  // Text written past the counted length is only counted once setDirty makes getLength measure
  // again, giving 3 + 3 = 6.
  strcpy(b.getData() + b.getLength(), "def");
  b.setDirty();
  EXPECT_EQ(b.getLength(), 6);
  b.clear();
  EXPECT_EQ(b.getLength(), 0);
  ASSERT_EQ(b.append("x", 1), 0);
  EXPECT_STREQ(b.getData(), "x");
}

// Makes every allocation fail while installed.
void* failAlloc(unsigned long) { return nullptr; }

// Memory as a reused heap block may hold it: nothing behind the text may
// show through.
void* dirtyAlloc(unsigned long size) {
  void* p = malloc(size);
  if (p != nullptr) memset(p, 'Z', size);
  return p;
}

TEST(TextBufferTest, UnfilledMemoryNeverShowsThroughTheText) {
  SetTextBufferAllocator(dirtyAlloc);
  {
    TextBuffer b(8);
    EXPECT_EQ(b.getLength(), 0);
    EXPECT_STREQ(b.getData(), "");
    ASSERT_EQ(b.append("abc", 3), 0);
    // Text written directly and not yet counted moves with a growth.
    strcpy(b.getData() + b.getLength(), "de");
    b.setDirty();
    // grow(0) forces a move to a new block. The uncounted "de" moves with it only because setDirty
    // was called first.
    ASSERT_EQ(b.grow(0), 0);
    EXPECT_STREQ(b.getData(), "abcde");
    ASSERT_EQ(b.append("fghijklmnop", 11), 0);
    EXPECT_STREQ(b.getData(), "abcdefghijklmnop");
    EXPECT_EQ(b.getLength(), 16);
  }
  SetTextBufferAllocator(nullptr);
}

TEST(TextBufferTest, FailedGrowthLeavesTheTextAsItWas) {
  TextBuffer b(4);
  ASSERT_EQ(b.append("abc", 3), 0);
  SetTextBufferAllocator(failAlloc);
  // A failed growth returns 1 and leaves length, text and capacity unchanged.
  EXPECT_EQ(b.append("de", 2), 1);
  SetTextBufferAllocator(nullptr);
  EXPECT_EQ(b.getLength(), 3);
  EXPECT_STREQ(b.getData(), "abc");
  EXPECT_EQ(b.getCapacity(), 3u);
}

TEST(HttpRequestTest, AppendEscaped) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"a\"b&c'd<e>f", "a&quot;b&amp;c&apos;d&lt;e&gt;f"},
      {"plain", "plain"},
  };
  for (const Case& c : cases) {
    MemoryHttpRequest r;
    ASSERT_EQ(r.appendText("["), 0);
    ASSERT_EQ(r.appendEscaped(c.in.c_str()), 0);
    EXPECT_EQ(std::string(r.getResponse()->getData()), "[" + c.out);
  }
  MemoryHttpRequest r;
  // Each quote becomes &quot;, which is 6 bytes, so 2000 quotes need 12000 bytes. That is past the
  // default 10239, so escaping must grow the buffer partway.
  ASSERT_EQ(r.appendEscaped(std::string(2000, '"').c_str()), 0);
  EXPECT_EQ(r.getResponse()->getLength(), 12000);
  std::string want;
  for (int i = 0; i < 2000; ++i) want += "&quot;";
  EXPECT_EQ(std::string(r.getResponse()->getData()), want);
}

TEST(HttpRequestTest, QueryPairs) {
  struct Case {
    const char* query;
    std::vector<std::pair<std::string, std::string>> pairs;
  };
  // A plus sign becomes a space and %XX is decoded in either case of hex, but a bad escape such as
  // %zz is kept as it is. A name with no equals sign gets an empty value, and only the first
  // equals sign splits.
  const Case cases[] = {
      {"a=1&b=x+y%21", {{"a", "1"}, {"b", "x y!"}}},
      {"a&b=1", {{"a", ""}, {"b", "1"}}},
      {"k=%4a%4B%zz&=v", {{"k", "JK%zz"}, {"", "v"}}},
      {"x==1", {{"x", "=1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    MemoryHttpRequest r(c.query);
    ASSERT_EQ(r.parseQueryString(), static_cast<int>(c.pairs.size()));
    for (size_t i = 0; i < c.pairs.size(); ++i) {
      EXPECT_EQ(r.getQueryPairs()[i].name, c.pairs[i].first);
      EXPECT_EQ(r.getQueryPairs()[i].value, c.pairs[i].second);
    }
  }
  MemoryHttpRequest r("a=1&b=2&a=3");
  r.parseQueryString();
  // With a repeated name the first pair wins, and names match case exactly.
  EXPECT_STREQ(r.lookup("a"), "1");
  EXPECT_EQ(r.lookup("A"), nullptr);
  // At most 20 pairs.
  std::string many;
  for (int i = 0; i < 25; ++i) many += "p" + std::to_string(i) + "=" + std::to_string(i) + "&";
  MemoryHttpRequest m(many);
  // Of 25 pairs only the first 20 are kept, so p20 is not found.
  EXPECT_EQ(m.parseQueryString(), 20);
  EXPECT_STREQ(m.lookup("p19"), "19");
  EXPECT_EQ(m.lookup("p20"), nullptr);
}

TEST(HttpRequestTest, GoldenSuccessEnvelope) {
  MemoryHttpRequest r;
  ASSERT_EQ(r.appendText("<ROW>1</ROW>"), 0);
  ASSERT_EQ(r.WriteSoapResponse(), 0);
  EXPECT_EQ(r.body, kDecl + kEnvelope +
                        "<SOAP-CHK:Success xmlns:SOAP-CHK = \"urn:brenwick-soap:success\" "
                        "xmlns=\"urn:brenwick-soap:attributes\"><ROW>1</ROW>"
                        "</SOAP-CHK:Success></SOAP-ENV:Body></SOAP-ENV:Envelope>");
  // Only the appended response text goes through writeClientUTF8; the declaration and envelope go
  // through writeClient.
  EXPECT_EQ(r.utf8Body, "<ROW>1</ROW>");
  ASSERT_EQ(r.headers.size(), 1u);
  EXPECT_EQ(r.headers[0].status, 0);
  EXPECT_EQ(r.headers[0].entityType, WSQL_ENTITY_XML);
  ASSERT_EQ(r.headers[0].options.size(), 1u);
  EXPECT_EQ(r.headers[0].options[0].id, WSQL_HEADER_CACHE_CONTROL);
  EXPECT_EQ(r.headers[0].optionValues[0], "cache");
  EXPECT_EQ(r.getResponse()->getLength(), 0);  // the body was flushed
}

TEST(HttpRequestTest, FailedBodySendGivesSix) {
  MemoryHttpRequest r;
  ASSERT_EQ(r.appendText("<ROW/>"), 0);
  // A failing write of the body makes WriteSoapResponse return 6.
  r.writeStatus = 3;
  EXPECT_EQ(r.WriteSoapResponse(), 6);
}

TEST(HttpRequestTest, GoldenFaultEnvelopes) {
  struct Case {
    const char* name;
    int firstKind;
    const char* detail;
    int secondKind;  // 0: none
    std::string fault;
  };
  const std::string end = "</SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  const Case cases[] = {
      {"client with detail", WSQL_CLIENT_ERROR, "row 3", 0,
       "\n<faultcode>SOAP-ENV:Client</faultcode>\n<faultstring>first</faultstring>"
       "\n<detail>row 3</detail>\n" + end},
      {"server drops the detail", WSQL_SERVER_ERROR, "row 3", 0,
       "\n<faultcode>SOAP-ENV:Server</faultcode>\n<faultstring>first</faultstring>" + end},
      {"client after server keeps server", WSQL_SERVER_ERROR, nullptr, WSQL_CLIENT_ERROR,
       "\n<faultcode>SOAP-ENV:Server</faultcode>\n<faultstring>first</faultstring>" + end},
      {"server after client keeps client", WSQL_CLIENT_ERROR, nullptr, WSQL_SERVER_ERROR,
       "\n<faultcode>SOAP-ENV:Client</faultcode>\n<faultstring>first</faultstring>" + end},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryHttpRequest r;
    ASSERT_EQ(r.appendText("<ROW>not sent</ROW>"), 0);
    // The first error sets the kind, message and code, and a later call returns the flags
    // unchanged. A detail appears only with a client error.
    uint32_t flags = r.setRequestError(c.firstKind, "first", c.detail, 41);
    EXPECT_EQ(flags, c.firstKind == WSQL_CLIENT_ERROR ? WSQL_CLIENT_FLAG : WSQL_SERVER_FLAG);
    if (c.secondKind != 0) {
      EXPECT_EQ(r.setRequestError(c.secondKind, "second", "d", 42), flags);
    }
    EXPECT_EQ(r.getErrorCode(), 41);
    ASSERT_EQ(r.WriteSoapResponse(), 0);
    EXPECT_EQ(r.body, kDecl + kEnvelope + "<SOAP-ENV:Fault>" + c.fault);
  }
  MemoryHttpRequest r;
  r.setNoMemory();
  EXPECT_STREQ(r.getFaultString(), "Unable to obtain memory.");
  EXPECT_EQ(r.getErrorFlags(), WSQL_SERVER_FLAG);
}

TEST(HttpRequestTest, StyleSheetLineFollowsTheDeclarationEscaped) {
  for (bool fault : {false, true}) {
    SCOPED_TRACE(fault ? "fault" : "success");
    MemoryHttpRequest r;
    ASSERT_EQ(r.addXSLReference("/x.xsl?a=\"1\"&b=<2>"), 0);
    ASSERT_EQ(r.addHeaderLine("<!-- second -->\n"), 0);
    if (fault) r.setRequestError(WSQL_CLIENT_ERROR, "m", nullptr, 0);
    ASSERT_EQ(r.WriteSoapResponse(), 0);
    const std::string line =
        "<?xml-stylesheet type=\"text/xsl\" href=\"/x.xsl?a=&quot;1&quot;&amp;b=&lt;2>\" ?>\n";
    // The href is escaped except for the closing angle bracket. The line follows the declaration
    // and comes before the added header lines, for a fault as for a success.
    EXPECT_EQ(r.body.rfind(kDecl + line + "<!-- second -->\n" + kEnvelope, 0), 0u) << r.body;
  }
}

TEST(HttpRequestTest, ErrorPage) {
  MemoryHttpRequest r;
  // An error page goes out as one HTML entity with one header write; the status and message appear
  // in table cells.
  ASSERT_EQ(r.writeErrorPage(0x7C4C8019, "No such table", 404), 0);
  ASSERT_EQ(r.headers.size(), 1u);
  EXPECT_EQ(r.headers[0].entityType, WSQL_ENTITY_HTML);
  EXPECT_EQ(r.body,
            "<HTML><HEAD><TITLE>Request Failed</TITLE></HEAD><BODY><H2>Request Failed:</H2><TABLE>"
            "<TR><TH>Error Code</TH><TH>Status</TH><TH>Message</TH></TR><TD>25</TD><TD>404</TD>"
            "<TD>No such table</TD></TABLE></BODY></HTML>");
}

TEST(HttpRequestTest, DumpMasksPasswordValues) {
  QTR1_InstallMemorySink();
  // The mask is set back to 0x80 after the dump, so later tests trace as before.
  ASSERT_TRUE(QTR1_SetMasks("0x84"));
  MemoryHttpRequest r("user=sysadmin&password=s3cr3t&x=1");
  r.dump();
  std::vector<std::string> lines = QTR1_TakeLines();
  QTR1_RemoveMemorySink();
  ASSERT_TRUE(QTR1_SetMasks("0x80"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Method=GET");
  // Only the password value is replaced, by a fixed run of x characters; the other pairs are
  // dumped as given.
  EXPECT_EQ(lines[1], "QueryString=user=sysadmin&password=xxxxxxx&x=1");
  // The request itself keeps the value.
  r.parseQueryString();
  EXPECT_STREQ(r.lookup("password"), "s3cr3t");
}

TEST(HttpRequestTest, BufferWithoutRoomRefusesWhileMemoryLastsOut) {
  MemoryHttpRequest r;
  SetTextBufferAllocator(failAlloc);
  // With no memory, newBuffer(0) leaves capacity 0, and both appends refuse with 1 instead of
  // writing.
  r.newBuffer(0);
  EXPECT_EQ(r.getResponse()->getCapacity(), 0u);
  EXPECT_EQ(r.appendText("x"), 1);
  EXPECT_EQ(r.appendEscaped("x"), 1);
  SetTextBufferAllocator(nullptr);
  // Room comes back with memory.
  EXPECT_EQ(r.appendEscaped("<"), 0);
  EXPECT_STREQ(r.getResponse()->getData(), "&lt;");
}

}  // namespace
