// Helpers of the ARM intake tests: a temporary ARM directory, record texts
// and an analyzer whose queue the tests drain.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "CAnalyzer.h"
#include "CARMTransaction.h"

namespace armtest {

// Joins the fields with "^" between "<BOR>" and "</EOR>\r\n": {"stop", "5"} gives
// "<BOR>stop^5</EOR>\r\n", and no fields give "<BOR></EOR>\r\n".
inline std::string record(const std::vector<std::string>& fields) {
  std::string text = "<BOR>";
  for (size_t i = 0; i < fields.size(); ++i) text += (i ? "^" : "") + fields[i];
  return text + "</EOR>\r\n";
}

// "start" (or "metricstart" with a metric type) with the fields the intake reads.
inline std::string start(long long handle, const std::string& app, const std::string& tran,
                         int sec, int nsec, const std::string& parent, const std::string& curr,
                         long long instRoot = 7, int metricType = 0) {
  // Field order: kind, handle, app, three fixed texts, server, tran, "0", "x", seconds,
  // nanoseconds, "root", parent, curr, instance root.
  std::vector<std::string> f = {metricType ? "metricstart" : "start", std::to_string(handle), app,
                                "x", "x", "10.9.9.9", "server1", tran, "0", "x",
                                std::to_string(sec), std::to_string(nsec), "root", parent, curr,
                                std::to_string(instRoot)};
  // The metric type is appended only when it is nonzero, so a plain start has 16 fields and a
  // metric start has 17.
  if (metricType) f.push_back(std::to_string(metricType));
  return record(f);
}

inline std::string stop(long long handle, int status, int sec, int nsec) {
  return record({"stop", std::to_string(handle), std::to_string(status), std::to_string(sec),
                 std::to_string(nsec)});
}

inline std::string metric(int type, const std::string& parent, long long valueNs,
                          long long instRoot = 7) {
  // Field order: kind, type, "own", parent, instance root, then the value in nanoseconds.
  return record({"metric", std::to_string(type), "own", parent, std::to_string(instRoot),
                 std::to_string(valueNs)});
}

inline std::string report(long long handle, long long endMs, long long responseNs, int status,
                          const std::string& parent, std::vector<long long> metricsNs = {0, 0, 0, 0},
                          long long instRoot = 7) {
  std::vector<std::string> f = {"report", std::to_string(handle), "app", "x", "x", "10.9.9.9",
                                "server1", "tran", "0", "x", std::to_string(endMs), "root",
                                parent, "rep", std::to_string(instRoot),
                                std::to_string(responseNs), std::to_string(status)};
  // Each metric value becomes one more trailing field; the default adds four zeros.
  for (long long m : metricsNs) f.push_back(std::to_string(m));
  return record(f);
}

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/z6armXXXXXX";
    // mkdtemp fills in the XXXXXX in place; if it fails, _path stays empty and the destructor
    // removes nothing.
    if (mkdtemp(pattern) != nullptr) _path = pattern;
  }
  ~TempDir() {
    if (!_path.empty()) {
      std::string command = "rm -rf '" + _path + "'";
      // A failed removal is only reported on stderr; the destructor never throws.
      if (system(command.c_str()) != 0) fprintf(stderr, "cannot remove %s\n", _path.c_str());
    }
  }
  const std::string& path() const { return _path; }

 private:
  std::string _path;
};

inline void append(const std::string& path, const std::string& text) {
  // Binary append keeps "\r\n" as written; the stream closes at the end of the statement, so the
  // text is on disk before the next call.
  std::ofstream(path, std::ios::app | std::ios::binary) << text;
}

// Everything queued so far, as ARM transactions owned by the caller.
inline std::vector<std::unique_ptr<CARMTransaction>> drain(CAnalyzer& analyzer) {
  std::vector<std::unique_ptr<CARMTransaction>> out;
  TYPED_TRANSACTION item{};
  // Get with 0 keeps taking items while it returns 0 and stops at the first nonzero result; each
  // item is cast and then owned by the returned vector.
  while (analyzer.getQueue()->Get(item, 0) == 0) {
    EXPECT_EQ(ARM_TRANSACTION_TYPE, item.type);
    out.emplace_back(static_cast<CARMTransaction*>(item.transaction));
  }
  return out;
}

}  // namespace armtest
