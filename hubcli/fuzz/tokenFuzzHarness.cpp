// The security token file as the hub client reads it back before a
// subcommand (IsAuthorized): the input is the file's bytes, or, after a first
// byte 'C', the clear token text, which the harness encrypts under this
// host's key first (the bytes of a file written on another host do not
// decrypt here). The clock is fixed, so that an expiry reads the same on
// every run. What must hold: 0 only for a token that parses, with its expiry
// slid to now plus the idle time-out and the file rewritten to exactly that
// token; 2 leaves no file behind; an empty file is 8 and stays.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "Login.h"
#include "fuzzCorpus.h"
#include "fuzzScratch.h"
#include "fuzzTarget.h"
#include "qcy.h"
#include "qkv1.h"
#include "qtr1.h"

const size_t kFuzzMaxInput = 4096;
const char kFuzzTargetName[] = "token_file";

namespace {

constexpr long long kNow = 1765000000;

FuzzScratch& scratch() {
  static FuzzScratch s;
  return s;
}

std::string encrypted(const std::string& text) {
  std::string key = getKeyValue();
  unsigned char* out = nullptr;
  size_t length = 0;
  std::string bytes;
  if (QCY_Encrypt2(text.data(), text.size(), &out, &length, "AES256",
                   reinterpret_cast<const unsigned char*>(key.data()), kKeySize) == 0)
    bytes.assign(reinterpret_cast<char*>(out), length);
  QCY_Free(out);
  return bytes;
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace

bool fuzzRunOne(const uint8_t* data, size_t size, std::string* failure) {
  static const bool ready = [] {
    if (getenv("QTR1_TRACE") == nullptr) {
      setenv("QTR1_TRACE", "0", 1);
      QTR1_Reload();
    }
    setenv("USERPROFILE", scratch().dir().c_str(), 1);
    setenv("USERNAME", "fuzzuser", 1);
    QKV1_SetTestClock(kNow);
    return !scratch().dir().empty();
  }();
  if (!ready) {
    *failure = "no scratch folder";
    return false;
  }
  std::string path;
  if (securityFilePath(&path) != 0) {
    *failure = "no token path";
    return false;
  }
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (!bytes.empty() && bytes[0] == 'C') bytes = encrypted(bytes.substr(1));
  const std::string name = path.substr(path.rfind('/') + 1);
  if (scratch().write(name, bytes).empty()) {
    *failure = "the token file could not be written";
    return false;
  }

  SecurityToken token;
  int rc = IsAuthorized(&token);
  bool held = true;
  if (rc == 0) {
    std::string text;
    SecurityToken stored;
    long long minutes = strtoll(token.timeout.c_str(), nullptr, 10);
    if (readTokenText(path, &text) != 0 || !parseTokenText(text, &stored)) {
      *failure = "an accepted token was not rewritten readably";
      held = false;
    } else if (text != buildTokenText(token)) {
      *failure = "the rewritten token differs from the one handed out";
      held = false;
    } else if (token.expiry != std::to_string(kNow + minutes * 60) ||
               token.lastUse != std::to_string(kNow)) {
      *failure = "the expiry was not slid by the idle time-out: " + token.expiry;
      held = false;
    }
  } else if (rc == 2) {
    if (exists(path)) {
      *failure = "a refused token was left behind";
      held = false;
    }
  } else if (rc == 8) {
    if (!bytes.empty()) {
      *failure = "8 for a token file that is not empty";
      held = false;
    }
  } else {
    *failure = "IsAuthorized returned " + std::to_string(rc);
    held = false;
  }
  scratch().clear();
  return held;
}
