#include "YSZ_XML.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <cstring>
#include <memory>
#include <pthread.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "qtr1.h"

namespace {

struct Doc {
  std::unique_ptr<YSZ_XML> xml{new YSZ_XML};
  int rc;
  explicit Doc(const std::string& text) { rc = xml->parseMessage(text.c_str(), static_cast<int>(text.size())); }
};

std::string valueOf(YSZ_DOMNode* node) {
  return node != nullptr && node->getValue() != nullptr ? node->getValue() : "<none>";
}

// The document's subtree as text.
std::string extract(YSZ_XML* xml, YSZ_DOMNode* node) {
  char* text = nullptr;
  int length = 0;
  EXPECT_EQ(xml->extractMessage(node, &text, &length), 0);
  EXPECT_EQ(static_cast<size_t>(length), strlen(text));
  return std::string(text, length);
}

TEST(XmlDocumentTest, TextAndWhiteSpaceRules) {
  struct Case {
    const char* text;
    const char* tag;
    const char* value;  // "<none>" when nothing is stored
  };
  const Case cases[] = {
      // Text after a child's end goes to that child, not to the parent.
      {"<a><b>x</b>y</a>", "b", "xy"},
      {"<a><b>x</b>y</a>", "a", "<none>"},
      // White space between elements is never stored.
      {"<a>\n  <b>1</b>\n\t</a>", "a", "<none>"},
      // Text with white space around it is kept whole.
      {"<a> x </a>", "a", " x "},
      {"<a>p&amp;q</a>", "a", "p&q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Doc d(c.text);
    ASSERT_EQ(d.rc, 0);
    ASSERT_EQ(d.xml->getElementValue(c.tag, nullptr, nullptr, nullptr, YSZ_ANY_PARENT), 0);
    EXPECT_EQ(valueOf(d.xml->getCursor()), c.value);
  }
}

TEST(XmlDocumentTest, ParseErrorsGiveSixWithTheirText) {
  struct Case {
    const char* text;
    const char* error;  // beginning of the error text
  };
  const Case cases[] = {
      {"<a>\n<b></c></a>", "2:5: mismatched tag"},  // line and column of the end tag
      {"<a><b>x</b>", "no ending tag for tag name \"a\""},
      {"<a><b>x", "no ending tag for tag name \"b\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Doc d(c.text);
    EXPECT_EQ(d.rc, 6);
    ASSERT_NE(d.xml->getErrorText(), nullptr);
    EXPECT_EQ(std::string(d.xml->getErrorText()).rfind(c.error, 0), 0u) << d.xml->getErrorText();
  }
}

TEST(XmlDocumentTest, ArrayOverThreeRows) {
  Doc d("<result><row>1</row><other/><row>2</row><row>3</row></result>");
  ASSERT_EQ(d.rc, 0);
  int count = 0;
  ASSERT_EQ(d.xml->getArray("row", &count), 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(valueOf(d.xml->getCursor()), "1");
  ASSERT_EQ(d.xml->nextNode(), 0);
  EXPECT_EQ(valueOf(d.xml->getCursor()), "2");
  ASSERT_EQ(d.xml->nextNode(), 0);
  EXPECT_EQ(valueOf(d.xml->getCursor()), "3");
  EXPECT_EQ(d.xml->nextNode(), 5);
  EXPECT_EQ(d.xml->getCursor(), nullptr);
  EXPECT_EQ(d.xml->getArray("missing", &count), 5);
  // The same rows as the children of an element given directly.
  ASSERT_EQ(d.xml->getArrayImmediate("row", &count, d.xml->getRoot()), 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(d.xml->getArrayImmediate("other", &count, d.xml->getCursor()), 5);
  // The root's own tag: the root alone.
  ASSERT_EQ(d.xml->getArray("result", &count), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(d.xml->getCursor(), d.xml->getRoot());
}

TEST(XmlDocumentTest, ElementValueLookups) {
  Doc d("<a><k></k><p><k>late</k></p><q x=\"1\"/></a>");
  ASSERT_EQ(d.rc, 0);
  char* value = nullptr;
  int length = 0;
  char* tag = nullptr;
  // The first occurrence is empty: 5, even though a later one has a value.
  EXPECT_EQ(d.xml->getElementValue("k", &value, &length, &tag, YSZ_ANY_PARENT), 5);
  EXPECT_STREQ(tag, "k");
  ASSERT_EQ(d.xml->getElementValue("p", nullptr, nullptr, nullptr, YSZ_ANY_PARENT), 0);
  YSZ_DOMNode* p = d.xml->getCursor();
  ASSERT_EQ(d.xml->getElementValue("k", &value, &length, nullptr, p), 0);
  EXPECT_EQ(std::string(value, length), "late");
  EXPECT_EQ(d.xml->getElementValue("none", nullptr, nullptr, nullptr, YSZ_ANY_PARENT), 5);
  // Attributes of the cursor.
  ASSERT_EQ(d.xml->getElementValue("q", nullptr, nullptr, nullptr, YSZ_ANY_PARENT), 0);
  ASSERT_EQ(d.xml->getAttribute("x", &value), 0);
  EXPECT_STREQ(value, "1");
  EXPECT_EQ(d.xml->getAttribute("X", &value), 5);
  ASSERT_EQ(d.xml->getAttributeList(), 0);
  char* name = nullptr;
  ASSERT_EQ(d.xml->getNextAttribute(&name, &value), 0);
  EXPECT_STREQ(name, "x");
  EXPECT_EQ(d.xml->getNextAttribute(&name, &value), 5);
  char* tagName = nullptr;
  ASSERT_EQ(d.xml->getNodeTagname(&tagName), 0);
  EXPECT_STREQ(tagName, "q");
  EXPECT_STREQ(d.xml->getRootTagName(), "a");
}

// Look-ups find the first element in document order, that is by start
// tag: an outer element before the same tag nested inside it, an element
// before a later sibling's child, and with a parent filter the first of
// that parent's. Each case: a tag, the parent (by its own tag, "" for any,
// "-" for none: the root only) and the value found, or "5".
TEST(XmlDocumentTest, LookupsTakeTheFirstByStartTag) {
  Doc d("<r><v>outer<v>inner</v></v><s><t>s1</t><u><t>deep</t></u></s><t>last</t>"
        "<w><x>1</x></w><x>2</x><y/><y>later</y></r>");
  ASSERT_EQ(d.rc, 0);
  struct Case {
    const char* tag;
    const char* parent;
    const char* found;
  } cases[] = {
      {"v", "", "outer"}, {"v", "v", "inner"}, {"t", "", "s1"},    {"t", "u", "deep"}, {"t", "r", "last"},
      {"t", "s", "s1"},   {"x", "r", "2"},     {"x", "", "1"},     {"x", "w", "1"},    {"y", "", "5"},
      {"r", "-", ""},     {"t", "-", "5"},     {"t", "w", "5"},    {"zz", "", "5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tag) + " in " + c.parent);
    YSZ_DOMNode* parent = YSZ_ANY_PARENT;
    if (std::string(c.parent) == "-") {
      parent = nullptr;
    } else if (*c.parent != '\0') {
      ASSERT_EQ(d.xml->getElementValue(c.parent, nullptr, nullptr, nullptr, YSZ_ANY_PARENT), 0);
      parent = d.xml->getCursor();
    }
    char* value = nullptr;
    int length = 0;
    if (std::string(c.found) == "") {
      // No value wanted: the cursor moves to the element.
      ASSERT_EQ(d.xml->getElementValue(c.tag, nullptr, nullptr, nullptr, parent), 0);
      EXPECT_STREQ(d.xml->getCursor()->getTagname(), c.tag);
      continue;
    }
    int rc = d.xml->getElementValue(c.tag, &value, &length, nullptr, parent);
    if (std::string(c.found) == "5") {
      EXPECT_EQ(rc, 5);
    } else {
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(std::string(value, length), c.found);
      if (parent != YSZ_ANY_PARENT) {
        EXPECT_EQ(d.xml->getCursor()->getParent(), parent);
      }
    }
  }
  // An array is built under the parent of the first element of the tag.
  int count = 0;
  ASSERT_EQ(d.xml->getArray("t", &count), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(valueOf(d.xml->getCursor()), "s1");
  ASSERT_EQ(d.xml->getArray("x", &count), 0);
  EXPECT_EQ(valueOf(d.xml->getCursor()), "1");
  // A fragment finds its own elements only, in its own order.
  ASSERT_EQ(d.xml->getElementValue("u", nullptr, nullptr, nullptr, YSZ_ANY_PARENT), 0);
  YSZ_XML* fragment = d.xml->createFragment(nullptr);
  ASSERT_NE(fragment, nullptr);
  char* value = nullptr;
  int length = 0;
  ASSERT_EQ(fragment->getElementValue("t", &value, &length, nullptr, YSZ_ANY_PARENT), 0);
  EXPECT_EQ(std::string(value, length), "deep");
  EXPECT_EQ(fragment->getElementValue("v", nullptr, nullptr, nullptr, YSZ_ANY_PARENT), 5);
}

TEST(XmlDocumentTest, ChildWalk) {
  Doc d("<a><b/><c/></a>");
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(d.xml->getFirstChild(), d.xml->getRoot());  // no cursor yet
  YSZ_DOMNode* b = d.xml->getFirstChild();
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(b->getTagname(), "b");
  YSZ_DOMNode* c = d.xml->getNextChild();
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->getTagname(), "c");
  EXPECT_EQ(d.xml->getNextChild(), nullptr);
  EXPECT_EQ(d.xml->getCursor(), c);
  EXPECT_EQ(d.xml->getFirstChild(), nullptr);  // c has no children
  EXPECT_EQ(d.xml->getCursor(), c);
}

TEST(XmlDocumentTest, ExtractKeepsAttributeOrderAndWritesValuesUnescaped) {
  Doc d("<r><a b=\"1\" c=\"2\">v&amp;w<k>x</k></a></r>");
  ASSERT_EQ(d.rc, 0);
  ASSERT_EQ(d.xml->getElementValue("a", nullptr, nullptr, nullptr, YSZ_ANY_PARENT), 0);
  EXPECT_EQ(extract(d.xml.get(), d.xml->getCursor()), "<a b=\"1\" c=\"2\">v&w<k>x</k></a>");
  char* text = nullptr;
  int length = 0;
  EXPECT_EQ(d.xml->extractMessage(nullptr, &text, &length), 5);
}

TEST(XmlDocumentTest, FragmentsAreCopiesOwnedByTheDocument) {
  Doc d("<r><a b=\"1\">v<k>x</k><k>y</k></a></r>");
  ASSERT_EQ(d.rc, 0);
  ASSERT_EQ(d.xml->getElementValue("a", nullptr, nullptr, nullptr, YSZ_ANY_PARENT), 0);
  YSZ_XML* fragment = d.xml->createFragment(nullptr);
  ASSERT_NE(fragment, nullptr);
  EXPECT_EQ(d.xml->getNumFragments(), 1);
  EXPECT_NE(fragment->getRoot(), d.xml->getCursor());
  EXPECT_EQ(extract(fragment, fragment->getRoot()), "<a b=\"1\">v<k>x</k><k>y</k></a>");
  EXPECT_EQ(fragment->getTextLength(), d.xml->getTextLength());
  int count = 0;
  ASSERT_EQ(fragment->getArray("k", &count), 0);
  EXPECT_EQ(count, 2);
}

// A chain of `depth` elements <n> (the first with an attribute) around a
// valued leaf, then a sibling of the chain.
std::string deepDocument(int depth) {
  std::string text = "<r><n a=\"1\">";
  for (int i = 1; i < depth; ++i) text += "<n>";
  text += "<v>x&amp;y</v>";
  for (int i = 0; i < depth; ++i) text += "</n>";
  return text + "<s>t</s></r>";
}

// Runs `work` on a thread with a 256 KiB stack: a walk that recursed on the
// depth of a deep document would overflow it at once.
template <class Work>
void onSmallStack(Work work) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
  pthread_t thread;
  auto body = [](void* p) -> void* {
    (*static_cast<Work*>(p))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, body, &work), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

// As deep as a document can be (every element but r, v and s in the chain).
TEST(XmlDocumentTest, DeepDocumentsAreWrittenOutAndCopiedWhole) {
  const int depth = 65535 - 3;
  Doc d(deepDocument(depth));
  ASSERT_EQ(d.rc, 0);
  std::string expected = deepDocument(depth);
  expected.replace(expected.find("x&amp;y"), 7, "x&y");  // values are written as stored
  const std::string chain = expected.substr(3, expected.find("<s>") - 3);
  size_t measured = 0;
  std::string whole, copied, value;
  onSmallStack([&] {
    measured = YSZ_XML::measureXML(d.xml->getRoot());
    whole = extract(d.xml.get(), d.xml->getRoot());
    ASSERT_EQ(d.xml->getElementValue("n", nullptr, nullptr, nullptr, YSZ_ANY_PARENT), 0);
    YSZ_XML* fragment = d.xml->createFragment(nullptr);
    ASSERT_NE(fragment, nullptr);
    copied = extract(fragment, fragment->getRoot());
    char* text = nullptr;
    int length = 0;
    ASSERT_EQ(fragment->getElementValue("v", &text, &length, nullptr, YSZ_ANY_PARENT), 0);
    value.assign(text, length);
    EXPECT_STREQ(fragment->getCursor()->getParent()->getParent()->getTagname(), "n");
  });
  EXPECT_EQ(measured, expected.size());
  EXPECT_TRUE(whole == expected);
  EXPECT_TRUE(copied == chain);
  EXPECT_EQ(value, "x&y");
}

// Elements past what a document holds are not dropped quietly: the parse
// fails and says why.
TEST(XmlDocumentTest, ADocumentOfMoreElementsThanItHoldsFails) {
  const struct {
    int depth;
    int rc;
  } cases[] = {{65535 - 3, 0}, {65535 - 2, 6}, {1000000, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth);
    Doc d(deepDocument(c.depth));
    EXPECT_EQ(d.rc, c.rc);
    if (c.rc != 0) {
      ASSERT_NE(d.xml->getErrorText(), nullptr);
      EXPECT_NE(std::string(d.xml->getErrorText()).find("at most 65535 elements"), std::string::npos);
    }
  }
  // Flat as well as deep.
  std::string flat = "<r>";
  for (int i = 0; i < 70000; ++i) flat += "<k>1</k>";
  Doc d(flat + "<userid>u</userid></r>");
  EXPECT_EQ(d.rc, 6);
}

TEST(XmlDocumentTest, OpenElementMovesToChildAndParent) {
  Doc d("<a><b>1</b></a>");
  ASSERT_EQ(d.rc, 0);
  // After the parse nothing is open.
  EXPECT_EQ(d.xml->getChild(), 7);
  EXPECT_EQ(d.xml->getParent(), 8);
  char* value = nullptr;
  int length = 0;
  ASSERT_EQ(d.xml->getElementValue("b", &value, &length, nullptr, YSZ_ANY_PARENT), 0);
  EXPECT_EQ(d.xml->getNodeValue(d.xml->getCursor(), &value, &length), 0);
  EXPECT_EQ(std::string(value, length), "1");
  EXPECT_EQ(d.xml->getNodeValue(d.xml->getRoot(), &value, &length), 5);
}

class XmlTraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QTR1_InstallMemorySink();
    ASSERT_TRUE(QTR1_SetMasks("0x90"));
  }
  void TearDown() override {
    QTR1_RemoveMemorySink();
    ASSERT_TRUE(QTR1_SetMasks("0x80"));
  }
};

TEST_F(XmlTraceTest, FragmentsAreDeletedWithTheirDocument) {
  auto* xml = new YSZ_XML;
  const std::string text = "<r><a><k>x</k></a><b/></r>";
  ASSERT_EQ(xml->parseMessage(text.c_str(), static_cast<int>(text.size())), 0);
  ASSERT_EQ(xml->getElementValue("a", nullptr, nullptr, nullptr, YSZ_ANY_PARENT), 0);
  ASSERT_NE(xml->createFragment(nullptr), nullptr);  // a, k
  ASSERT_NE(xml->createFragment(xml->getRoot()), nullptr);  // r, a, k, b
  QTR1_TakeLines();
  delete xml;
  int deleted = 0;
  for (const std::string& line : QTR1_TakeLines())
    if (line.rfind("delete YSZ_DOMNode @ ", 0) == 0) ++deleted;
  EXPECT_EQ(deleted, 4 + 2 + 4);
}

TEST_F(XmlTraceTest, PasswordsAreMaskedInTracesButKeptInTheDocument) {
  const std::string envelope =
      "<SOAP-ENV:Envelope><SOAP-ENV:Body><CT_Get><userid>sysadmin</userid>"
      "<password>s3cr3t!</password></CT_Get></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  Doc d(envelope);
  ASSERT_EQ(d.rc, 0);
  ASSERT_EQ(d.xml->getElementValue("CT_Get", nullptr, nullptr, nullptr, YSZ_ANY_PARENT), 0);
  std::string text = extract(d.xml.get(), d.xml->getCursor());
  EXPECT_NE(text.find("<password>s3cr3t!</password>"), std::string::npos);
  bool sawExtract = false;
  for (const std::string& line : QTR1_TakeLines()) {
    EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
    if (line.rfind("XML:", 0) == 0) {
      sawExtract = true;
      EXPECT_NE(line.find("<password>xxxxxxx</password>"), std::string::npos) << line;
      EXPECT_NE(line.find("<userid>sysadmin</userid>"), std::string::npos) << line;
    }
  }
  EXPECT_TRUE(sawExtract);
  char* value = nullptr;
  int length = 0;
  ASSERT_EQ(d.xml->getElementValue("password", &value, &length, nullptr, YSZ_ANY_PARENT), 0);
  EXPECT_EQ(std::string(value, length), "s3cr3t!");
}

// The flow trace of a value holds each chunk once, cut to a bounded length:
// it grows with the value, not with its square.
TEST_F(XmlTraceTest, ValueTraceGrowsLinearlyAndStaysMasked) {
  std::string lines;
  for (int i = 0; i < 2000; ++i) lines += std::string(48, static_cast<char>('a' + i % 26)) + ";\n";
  const std::string wide(10000, 'w');
  const std::string text = "<r><v>" + lines + "</v><one>" + wide +
                           "</one><userid>abcdefghij&amp;klmnopqrstuvwxyz</userid>"
                           "<password>s3c&amp;r3t&lt;pw</password></r>";
  Doc d(text);
  ASSERT_EQ(d.rc, 0);
  size_t valueTrace = 0;
  std::string user;
  bool sawWide = false;
  for (const std::string& line : QTR1_TakeLines()) {
    EXPECT_EQ(line.find("r3t"), std::string::npos) << line;
    EXPECT_EQ(line.find("s3c"), std::string::npos) << line;
    EXPECT_LT(line.size(), 400u);
    if (line.rfind("v: ", 0) == 0) valueTrace += line.size();
    if (line.rfind("userid: ", 0) == 0) user += line.substr(8);
    if (line.rfind("one: ", 0) == 0) {
      sawWide = true;
      EXPECT_NE(line.find("(10000 bytes)"), std::string::npos) << line.substr(0, 80);
    }
  }
  EXPECT_GT(valueTrace, lines.size() / 2);
  EXPECT_LT(valueTrace, 2 * lines.size());
  EXPECT_TRUE(sawWide);
  EXPECT_EQ(user, "abcdefghij&klmno");
  char* value = nullptr;
  int length = 0;
  ASSERT_EQ(d.xml->getElementValue("v", &value, &length, nullptr, YSZ_ANY_PARENT), 0);
  // Chunks of line ends alone are dropped, so the lines run together.
  std::string joined = lines;
  joined.erase(std::remove(joined.begin(), joined.end(), '\n'), joined.end());
  EXPECT_TRUE(std::string(value, length) == joined);
  ASSERT_EQ(d.xml->getElementValue("password", &value, &length, nullptr, YSZ_ANY_PARENT), 0);
  EXPECT_EQ(std::string(value, length), "s3c&r3t<pw");
}

TEST(XmlSafetyTest, EntityBombAndExternalEntityFailWithoutReadingFiles) {
  char path[] = "/tmp/ysz_secretXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "SECRET", 6), 6);
  close(fd);
  std::string bomb = "<!DOCTYPE z [<!ENTITY e0 \"0123456789\">";
  for (int i = 1; i <= 9; ++i) {
    bomb += "<!ENTITY e" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) bomb += "&e" + std::to_string(i - 1) + ";";
    bomb += "\">";
  }
  bomb += "]><z>&e9;</z>";
  const std::string docs[] = {
      bomb,
      std::string("<!DOCTYPE z [<!ENTITY e SYSTEM \"file://") + path + "\">]><z>&e;</z>",
  };
  for (const std::string& doc : docs) {
    Doc d(doc);
    EXPECT_EQ(d.rc, 6);
    ASSERT_NE(d.xml->getErrorText(), nullptr);
    char* value = nullptr;
    int length = 0;
    if (d.xml->getElementValue("z", &value, &length, nullptr, YSZ_ANY_PARENT) == 0) {
      EXPECT_EQ(std::string(value, length).find("SECRET"), std::string::npos);
    }
  }
  unlink(path);
}

}  // namespace
