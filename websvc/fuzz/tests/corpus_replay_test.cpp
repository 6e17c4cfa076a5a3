// Replays the SOAP fuzzer's seed corpus through the fuzzer's own path in the
// ordinary build: every seed gets one complete SOAP answer, and the service
// still answers a plain query afterwards.
#include <gtest/gtest.h>

#include "fuzzCorpus.h"

#include <string>
#include <utility>
#include <vector>

#include "soapFuzzHarness.h"

namespace {

// The service still answers a plain query after what came before.
void expectPlainQueryAnswered(SoapFuzzHarness& harness) {
  const std::string probe =
      "<request><QY_Get><object>Disk</object><userid>alice</userid><password>secret</password></QY_Get></request>";
  SoapFuzzOutcome outcome;
  ASSERT_TRUE(harness.runOne(reinterpret_cast<const uint8_t*>(probe.data()), probe.size(), &outcome))
      << outcome.failure;
  EXPECT_EQ(0, outcome.status) << outcome.body;
}

std::vector<std::string> corpusFiles() { return fuzzCorpusFiles(SOAP_FUZZ_CORPUS); }

std::string readFile(const std::string& path) { return fuzzReadFile(path); }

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
  expectPlainQueryAnswered(harness);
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

std::string nestedElements(int depth) {
  std::string nested;
  for (int i = 0; i < depth; ++i) nested += "<n>";
  nested += "x";
  for (int i = 0; i < depth; ++i) nested += "</n>";
  return nested;
}

// Nesting as deep as a document holds (past what a recursive walk survives)
// and far deeper, in every place a request carries nested elements, and a
// long multi-line value: whole, not cut to the fuzzer's input length.
TEST(SoapCorpusReplay, DeepDocumentsAndLongValuesGetOneSoapAnswer) {
  const std::string logon = "<userid>alice</userid><password>secret</password>";
  std::string lines;
  for (int i = 0; i < 16000; ++i) lines += "0123456789abcdefghijklmnopqrstuvwxyz&amp;0123456789ABCDEFGHIJKLM\n";
  std::vector<std::pair<std::string, std::string>> cases;
  for (int depth : {65000, 1000000}) {
    const std::string nested = nestedElements(depth);
    const std::string at = " at " + std::to_string(depth);
    cases.emplace_back("overrides" + at,
                       "<QY_Thresholds><target>n1</target><overrides>" + nested + "</overrides></QY_Thresholds>");
    cases.emplace_back("query filter" + at,
                       "<QY_Get><table>DEMO.DISK</table><filter>" + nested + "</filter>" + logon + "</QY_Get>");
    cases.emplace_back("export sub-request" + at, "<QY_Export>" + logon +
                                                      "<request><QY_Get><table>DEMO.DISK</table><filter>" + nested +
                                                      "</filter>" + logon + "</QY_Get></request></QY_Export>");
    cases.emplace_back("insert sub-request" + at, "<QY_Export>" + logon + "<insert>" + nested + "</insert></QY_Export>");
    cases.emplace_back("inside a value" + at, "<QY_Get><object>Di" + nested + "sk</object>" + logon + "</QY_Get>");
  }
  cases.emplace_back("long value",
                     "<QY_Get><table>DEMO.DISK</table><filter>DISKNAME;EQ;" + lines + "</filter>" + logon + "</QY_Get>");
  SoapFuzzHarness harness(SOAP_FUZZ_ATTRLIB);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    const std::string text =
        "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
        "<SOAP-ENV:Body>" + c.second + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
    SoapFuzzOutcome outcome;
    EXPECT_TRUE(harness.runOne(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &outcome, text.size()))
        << outcome.failure << "\n" << outcome.body.substr(0, 2000);
  }
  expectPlainQueryAnswered(harness);
}

}  // namespace
