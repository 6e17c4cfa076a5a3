#include "patch/Version.h"

#include "patch/Log.h"

Version::Version() { setDefault(); }

Version::Version(const std::string& vv, const std::string& rr, const std::string& mm,
                 const std::string& ff)
    : _vv(vv.substr(0, 2)), _rr(rr.substr(0, 2)), _mm(mm.substr(0, 2)), _ff(ff.substr(0, 2)) {}

Version::Version(const std::string& text) { setVersion(text); }

void Version::setDefault() {
  _vv = "06";
  _rr = "10";
  _mm = "00";
  _ff = "00";
}

void Version::setVersion(const std::string& text) {
  const char* given = text.c_str();
  // Example: "062000" becomes 06.20.00.00.
  if (text.size() == 6) {
    PATCH_LOG_TRACE("Version string provided: %s. Will pad with 00 on the end.", given);
    *this = Version(text.substr(0, 2), text.substr(2, 2), text.substr(4, 2), "00");
  } else if (text.size() == 8 && text[2] == '.' && text[5] == '.') {
    PATCH_LOG_TRACE("Version string provided: %s. Will pad ff with 00.", given);
    *this = Version(text.substr(0, 2), text.substr(3, 2), text.substr(6, 2), "00");
  } else if (text.size() == 8) {
    PATCH_LOG_TRACE("Version string provided: %s.", given);
    *this = Version(text.substr(0, 2), text.substr(2, 2), text.substr(4, 2), text.substr(6, 2));
  } else if (text.size() == 11 && text[2] == '.' && text[5] == '.' && text[8] == '.') {
    PATCH_LOG_TRACE("Version string provided: %s.", given);
    *this = Version(text.substr(0, 2), text.substr(3, 2), text.substr(6, 2), text.substr(9, 2));
  } else if (!text.empty()) {
    PATCH_LOG_TRACE("Unrecognized VVRRMMFF version string format provided: %s. Defaulting to 06100000",
                    given);
    setDefault();
  } else {
    PATCH_LOG_TRACE("Missing VVRRMMFF version string:  Defaulting to 06100000");
    setDefault();
  }
}

std::string Version::getVersionString() const { return _vv + _rr + _mm + _ff; }

std::string Version::getDottedVersionString() const {
  return _vv + "." + _rr + "." + _mm + "." + _ff;
}
