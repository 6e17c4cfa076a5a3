// Agent descriptor parsing with expat.
#include "ycq_agent.h"

#include <expat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ycq_util.h"

namespace YCQ {

namespace {

// Reads an agent descriptor file whole and parses it in one expat call, building a fresh Agent
// through a start-element callback that writes into this state. The callback records the agent
// element's description and appends one Section for each section element; other elements are
// ignored. buildAgent hands the result to the caller only when expat succeeds and one agent
// element comes before every section.
struct ParseState {
  Agent* agent;
  std::list<Section>* sections;
  bool sawAgent = false;
  bool bad = false;
  bool* hasDescription;
  NLSText* description;
};

// Expat passes attributes as a null-terminated list of name/value pairs, so names sit at even
// indexes.
const char* attribute(const XML_Char** atts, const char* name) {
  for (int i = 0; atts[i]; i += 2)
    if (std::strcmp(atts[i], name) == 0) return atts[i + 1];
  return nullptr;
}

void XMLCALL startElement(void* data, const XML_Char* name, const XML_Char** atts) {
  ParseState* s = static_cast<ParseState*>(data);
  if (std::strcmp(name, "agent") == 0) {
    // A second agent element marks the descriptor invalid, but parsing goes on.
    if (s->sawAgent) s->bad = true;
    s->sawAgent = true;
    const char* d = attribute(atts, "description");
    if (d) {
      *s->hasDescription = true;
      *s->description = NLSText(String(d));
    }
  } else if (std::strcmp(name, "section") == 0) {
    if (!s->sawAgent) s->bad = true;
    const char* n = attribute(atts, "name");
    const char* k = attribute(atts, "keyProperty");
    const char* di = attribute(atts, "defaultInstance");
    // A missing keyProperty gives a section without a key; defaultInstance counts only when
    // exactly "yes".
    s->sections->emplace_back(String(n ? n : ""), k != nullptr, String(k ? k : ""),
                              di != nullptr && std::strcmp(di, "yes") == 0);
  }
}

void XMLCALL endElement(void*, const XML_Char*) {}

}  // namespace

bool AgentFactory::getAgentMetaFile(const String& dir, const String& pc, String& fileName) {
  String name(std::string("y") + pc.str() + "_desc.xml");
  if (!Util::pathExists(String(dir.str() + name.str()))) return false;
  fileName = name;
  return true;
}

int AgentFactory::buildAgent(const String& path, Agent& agent) {
  char* text = nullptr;
  int rc = Util::readFile(path, &text);
  if (rc != 0) return rc;
  Agent built;
  ParseState state{&built, &built.getSections(), false, false, &built._hasDescription, &built._description};
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (!parser) {
    std::free(text);
    return ENOMEM;
  }
  XML_SetUserData(parser, &state);
  XML_SetElementHandler(parser, startElement, endElement);
  bool ok = XML_Parse(parser, text, static_cast<int>(std::strlen(text)), 1) == XML_STATUS_OK;
  XML_ParserFree(parser);
  std::free(text);
  // Malformed XML, a repeated or late agent element, or none at all give EINVAL and leave agent
  // untouched.
  if (!ok || state.bad || !state.sawAgent) return EINVAL;
  agent = built;
  return 0;
}

}  // namespace YCQ
