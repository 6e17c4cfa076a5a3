// A version in VRMF form: version, release, modification and fix level, two
// characters each (any characters; digits are not required). Versions order
// by their eight-character text, byte by byte.
#pragma once

#include <string>

class Version {
 public:
  // The default value 06.10.00.00.
  Version();
  // Each part from the first two characters of its text; a shorter text
  // gives a shorter part.
  Version(const std::string& vv, const std::string& rr, const std::string& mm,
          const std::string& ff);
  explicit Version(const std::string& text);
  Version(const Version&) = default;
  Version& operator=(const Version&) = default;
  virtual ~Version() = default;

  // Accepts VVRRMM, VV.RR.MM, VVRRMMFF and VV.RR.MM.FF (missing FF is
  // "00"); anything else, the empty text included, gives the default.
  void setVersion(const std::string& text);

  const std::string& getVV() const { return _vv; }
  const std::string& getRR() const { return _rr; }
  const std::string& getMM() const { return _mm; }
  const std::string& getFF() const { return _ff; }
  // "06100000" for the default.
  std::string getVersionString() const;
  // "06.10.00.00" for the default.
  std::string getDottedVersionString() const;

  bool operator<(const Version& other) const { return getVersionString() < other.getVersionString(); }
  bool operator<=(const Version& other) const { return getVersionString() <= other.getVersionString(); }
  bool operator>(const Version& other) const { return getVersionString() > other.getVersionString(); }
  bool operator>=(const Version& other) const { return getVersionString() >= other.getVersionString(); }
  bool operator==(const Version& other) const {
    return _vv == other._vv && _rr == other._rr && _mm == other._mm && _ff == other._ff;
  }
  bool operator!=(const Version& other) const { return !(*this == other); }

 private:
  void setDefault();

  std::string _vv;
  std::string _rr;
  std::string _mm;
  std::string _ff;
};
