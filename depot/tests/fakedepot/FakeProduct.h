// The fake test-management product: both servers in one library, keeping
// their state in files so that each depotcli run sees the last one's.
//
//   FAKEDEPOT_DIR   folder of the catalogue of projects ("catalogue": lines
//                   "project<TAB>name<TAB>path" or "folder<TAB>name", the
//                   latter an item that is no project); default the
//                   current folder
//   FAKEDEPOT_LOG   file that gets one line per call with its arguments (a
//                   password only as its length)
//   FAKEDEPOT_FAIL  operations that fail: "Op" or "Class.Op", comma
//                   separated. A call that hands back an object hands back
//                   none, one with a result gives a nonzero result, any other
//                   fails with E_FAIL; "Op:throw" always fails with E_FAIL.
//                   The creation entry is "factory" ("ZvServer.factory").
//
// A project is <path>/<name>.qpj, its scripts <path>/<name>.scripts (lines
// "type<TAB>name").
#pragma once

#include <string>

#include "com_base.h"

namespace fakedepot {

// {5A1E0C00-4D1B-4F22-9E63-7A0B1C2D3E01} and ...3E02.
constexpr CLSID kAdminServerClsid = {0x5A1E0C00, 0x4D1B, 0x4F22,
                                     {0x9E, 0x63, 0x7A, 0x0B, 0x1C, 0x2D, 0x3E, 0x01}};
constexpr CLSID kTestServerClsid = {0x5A1E0C00, 0x4D1B, 0x4F22,
                                    {0x9E, 0x63, 0x7A, 0x0B, 0x1C, 0x2D, 0x3E, 0x02}};

enum class Failure { kNone, kSoft, kThrow };

// How the call `cls`.`op` is to fail now.
Failure failureOf(const char* cls, const char* op);

// Appends one line to FAKEDEPOT_LOG (nothing when unset).
void logCall(const std::string& line);

// A text in double quotes with C escapes.
std::string quoteText(const std::string& text);

std::string catalogueFile();

IUnknown* newAdminServer();
IUnknown* newTestServer();

}  // namespace fakedepot
