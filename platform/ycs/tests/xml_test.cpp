#include "xml1.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Records the parser's events as lines: "<name a=v>", "text", "</name>".
struct Recorder {
  std::vector<std::string> events;
};

void onStart(void* user, const char* name, const char** attrs) {
  std::string line = std::string("<") + name;
  for (int i = 0; attrs[i] != nullptr; i += 2) line += std::string(" ") + attrs[i] + "=" + attrs[i + 1];
  static_cast<Recorder*>(user)->events.push_back(line + ">");
}
void onEnd(void* user, const char* name) {
  static_cast<Recorder*>(user)->events.push_back(std::string("</") + name + ">");
}
void onText(void* user, const char* text, int length) {
  auto& events = static_cast<Recorder*>(user)->events;
  // Adjacent chunks belong to one run of text.
  if (!events.empty() && events.back()[0] != '<')
    events.back().append(text, length);
  else
    events.emplace_back(text, length);
}

struct Outcome {
  int status;
  int error;
  long line, column;
};

Outcome parse(const std::string& text, Recorder* recorder) {
  XML1_Parser parser = XML1_ParserCreate(nullptr);
  EXPECT_NE(parser, nullptr);
  XML1_SetUserData(parser, recorder);
  XML1_SetElementHandler(parser, onStart, onEnd);
  XML1_SetCharacterDataHandler(parser, onText);
  void* buffer = XML1_GetBuffer(parser, static_cast<int>(text.size()) + 1);
  memcpy(buffer, text.c_str(), text.size() + 1);
  Outcome out;
  out.status = XML1_ParseBuffer(parser, static_cast<int>(text.size()), 1);
  out.error = XML1_GetErrorCode(parser);
  out.line = XML1_GetCurrentLineNumber(parser);
  out.column = XML1_GetCurrentColumnNumber(parser);
  XML1_ParserFree(parser);
  return out;
}

TEST(Xml1Test, DeliversStartTextAndEndEventsWithUserData) {
  Recorder r;
  Outcome out = parse("<a x=\"1\" y='2'><b>hi &amp; bye</b>tail</a>", &r);
  EXPECT_EQ(out.status, XML1_STATUS_OK);
  EXPECT_EQ(out.error, 0);
  std::vector<std::string> want = {"<a x=1 y=2>", "<b>", "hi & bye", "</b>", "tail", "</a>"};
  EXPECT_EQ(r.events, want);
}

TEST(Xml1Test, ErrorsCarryCodeTextLineAndColumn) {
  struct Case {
    const char* text;
    long line, column;
  };
  const Case cases[] = {
      {"<a>\n  <b></c>\n</a>", 2, 7},  // mismatched end tag, at "</c"
      {"<a>\n<b x=1/></a>", 2, 5},     // attribute value without quotes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Recorder r;
    Outcome out = parse(c.text, &r);
    EXPECT_EQ(out.status, XML1_STATUS_ERROR);
    EXPECT_NE(out.error, 0);
    ASSERT_NE(XML1_ErrorString(out.error), nullptr);
    EXPECT_GT(strlen(XML1_ErrorString(out.error)), 0u);
    EXPECT_EQ(out.line, c.line);
    EXPECT_EQ(out.column, c.column);
  }
  EXPECT_EQ(XML1_ErrorString(100000), nullptr);
}

TEST(Xml1Test, UnclosedElementFailsOnlyOnTheFinalPiece) {
  Recorder r;
  XML1_Parser parser = XML1_ParserCreate("UTF-8");
  XML1_SetUserData(parser, &r);
  XML1_SetElementHandler(parser, onStart, onEnd);
  const char* piece = "<a><b>x</b>";
  void* buffer = XML1_GetBuffer(parser, 32);
  memcpy(buffer, piece, strlen(piece));
  EXPECT_EQ(XML1_ParseBuffer(parser, static_cast<int>(strlen(piece)), 0), XML1_STATUS_OK);
  EXPECT_EQ(XML1_ParseBuffer(parser, 0, 1), XML1_STATUS_ERROR);
  XML1_ParserFree(parser);
}

