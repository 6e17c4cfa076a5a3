// A patch file name: product, platform, target and fix-pack level separated
// by underscores, then an extension ("yez_winnt_qvma_fp0001.cab"). Parsing
// never fails; a rejected name leaves the fields after the faulty one empty,
// and only an unrecognised platform clears the valid flag.
#pragma once

#include <string>

class PatchFileName {
 public:
  explicit PatchFileName(const std::string& fileName);
  PatchFileName(const PatchFileName&) = default;
  PatchFileName& operator=(const PatchFileName&) = default;
  virtual ~PatchFileName() = default;

  const std::string& getProduct() const { return _product; }
  // The platform family ("li" for "li6243"), or the field as written for
  // "winnt" and "unix" platforms.
  const std::string& getPlatform() const { return _platform; }
  const std::string& getFullPlatform() const { return _fullPlatform; }
  const std::string& getTarget() const { return _target; }
  // The fourth field up to its first ".".
  const std::string& getFixpack() const { return _fixpack; }
  bool isValid() const { return _valid; }

 private:
  std::string _product;
  std::string _fullPlatform;
  std::string _platform;
  std::string _target;
  std::string _fixpack;
  bool _valid = true;
};
