/*
 * Shared helpers of the fake product library, plus its exported creation entry. ComCreateObject
 * maps a class id to one of the two servers. Every fake method consults failureOf, which rereads
 * FAKEDEPOT_FAIL on each call, and logs through logCall, which appends one line to FAKEDEPOT_LOG
 * per call. Texts are quoted with quoteText, and catalogueFile gives the catalogue path under
 * FAKEDEPOT_DIR. These helpers keep nothing in memory; the environment and files carry all state
 * between calls and runs.
 */
#include "FakeProduct.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace fakedepot {

// Scans the comma-separated items in order and returns the first match. An item matches the bare
// op or "cls.op" exactly, and blanks are not trimmed. With
// FAKEDEPOT_FAIL="Login,ZvServer.Projects:throw", ("ZkrServer","Login") gives kSoft and
// ("ZvServer","Projects") gives kThrow.
Failure failureOf(const char* cls, const char* op) {
  const char* list = getenv("FAKEDEPOT_FAIL");
  if (!list) return Failure::kNone;
  std::string shortName = op;
  std::string longName = std::string(cls) + "." + op;
  std::stringstream items(list);
  std::string item;
  while (std::getline(items, item, ',')) {
    Failure kind = Failure::kSoft;
    size_t colon = item.find(':');
    if (colon != std::string::npos) {
      // Any suffix other than ":throw" makes the whole item ignored, so "Login:soft" matches
      // nothing.
      if (item.substr(colon + 1) != "throw") continue;
      kind = Failure::kThrow;
      item.resize(colon);
    }
    if (item == shortName || item == longName) return kind;
  }
  return Failure::kNone;
}

void logCall(const std::string& line) {
  const char* path = getenv("FAKEDEPOT_LOG");
  if (!path || !*path) return;
  // The file is opened anew for each line with O_APPEND, so each line lands at the file's current
  // end in one write. A failed open or short write is dropped silently.
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string text = line + "\n";
  ssize_t written = write(fd, text.data(), text.size());
  (void)written;
  close(fd);
}

std::string quoteText(const std::string& text) {
  std::string out = "\"";
  // Example: a"b followed by a newline becomes "a\"b\x0a" inside quotes. Bytes of 0x80 and above
  // pass through unchanged, since c is unsigned.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char escape[8];
      // Produces five bytes with the terminator, within the 8-byte buffer.
      snprintf(escape, sizeof escape, "\\x%02x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string catalogueFile() {
  const char* dir = getenv("FAKEDEPOT_DIR");
  // An empty FAKEDEPOT_DIR counts as unset, giving "./catalogue".
  return std::string(dir && *dir ? dir : ".") + "/catalogue";
}

}  // namespace fakedepot

// An unknown class id fails with REGDB_E_CLASSNOTREG before anything is logged. For a known id,
// any "factory" failure entry, soft or throw, gives E_FAIL with *object null. Otherwise the new
// server gets the one reference handed back.
extern "C" __attribute__((visibility("default"))) HRESULT ComCreateObject(const CLSID* clsid,
                                                                          IUnknown** object) {
  using namespace fakedepot;
  if (!clsid || !object) return E_POINTER;
  *object = nullptr;
  const char* cls = *clsid == kAdminServerClsid  ? "ZvServer"
                    : *clsid == kTestServerClsid ? "ZkrServer"
                                                 : nullptr;
  if (!cls) return REGDB_E_CLASSNOTREG;
  logCall(std::string(cls) + ".factory()");
  if (failureOf(cls, "factory") != Failure::kNone) return E_FAIL;
  IUnknown* made = *clsid == kAdminServerClsid ? newAdminServer() : newTestServer();
  made->AddRef();
  *object = made;
  return S_OK;
}
