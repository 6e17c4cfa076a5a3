// How the cost of parsing one SOAP request grows with its size: the same
// QY_Get with n, 10n and 100n extra elements, as siblings inside the
// method element or nested one inside the other, parsed and read into a
// request record as the service does before it checks any credential.
//
//   soap_growth_bench [MILLISECONDS_PER_SIZE]   (default 300)
//
// The goal: at most 15 times the time for 10 times the elements. 100n
// siblings stay within the 65535 elements a document holds.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "MemoryHttpRequest.h"
#include "WSQL_Request.h"
#include "WSQL_SoapRequest.h"
#include "YSZ_XML.h"
#include "qtr1.h"

namespace {

using Clock = std::chrono::steady_clock;

const double kGoal = 15.0;
bool g_misread = false;  // a request refused or read wrong: the run fails

std::string envelope(const std::string& body) {
  return "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
         "<SOAP-ENV:Body>" +
         body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// The request's own elements come after the extra ones, so that a look-up
// that walks the document passes all of them first.
const char kOptions[] =
    "<table>DEMO.APPLDATA</table><target>*ALL</target><userid>w</userid><password>wpass</password>"
    "<column>ONE</column><column>TWO</column><filter>ONE;EQ;1</filter>";

std::string siblings(int n) {
  std::string body = "<QY_Get>";
  for (int i = 0; i < n; ++i) body += "<x>" + std::to_string(i) + "</x>";
  return envelope(body + kOptions + "</QY_Get>");
}

std::string nested(int n) {
  std::string body = "<QY_Get>";
  for (int i = 0; i < n; ++i) body += "<d>";
  for (int i = 0; i < n; ++i) body += "</d>";
  return envelope(body + kOptions + "</QY_Get>");
}

// One parse as the service makes it; false when the request was refused.
bool parseOnce(const std::string& text) {
  WSQL_RequestParms parms;
  std::memset(&parms, 0, sizeof(parms));
  const char* action = nullptr;
  YSZ_XML document;
  MemoryHttpRequest http("", "POST");
  int rc = WSQL_ParseSoapRequest(&http, nullptr, text.c_str(), static_cast<int>(text.size()), &parms,
                                 &action, &document);
  return rc == 0 && parms.name != nullptr && std::strcmp(parms.name, "DEMO.APPLDATA") == 0;
}

// Microseconds per parse: the best of repeated rounds within the budget.
double timePerParse(const std::string& text, double budgetMs, bool* ok) {
  double best = 1e300;
  Clock::time_point end = Clock::now() + std::chrono::microseconds(static_cast<long>(budgetMs * 1000));
  int rounds = 0;
  do {
    Clock::time_point start = Clock::now();
    if (!parseOnce(text)) *ok = false;
    double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    best = std::min(best, us);
    ++rounds;
  } while (Clock::now() < end || rounds < 3);
  return best;
}

long maxRssKib() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Prints the three sizes and the two growth ratios; true when both meet the
// goal and every request was read.
bool series(const char* name, std::string (*make)(int), int n, double budgetMs) {
  std::printf("%s\n", name);
  double previous = 0;
  bool met = true, ok = true;
  for (int size = n; size <= 100 * n; size *= 10) {
    std::string text = make(size);
    double us = timePerParse(text, budgetMs, &ok);
    std::printf("  %7d elements (%8zu bytes): %10.1f us per request, max RSS %ld KiB\n", size, text.size(), us,
                maxRssKib());
    if (previous > 0) {
      double ratio = us / previous;
      bool meets = ratio <= kGoal;
      met = met && meets;
      std::printf("    growth for 10 times the elements: %.1f (goal at most %.0f): %s\n", ratio, kGoal,
                  meets ? "met" : "NOT met");
    }
    previous = us;
  }
  if (!ok) std::printf("  a request was refused or misread\n");
  g_misread = g_misread || !ok;
  return met && ok;
}

}  // namespace

int main(int argc, char** argv) {
  double budgetMs = argc > 1 ? std::atof(argv[1]) : 300;
  if (budgetMs <= 0) budgetMs = 300;
  (void)QTR1_SetMasks("0");  // no traces: the parse alone is measured
  bool met = series("sibling elements in the method element", siblings, 600, budgetMs);
  met = series("elements nested in the method element", nested, 100, budgetMs) && met;
  // The figures are the result; only a misread request fails the run.
  std::printf("goal %s\n", met ? "met" : "NOT met");
  return g_misread ? 1 : 0;
}
