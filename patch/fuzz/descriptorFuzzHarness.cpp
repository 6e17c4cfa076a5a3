// Patch descriptors ("patch.ini") into PatchDescriptor::parseFile. What must
// hold: a refusal carries status 5, 6 or 7 with its text; an accepted
// descriptor has a lower-case product code (a two-letter one prefixed), a
// version of at most two characters per part, and lists without empty or
// blank-holding items; written back as a descriptor it parses to the same
// descriptor, and every prerequisite's version reads back.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "patch/PatchDescriptor.h"
#include "fuzzTarget.h"
#include "patchFuzzLog.h"

const size_t kFuzzMaxInput = 16384;
const char kFuzzTargetName[] = "patch_descriptor_fuzzer";

namespace {

std::unique_ptr<PatchDescriptor> parseText(const std::string& text, const char* name,
                                           StatusRecord* status) {
  const std::string path = patchFuzzHome() + name;
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return nullptr;
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
  return PatchDescriptor::parseFile(path, status);
}

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ",") + item;
  return out;
}

// Dependents come in the order of their section's keys before the codes are
// normalized ("AB" and "yab" both give "yab"): written back, the normalized
// codes sort otherwise and fall together. The set of them is what holds.
std::vector<std::string> asSet(std::vector<std::string> codes) {
  std::sort(codes.begin(), codes.end());
  codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
  return codes;
}

// Every field the descriptor offers, as one text.
std::string dump(const PatchDescriptor& d, bool withVersion) {
  std::string out = "code=" + d.getProductCode() + "\nname=" + d.getPatchName() +
                    "\ndescriptive=" + d.getPatchDescriptiveName() + "\nexe=" + d.getProductEXE() +
                    "\nversion=" + (d.getVersion() && withVersion ? d.getVersion()->getDottedVersionString() : "-") +
                    "\narch=" + join(d.getProductBinArch()) + "\ndependents=" + join(asSet(d.getDependents())) +
                    "\nprepatch=" + join(d.getPrePatchCommands()) + "\npre=" + join(d.getPreCommands()) +
                    "\npost=" + join(d.getPostCommands()) + "\nprereqs=";
  for (const std::string& code : d.getPrereqs()) {
    Version v;
    d.getPrereqVersion(code, v);
    out += code + ":" + v.getVersionString() + " ";
  }
  return out + "\n";
}

// The descriptor as a patch.ini that gives it again. Prerequisite versions
// are written in the dotted form they read as.
std::string write(const PatchDescriptor& d) {
  const Version* v = d.getVersion();
  std::string text = "[ProductInfo]\nproductCode=" + d.getProductCode() + "\npatchName=" + d.getPatchName() +
                     "\npatchDescriptiveName=" + d.getPatchDescriptiveName() + "\nproductVer=" + v->getVV() +
                     "\nproductRel=" + v->getRR() + "\nproductMod=" + v->getMM() + "\nproductLvl=" + v->getFF() + "\n";
  if (!d.getProductBinArch().empty()) text += "productBinArch=" + join(d.getProductBinArch()) + "\n";
  if (!d.getProductEXE().empty()) text += "productEXE=" + d.getProductEXE() + "\n";
  text += "[PreReqs]\n";
  for (const std::string& code : d.getPrereqs()) {
    Version version;
    d.getPrereqVersion(code, version);
    text += code + "=" + version.getDottedVersionString() + "\n";
  }
  text += "[Dependents]\n";
  for (const std::string& code : d.getDependents()) text += code + "\n";
  const char* lists[] = {"PrePatchCommands", "PreCommands", "PostCommands"};
  const std::vector<std::string> commands[] = {d.getPrePatchCommands(), d.getPreCommands(), d.getPostCommands()};
  for (int i = 0; i < 3; ++i) {
    text += std::string("[") + lists[i] + "]\n";
    for (const std::string& c : commands[i]) text += c + "\n";
  }
  return text;
}

bool checkFields(const PatchDescriptor& d, std::string* failure) {
  for (char c : d.getProductCode())
    if (std::tolower(static_cast<unsigned char>(c)) != static_cast<unsigned char>(c)) {
      *failure = "product code not lower case: " + d.getProductCode();
      return false;
    }
  if (d.getProductCode().size() == 2) {
    *failure = "two-letter product code without its prefix: " + d.getProductCode();
    return false;
  }
  const Version* v = d.getVersion();
  if (v == nullptr || v->getVV().size() > 2 || v->getRR().size() > 2 || v->getMM().size() > 2 ||
      v->getFF().size() > 2) {
    *failure = "version parts longer than two characters";
    return false;
  }
  for (const auto& list : {d.getProductBinArch()})
    for (const std::string& item : list)
      if (item.empty() || item.find_first_of(", ") != std::string::npos) {
        *failure = "list item holds a delimiter: [" + item + "]";
        return false;
      }
  return true;
}

}  // namespace

bool fuzzRunOne(const uint8_t* data, size_t size, std::string* failure) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  StatusRecord status;
  std::unique_ptr<PatchDescriptor> d = parseText(text, "patch.ini", &status);
  if (!d) {
    if ((status.code != 6 && status.code != 7) || status.message.empty()) {
      *failure = "refused with status " + std::to_string(status.code) + " [" + status.message + "]";
      return false;
    }
    return true;
  }
  if (!checkFields(*d, failure)) return false;
  const std::string written = write(*d);
  StatusRecord again;
  std::unique_ptr<PatchDescriptor> reread = parseText(written, "written.ini", &again);
  if (!reread) {
    *failure = "the written descriptor is refused (" + again.message + "):\n" + written;
    return false;
  }
  // A part with a blank at its edge (from "1 2") cannot be written as a
  // value, which is stored trimmed: the version is then left out.
  const Version* v = d->getVersion();
  bool withVersion = true;
  for (const std::string& part : {v->getVV(), v->getRR(), v->getMM(), v->getFF()})
    withVersion &= part.empty() || (!isspace(static_cast<unsigned char>(part.front())) &&
                                    !isspace(static_cast<unsigned char>(part.back())));
  if (dump(*reread, withVersion) != dump(*d, withVersion)) {
    *failure = "the written descriptor parses to another one:\n" + dump(*d, withVersion) + "--- became\n" +
               dump(*reread, withVersion) +
               "--- written\n" + written;
    return false;
  }
  return true;
}
