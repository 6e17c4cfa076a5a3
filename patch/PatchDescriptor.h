// A patch's descriptor, "patch.ini": the product and version the patch
// brings, its prerequisites and dependent products, an optional program file
// and three lists of commands. Commands are keys of an INI section, so they
// come in byte-wise sorted order ("cmd10" before "cmd2"), once each, and a
// line "set X=1" gives the command "set X".
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "patch/IniFile.h"
#include "patch/StatusRecord.h"
#include "patch/Version.h"

class PatchDescriptor {
 public:
  PatchDescriptor() = default;
  PatchDescriptor(const PatchDescriptor&) = delete;
  PatchDescriptor& operator=(const PatchDescriptor&) = delete;
  virtual ~PatchDescriptor();

  // Parses the file; null when it cannot be read (status 5) or lacks
  // [ProductInfo] (6) or one of its required keys (7, naming the last one).
  static std::unique_ptr<PatchDescriptor> parseFile(const std::string& path, StatusRecord* status);
  // Fills this descriptor from a parsed file; false as for parseFile.
  bool parse(const IniFile& ini, StatusRecord* status);

  // Lower case; a two-letter code has kProductCodePrefix in front.
  const std::string& getProductCode() const { return _productCode; }
  const std::string& getPatchName() const { return _patchName; }
  const std::string& getPatchDescriptiveName() const { return _patchDescriptiveName; }
  // Empty when absent.
  const std::string& getProductEXE() const { return _productEXE; }
  // Null until parsed.
  const Version* getVersion() const { return _version.get(); }
  std::vector<std::string> getProductBinArch() const { return _productBinArch; }
  std::vector<std::string> getDependents() const { return _dependents; }
  std::vector<std::string> getPrePatchCommands() const { return _prePatchCommands; }
  std::vector<std::string> getPreCommands() const { return _preCommands; }
  std::vector<std::string> getPostCommands() const { return _postCommands; }
  // Prerequisite product codes in sorted order.
  std::vector<std::string> getPrereqs() const;
  // True and the required version when `productCode` is a prerequisite.
  bool getPrereqVersion(const std::string& productCode, Version& version) const;

  // True and the value; a missing key gives false and status 7 naming it.
  bool getRequiredProperty(const IniSection& section, const std::string& key, std::string& value,
                           StatusRecord* status) const;
  // The same for a value split at commas and blanks.
  bool getListProperty(const IniSection& section, const std::string& key,
                       std::vector<std::string>& list, StatusRecord* status) const;

 private:
  bool buildInfoSection(const IniSection& section, StatusRecord* status);
  bool buildPreReqsSection(const IniSection& section);
  bool buildDependentsSection(const IniSection& section);
  bool buildPrePatchCmdsSection(const IniSection& section);
  bool buildPreCmdsSection(const IniSection& section);
  bool buildPostCmdsSection(const IniSection& section);

  std::string _productCode;
  std::string _patchName;
  std::string _patchDescriptiveName;
  std::unique_ptr<Version> _version;
  std::vector<std::string> _productBinArch;
  std::string _productEXE;
  std::map<std::string, std::string> _prereqs;  // product code -> required version text
  std::vector<std::string> _dependents;
  std::vector<std::string> _prePatchCommands;
  std::vector<std::string> _preCommands;
  std::vector<std::string> _postCommands;
};
