// XML1_* over expat.
#include <expat.h>
#include <sys/random.h>

#include <atomic>
#include <cstdint>
#include <new>

#include "xml1.h"

struct XML1_ParserRecord {
  XML_Parser expat;
  int largestBuffer = 0;  // the largest XML1_GetBuffer asked of it
};

namespace {

// External entities are refused rather than skipped, so that a document that
// relies on one fails instead of parsing into something else.
int refuseExternalEntity(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*,
                         const XML_Char*) {
  return XML_STATUS_ERROR;
}

// Expat salts its hash tables against collision floods with a random value
// per parser, read from the kernel on every parse. A per-process random key
// mixed with a counter keeps every salt unpredictable without the system
// call per parser. Zero (no key to be had) leaves the salt to expat.
unsigned long nextHashSalt() {
  static const uint64_t key = [] {
    uint64_t k = 0;
    return getrandom(&k, sizeof(k), 0) == static_cast<ssize_t>(sizeof(k)) ? k : 0;
  }();
  if (key == 0) return 0;
  static std::atomic<uint64_t> counter{0};
  // splitmix64 of key + n: distinct, well mixed salts.
  uint64_t z = key + 0x9E3779B97F4A7C15ull * (counter.fetch_add(1, std::memory_order_relaxed) + 1);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return static_cast<unsigned long>(z != 0 ? z : 1);
}

void freeRecord(XML1_ParserRecord* record) {
  XML_ParserFree(record->expat);
  delete record;
}

// Each thread keeps the last parser it freed and resets it for its next
// document (expat's XML_ParserReset: handlers, user data, salt and the
// amplification limit back to their starting values), instead of building
// a parser per document. One that had a large buffer is not kept.
const int kKeptBufferLimit = 64 * 1024;

struct SpareParser {
  XML1_ParserRecord* record = nullptr;
  ~SpareParser() {
    if (record != nullptr) freeRecord(record);
  }
};

thread_local SpareParser t_spare;

}  // namespace

XML1_Parser XML1_ParserCreate(const char* encoding) {
  XML1_ParserRecord* record = nullptr;
  if (encoding == nullptr && t_spare.record != nullptr) {
    record = t_spare.record;
    t_spare.record = nullptr;
    if (XML_ParserReset(record->expat, nullptr) != XML_TRUE) {
      freeRecord(record);
      record = nullptr;
    }
  }
  if (record == nullptr) {
    record = new (std::nothrow) XML1_ParserRecord;
    if (record == nullptr) return nullptr;
    record->expat = XML_ParserCreate(encoding);
    if (record->expat == nullptr) {
      delete record;
      return nullptr;
    }
  }
  record->largestBuffer = 0;
  if (unsigned long salt = nextHashSalt()) XML_SetHashSalt(record->expat, salt);
  XML_SetParamEntityParsing(record->expat, XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetExternalEntityRefHandler(record->expat, refuseExternalEntity);
  return record;
}

void XML1_ParserFree(XML1_Parser parser) {
  if (parser == nullptr) return;
  if (t_spare.record == nullptr && parser->largestBuffer <= kKeptBufferLimit) {
    t_spare.record = parser;
    return;
  }
  freeRecord(parser);
}

void XML1_SetUserData(XML1_Parser parser, void* userData) {
  XML_SetUserData(parser->expat, userData);
}

void XML1_SetElementHandler(XML1_Parser parser, XML1_StartElementHandler start,
                            XML1_EndElementHandler end) {
  XML_SetElementHandler(parser->expat, start, end);
}

void XML1_SetCharacterDataHandler(XML1_Parser parser, XML1_CharacterDataHandler handler) {
  XML_SetCharacterDataHandler(parser->expat, handler);
}

void* XML1_GetBuffer(XML1_Parser parser, int length) {
  if (length > parser->largestBuffer) parser->largestBuffer = length;
  return XML_GetBuffer(parser->expat, length);
}

int XML1_ParseBuffer(XML1_Parser parser, int length, int isFinal) {
  return XML_ParseBuffer(parser->expat, length, isFinal) == XML_STATUS_OK ? XML1_STATUS_OK
                                                                          : XML1_STATUS_ERROR;
}

int XML1_GetErrorCode(XML1_Parser parser) { return XML_GetErrorCode(parser->expat); }

const char* XML1_ErrorString(int code) {
  return XML_ErrorString(static_cast<enum XML_Error>(code));
}

long XML1_GetCurrentLineNumber(XML1_Parser parser) {
  return static_cast<long>(XML_GetCurrentLineNumber(parser->expat));
}

long XML1_GetCurrentColumnNumber(XML1_Parser parser) {
  return static_cast<long>(XML_GetCurrentColumnNumber(parser->expat));
}
