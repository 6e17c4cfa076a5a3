// Event parser of the basic services (target ycs_xml), on expat.
//
// Documents come from the network: no external entity and no DTD is ever
// loaded (a reference to an external entity fails the parse) and expat's
// entity-amplification limit stays on. The handlers receive texts in UTF-8.
#pragma once

struct XML1_ParserRecord;
typedef XML1_ParserRecord* XML1_Parser;

// `attributes` is a null-terminated array of name, value, name, value, ...
typedef void (*XML1_StartElementHandler)(void* userData, const char* name,
                                         const char** attributes);
typedef void (*XML1_EndElementHandler)(void* userData, const char* name);
// `text` is not terminated; one run of text may arrive in several chunks.
typedef void (*XML1_CharacterDataHandler)(void* userData, const char* text, int length);

enum { XML1_STATUS_ERROR = 0, XML1_STATUS_OK = 1 };

// A new parser; `encoding` names the document's encoding or is null to take
// it from the document. Null when no memory.
XML1_Parser XML1_ParserCreate(const char* encoding);
void XML1_ParserFree(XML1_Parser parser);

void XML1_SetUserData(XML1_Parser parser, void* userData);
void XML1_SetElementHandler(XML1_Parser parser, XML1_StartElementHandler start,
                            XML1_EndElementHandler end);
void XML1_SetCharacterDataHandler(XML1_Parser parser, XML1_CharacterDataHandler handler);

// A buffer of `length` bytes owned by the parser, to be filled and handed to
// XML1_ParseBuffer; null when no memory.
void* XML1_GetBuffer(XML1_Parser parser, int length);
// Parses `length` bytes of the buffer; `isFinal` nonzero for the last piece.
// XML1_STATUS_OK or XML1_STATUS_ERROR.
int XML1_ParseBuffer(XML1_Parser parser, int length, int isFinal);

// The code of the last error (0 none), its text (null for an unknown code),
// and the position the parser stands on (lines from 1, columns from 0).
int XML1_GetErrorCode(XML1_Parser parser);
const char* XML1_ErrorString(int code);
long XML1_GetCurrentLineNumber(XML1_Parser parser);
long XML1_GetCurrentColumnNumber(XML1_Parser parser);