// Entities nested `levels` deep, each ten references to the one below, the
// last one expanded in the document's root element.
std::string entityBomb(int levels) {
  std::string bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol \"lollollollollollollollollollol\">\n";
  std::string prev = "lol";
  for (int i = 1; i <= levels; ++i) {
    std::string name = "lol" + std::to_string(i);
    bomb += "<!ENTITY " + name + " \"";
    for (int k = 0; k < 10; ++k) bomb += "&" + prev + ";";
    bomb += "\">\n";
    prev = name;
  }
  return bomb + "]>\n<lolz>&" + prev + ";</lolz>";
}

TEST(Xml1Test, EntityBombFailsOnTheAmplificationLimit) {
  std::string bomb = entityBomb(9);
  Recorder r;
  Outcome out = parse(bomb, &r);
  EXPECT_EQ(out.status, XML1_STATUS_ERROR);
  ASSERT_NE(XML1_ErrorString(out.error), nullptr);
  EXPECT_NE(std::string(XML1_ErrorString(out.error)).find("amplification"), std::string::npos)
      << XML1_ErrorString(out.error);
  // Fully expanded the text would be 3 * 10^9 bytes; the limit stops it early.
  size_t stored = 0;
  for (const std::string& e : r.events) stored += e.size();
  EXPECT_LT(stored, 64u * 1024 * 1024);
}

TEST(Xml1Test, ExternalEntitiesAreRefusedWithoutReadingTheFile) {
  char path[] = "/tmp/xml1_secretXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "SECRET", 6), 6);
  close(fd);
  // A general external entity fails the parse; an external DTD or parameter
  // entity is never loaded, so the document parses without its declarations.
  struct Case {
    std::string doc;
    int status;
  };
  const std::string url = std::string("file://") + path;
  const Case cases[] = {
      {"<!DOCTYPE a [<!ENTITY e SYSTEM \"" + url + "\">]><a>&e;</a>", XML1_STATUS_ERROR},
      {"<!DOCTYPE a [<!ENTITY % p SYSTEM \"" + url + "\"> %p;]><a>x</a>", XML1_STATUS_OK},
      {"<!DOCTYPE a SYSTEM \"" + url + "\"><a>&undeclared;</a>", XML1_STATUS_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    Recorder r;
    Outcome out = parse(c.doc, &r);
    EXPECT_EQ(out.status, c.status);
    for (const std::string& e : r.events) EXPECT_EQ(e.find("SECRET"), std::string::npos);
  }
  unlink(path);
}

// A thread's parsers follow one another (a freed one is reset for the next
// document): nothing of a document, its failure or its handlers reaches
// the next.
TEST(Xml1Test, EachParserOfAThreadStartsClean) {
  Recorder r1;
  Outcome broken = parse("<a>\n<b></c>", &r1);
  EXPECT_EQ(broken.status, XML1_STATUS_ERROR);

  Recorder r2;
  Outcome good = parse("<a>x</a>", &r2);
  EXPECT_EQ(good.status, XML1_STATUS_OK);
  EXPECT_EQ(good.error, 0);
  EXPECT_EQ(good.line, 1);
  EXPECT_EQ(r2.events, (std::vector<std::string>{"<a>", "x", "</a>"}));
  EXPECT_EQ(r1.events, (std::vector<std::string>{"<a>", "\n", "<b>"}));  // nothing of the second document

  // Without a character-data handler of its own a parser reports no text,
  // whatever the one before it had.
  Recorder r3;
  XML1_Parser parser = XML1_ParserCreate(nullptr);
  ASSERT_NE(parser, nullptr);
  XML1_SetUserData(parser, &r3);
  XML1_SetElementHandler(parser, onStart, onEnd);
  const char text[] = "<a>text</a>";
  void* buffer = XML1_GetBuffer(parser, sizeof(text));
  memcpy(buffer, text, sizeof(text));
  EXPECT_EQ(XML1_ParseBuffer(parser, static_cast<int>(strlen(text)), 1), XML1_STATUS_OK);
  XML1_ParserFree(parser);
  EXPECT_EQ(r3.events, (std::vector<std::string>{"<a>", "</a>"}));

  // The protections hold for a parser that follows others.
  Recorder r4;
  Outcome blocked = parse(entityBomb(9), &r4);
  EXPECT_EQ(blocked.status, XML1_STATUS_ERROR);
  Recorder r5;
  EXPECT_EQ(parse("<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/hostname\">]><a>&e;</a>", &r5).status,
            XML1_STATUS_ERROR);
}

}  // namespace
