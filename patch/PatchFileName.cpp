/*
 * Splits a patch file name at underscores into exactly four fields and checks them in order. The
 * product must be three characters, and the platform must start with a known family or
 * whole-platform name. The target must be listed in kTargetOrder, and the fix-pack level is taken
 * up to the first dot. A failed check logs and returns, leaving the later fields empty.
 */
#include "patch/PatchFileName.h"

#include <vector>

#include "patch/Log.h"
#include "patch/PatchConstants.h"
#include "patch/Util.h"

namespace {

constexpr size_t kProductLength = 3;

// Tried in this order against the start of the platform field; the first
// match wins, so "lia" must come before "li".
const char* const kPlatformFamilies[] = {"lia", "li", "ls", "lx", "lpp", "aix", "hp", "sol"};
// Platforms whose field is kept as written.
const char* const kWholePlatforms[] = {"winnt", "unix"};

bool startsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

}  // namespace

PatchFileName::PatchFileName(const std::string& fileName) {
  std::vector<std::string> fields = Util::tokenize(fileName, "_");
  if (fields.size() != 4) {
    PATCH_LOG_TRACE("invalid patch file name: %s", fileName.c_str());
    return;
  }
  if (fields[0].size() != kProductLength) {
    PATCH_LOG_TRACE("invalid product in patch file name: %s", fields[0].c_str());
    return;
  }
  _product = fields[0];
  _fullPlatform = _platform = fields[1];

  bool known = false;
  // Matches by prefix: "li6243" gives "li" and "lia64" gives "lia", because "lia" is tried first.
  for (const char* family : kPlatformFamilies) {
    if (startsWith(fields[1], family)) {
      _platform = family;
      known = true;
      break;
    }
  }
  for (const char* whole : kWholePlatforms) {
    if (!known && startsWith(fields[1], whole)) known = true;
  }
  if (!known) {
    _valid = false;
    PATCH_LOG_TRACE("invalid platform architecture in patch file name: %s", fields[1].c_str());
    return;
  }

  // Stored before it is checked, so an unknown target is kept while the fix-pack stays empty.
  _target = fields[2];
  bool targetKnown = false;
  for (const char* target : kTargetOrder) {
    if (fields[2] == target) targetKnown = true;
  }
  if (!targetKnown) {
    PATCH_LOG_TRACE("Invalid target: %s", fields[2].c_str());
    return;
  }

  // Without a dot, substr up to npos takes the whole field as the fix-pack; the missing dot is
  // only logged.
  size_t dot = fields[3].find('.');
  if (dot == std::string::npos) {
    PATCH_LOG_TRACE("invalid fixpack level in patch file name: %s", fields[3].c_str());
  }
  _fixpack = fields[3].substr(0, dot);
}
