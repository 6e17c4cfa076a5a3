// Replays the SOAP fuzzer's seed corpus through the fuzzer's own path in the
// ordinary build: every seed gets one complete SOAP answer, and the service
// still answers a plain query afterwards.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "soapFuzzHarness.h"

namespace {

std::vector<std::string> corpusFiles() {
  std::vector<std::string> names;
  if (DIR* dir = opendir(SOAP_FUZZ_CORPUS)) {
    while (dirent* e = readdir(dir))
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(SoapCorpusReplay, EverySeedGetsOneSoapAnswer) {
  auto names = corpusFiles();
  ASSERT_FALSE(names.empty()) << "no seeds in " << SOAP_FUZZ_CORPUS;
  SoapFuzzHarness harness(SOAP_FUZZ_ATTRLIB);
  int succeeded = 0;
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    std::string text = readFile(std::string(SOAP_FUZZ_CORPUS) + "/" + name);
    SoapFuzzOutcome outcome;
    EXPECT_TRUE(harness.runOne(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &outcome))
        << outcome.failure << "\n" << outcome.body;
    succeeded += outcome.status == 0 ? 1 : 0;
  }
  // The seeds hold both accepted and refused requests.
  EXPECT_GT(succeeded, 0);
  EXPECT_LT(succeeded, static_cast<int>(names.size()));
  const std::string probe =
      "<request><QY_Get><object>Disk</object><userid>alice</userid><password>secret</password></QY_Get></request>";
  SoapFuzzOutcome outcome;
  ASSERT_TRUE(harness.runOne(reinterpret_cast<const uint8_t*>(probe.data()), probe.size(), &outcome))
      << outcome.failure;
  EXPECT_EQ(0, outcome.status) << outcome.body;
}

TEST(SoapCorpusReplay, BytesThatAreNoDocumentGetAFault) {
  SoapFuzzHarness harness(SOAP_FUZZ_ATTRLIB);
  const std::string inputs[] = {std::string(), std::string("\0\xff<", 3), "<", "<a><b></a>", std::string(100000, '<')};
  for (const auto& text : inputs) {
    SoapFuzzOutcome outcome;
    EXPECT_TRUE(harness.runOne(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &outcome))
        << outcome.failure;
    EXPECT_NE(0, outcome.status);
  }
}

}  // namespace
