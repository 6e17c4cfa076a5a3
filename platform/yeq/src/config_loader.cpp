// The gateway configuration loader: the file must be well-formed XML.
#include <cstdio>

#include "qtr1.h"
#include "xml1.h"
#include "yeq1.h"

QTR1_UNIT("yeq", "01.00");

namespace {

// Feeds the file to the XML parser in 8192-byte pieces read straight into the parser's own buffer.
// A short read marks the last piece, so a file whose size is a multiple of 8192 ends with a
// zero-byte final call. Only well-formedness is checked; nothing parsed is kept here.
uint32_t loadFile(const char* name) {
  QTR1_FUNCTION("YEQBG_ConfigurationLoader");
  FILE* f = name != nullptr ? fopen(name, "rb") : nullptr;
  if (f == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: gateway configuration [%s] cannot be opened",
                  name != nullptr ? name : "");
    QTR1_RETURN(YEQBG_ERR_OPEN);
  }
  XML1_Parser parser = XML1_ParserCreate(nullptr);
  if (parser == nullptr) {
    fclose(f);
    QTR1_RETURN(YEQ1_ERR_NO_MEMORY);
  }
  uint32_t rc = YEQ1_OK;
  for (;;) {
    const int kPiece = 8192;
    void* buffer = XML1_GetBuffer(parser, kPiece);
    if (buffer == nullptr) {
      rc = YEQ1_ERR_NO_MEMORY;
      break;
    }
    size_t n = fread(buffer, 1, kPiece, f);
    // A read error is reported with the same code as a file that cannot be opened.
    if (n < static_cast<size_t>(kPiece) && ferror(f)) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: gateway configuration [%s] cannot be read", name);
      rc = YEQBG_ERR_OPEN;
      break;
    }
    bool last = n < static_cast<size_t>(kPiece);
    if (XML1_ParseBuffer(parser, static_cast<int>(n), last) != XML1_STATUS_OK) {
      const char* why = XML1_ErrorString(XML1_GetErrorCode(parser));
      QTR1_TRACE_IF(QTR1_ERROR, "Error: gateway configuration [%s] line %ld column %ld: %s", name,
                    XML1_GetCurrentLineNumber(parser), XML1_GetCurrentColumnNumber(parser),
                    why != nullptr ? why : "parse error");
      rc = YEQBG_ERR_PARSE;
      break;
    }
    if (last) break;
  }
  // Parser and file are released on every path that gets past their creation, whatever rc is.
  XML1_ParserFree(parser);
  fclose(f);
  QTR1_RETURN(rc);
}

}  // namespace

// The flags are ignored; *result, when given, mirrors the return value.
uint32_t YEQBG_ConfigurationLoader(const char* name, int /*flags*/, uint32_t* result) {
  uint32_t rc = loadFile(name);
  if (result != nullptr) *result = rc;
  return rc;
}
