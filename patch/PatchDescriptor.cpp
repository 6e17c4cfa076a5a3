/*
 * Builds a PatchDescriptor from an INI file. parseFile parses the file and hands it to parse,
 * which requires the [ProductInfo] section, then fills the optional [PreReqs], [Dependents] and
 * three command sections through a table of member-function pointers. Product codes are
 * lower-cased, and a two-letter code gets the prefix; this covers the patch's own code,
 * prerequisite keys and dependent keys. Missing data is reported through the StatusRecord with
 * codes 6 and 7, and any failure makes parseFile return null.
 */
#include "patch/PatchDescriptor.h"

#include <algorithm>
#include <cctype>

#include "patch/Log.h"
#include "patch/MessageCatalog.h"
#include "patch/PatchConstants.h"
#include "patch/Util.h"

namespace {

// Status codes: 6 is set by parse for a missing [ProductInfo], and 7 by getRequiredProperty for a
// missing key.
constexpr int32_t kMissingSection = 6;
constexpr int32_t kMissingProperty = 7;
constexpr const char* kListDelimiters = ", ";

// Lower case, and the prefix letter in front of a two-letter code.
std::string normalizeProductCode(const std::string& code) {
  std::string normal = code;
  std::transform(normal.begin(), normal.end(), normal.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Only a length of exactly two bytes gets the prefix. "AB" becomes the prefix followed by "ab",
  // while "ABC" just becomes "abc".
  if (normal.size() == 2) {
    normal.insert(normal.begin(), kProductCodePrefix);
    PATCH_LOG_TRACE("Product code %s becomes %s", code.c_str(), normal.c_str());
  }
  return normal;
}

}  // namespace

PatchDescriptor::~PatchDescriptor() {
  PATCH_LOG_TRACE("PatchDescriptor::~PatchDescriptor %s", "entry");
  // Freed explicitly, so the version is released between the entry and exit traces.
  _version.reset();
  PATCH_LOG_TRACE("PatchDescriptor::~PatchDescriptor %s", "exit");
}

std::unique_ptr<PatchDescriptor> PatchDescriptor::parseFile(const std::string& path,
                                                            StatusRecord* status) {
  PATCH_LOG_TRACE("PatchDescriptor::parseFile(%s) %s", path.c_str(), "entry");
  // Stays null when the file cannot be parsed, and the status is left as IniFile::parse set it.
  std::unique_ptr<PatchDescriptor> descriptor;
  std::unique_ptr<IniFile> ini = IniFile::parse(path, status);
  if (ini) {
    descriptor.reset(new PatchDescriptor());
    if (!descriptor->parse(*ini, status)) {
      PATCH_LOG_ERROR("%s", getMessage("ERROR_PATCH_PARSE").c_str());
      // A partly filled descriptor is discarded, so callers get either a fully parsed descriptor
      // or null.
      descriptor.reset();
    }
  }
  PATCH_LOG_TRACE("PatchDescriptor::parseFile(%s) %s", path.c_str(), "exit");
  return descriptor;
}

bool PatchDescriptor::parse(const IniFile& ini, StatusRecord* status) {
  PATCH_LOG_TRACE("PatchDescriptor::parse %s", "entry");
  const IniSection* info = ini.getSection("ProductInfo");
  if (info == nullptr) {
    std::string text = formatMessage("ERROR_PATCH_MISSING_SECTION", "ProductInfo");
    PATCH_LOG_ERROR("%s", text.c_str());
    setStatus(status, kMissingSection, text);
    PATCH_LOG_TRACE("PatchDescriptor::parse = %d", 0);
    return false;
  }

  // A failed [ProductInfo] does not return here. It only keeps the remaining sections from being
  // built, and the status already names the missing key.
  bool result = buildInfoSection(*info, status);
  struct Step {
    const char* name;
    bool (PatchDescriptor::*build)(const IniSection&);
  };
  // Each optional section is built only while every earlier step has succeeded. An absent section
  // is skipped without affecting the result.
  static const Step kSteps[] = {
      {"PreReqs", &PatchDescriptor::buildPreReqsSection},
      {"Dependents", &PatchDescriptor::buildDependentsSection},
      {"PrePatchCommands", &PatchDescriptor::buildPrePatchCmdsSection},
      {"PreCommands", &PatchDescriptor::buildPreCmdsSection},
      {"PostCommands", &PatchDescriptor::buildPostCmdsSection},
  };
  for (const Step& step : kSteps) {
    const IniSection* section = ini.getSection(step.name);
    if (result && section != nullptr) {
      result = (this->*step.build)(*section);
    } else {
      PATCH_LOG_TRACE("No %s section found", step.name);
    }
  }
  PATCH_LOG_TRACE("PatchDescriptor::parse = %d", result ? 1 : 0);
  return result;
}

// Touches the status only when the key is missing.
bool PatchDescriptor::getRequiredProperty(const IniSection& section, const std::string& key,
                                          std::string& value, StatusRecord* status) const {
  if (section.getProperty(key, value)) return true;
  std::string text = formatMessage("ERROR_PATCH_MISSING_PROP", key.c_str());
  PATCH_LOG_ERROR("%s", text.c_str());
  setStatus(status, kMissingProperty, text);
  return false;
}

bool PatchDescriptor::getListProperty(const IniSection& section, const std::string& key,
                                      std::vector<std::string>& list, StatusRecord* status) const {
  std::string value;
  if (!getRequiredProperty(section, key, value, status)) return false;
  list = Util::tokenize(value, kListDelimiters);
  return true;
}

bool PatchDescriptor::buildInfoSection(const IniSection& section, StatusRecord* status) {
  PATCH_LOG_TRACE("PatchDescriptor::buildInfoSection%s", "entry");
  // Holds productVer, productRel, productMod and productLvl, in that order, for the Version built
  // below.
  std::string parts[4];
  struct Required {
    const char* key;
    std::string* value;
  };
  const Required required[] = {
      {"productCode", &_productCode}, {"patchName", &_patchName},
      {"patchDescriptiveName", &_patchDescriptiveName}, {"productVer", &parts[0]},
      {"productRel", &parts[1]}, {"productMod", &parts[2]},
      {"productLvl", &parts[3]},
  };
  bool result = true;
  for (const Required& r : required) {
    // Every key is read, so the record names the last one missing.
    if (!getRequiredProperty(section, r.key, *r.value, status)) result = false;
  }
  _productCode = normalizeProductCode(_productCode);
  // Built even when some parts were missing, from whatever was read, so getVersion is non-null
  // once this has run.
  _version.reset(new Version(parts[0], parts[1], parts[2], parts[3]));

  std::string optional;
  // productBinArch and productEXE are optional. Their absence is only traced and does not change
  // the result.
  if (section.getProperty("productBinArch", optional)) {
    _productBinArch = Util::tokenize(optional, kListDelimiters);
  } else {
    PATCH_LOG_TRACE("skipping optional property productBinArch");
  }
  if (!section.getProperty("productEXE", _productEXE)) {
    PATCH_LOG_TRACE("skipping optional property productEXE");
  }
  PATCH_LOG_TRACE("PatchDescriptor::buildInfoSection = %d", result ? 1 : 0);
  return result;
}

bool PatchDescriptor::buildPreReqsSection(const IniSection& section) {
  PATCH_LOG_TRACE("PatchDescriptor::buildPreReqsSection%s", "entry");
  // Each key is a product code and its value the required version text. Keys that normalize to the
  // same code keep the value of the later one in key order.
  for (const std::string& key : section.getKeys()) {
    std::string value;
    // The result is not checked, because the key comes from the section's own key list.
    section.getProperty(key, value);
    _prereqs[normalizeProductCode(key)] = value;
  }
  PATCH_LOG_TRACE("PatchDescriptor::buildPreReqsSection = %d", 1);
  return true;
}

bool PatchDescriptor::buildDependentsSection(const IniSection& section) {
  PATCH_LOG_TRACE("PatchDescriptor::buildDependentsSection%s", "entry");
  // Only the keys are used; any value after "=" is ignored.
  for (const std::string& key : section.getKeys()) _dependents.push_back(normalizeProductCode(key));
  PATCH_LOG_TRACE("PatchDescriptor::buildDependentsSection = %d", 1);
  return true;
}

bool PatchDescriptor::buildPrePatchCmdsSection(const IniSection& section) {
  PATCH_LOG_TRACE("PatchDescriptor::buildPrePatchCmdsSection%s", "entry");
  _prePatchCommands = section.getKeys();
  PATCH_LOG_TRACE("PatchDescriptor::buildPrePatchCmdsSection = %d", 1);
  return true;
}

bool PatchDescriptor::buildPreCmdsSection(const IniSection& section) {
  PATCH_LOG_TRACE("PatchDescriptor::buildPreCmdsSection%s", "entry");
  _preCommands = section.getKeys();
  PATCH_LOG_TRACE("PatchDescriptor::buildPreCmdsSection = %d", 1);
  return true;
}

bool PatchDescriptor::buildPostCmdsSection(const IniSection& section) {
  PATCH_LOG_TRACE("PatchDescriptor::buildPostCmdsSection%s", "entry");
  _postCommands = section.getKeys();
  PATCH_LOG_TRACE("PatchDescriptor::buildPostCmdsSection = %d", 1);
  return true;
}

// Codes come out in the map's sorted order, one per prerequisite.
std::vector<std::string> PatchDescriptor::getPrereqs() const {
  std::vector<std::string> codes;
  for (const auto& entry : _prereqs) codes.push_back(entry.first);
  return codes;
}

// Keys were lower-cased and prefixed when read, so the caller must pass a normalized code.
// `version` is unchanged when the code is absent.
bool PatchDescriptor::getPrereqVersion(const std::string& productCode, Version& version) const {
  auto it = _prereqs.find(productCode);
  if (it == _prereqs.end()) return false;
  version.setVersion(it->second);
  return true;
}
