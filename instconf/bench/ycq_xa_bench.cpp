// A 40,000-section partial put of the real ycq_xa (read, parse, merge with
// the stored configuration of the same size, write) against a plain parse
// of the same stream, each in a fresh process (this program started again
// with --parse FILE). Fails when the put takes more than kMaxRatio times
// the parse: the merge must stay linear in the stream.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "ycq.h"

namespace {

const int kSections = 40000;
const double kMaxRatio = 6.0;
const int kRounds = 3;

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Runs the tool with the file as its standard input; its exit status.
int put(const std::string& tool, const std::string& home, const std::string& input) {
  std::string command = "BRENWICK_HOME='" + home + "' '" + tool + "' -p b:h:ab -pc ab < '" + input +
                        "' > /dev/null 2>&1";
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The seconds a parse of the file took in a new process of this program.
double parseInChild(const std::string& file) {
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 1e9;
  std::string command = std::string("'") + self + "' --parse '" + file + "'";
  FILE* child = popen(command.c_str(), "r");
  if (!child) return 1e9;
  double took = 1e9;
  if (fscanf(child, "%lf", &took) != 1) took = 1e9;
  return pclose(child) == 0 ? took : 1e9;
}

int parseOnly(const char* file) {
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto start = std::chrono::steady_clock::now();
  YCQ::AgentConfig config;
  if (!YCQ::ConfigParser::parseConfigFromStream(YCQ::String(text), config)) return 1;
  printf("%.6f\n", seconds(start));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--parse") return parseOnly(argv[2]);
  if (argc != 2) {
    fprintf(stderr, "usage: ycq_xa_bench <ycq_xa>\n");
    return 2;
  }
  char pattern[] = "/tmp/ycqbenchXXXXXX";
  if (!mkdtemp(pattern)) return 2;
  const std::string home = pattern;
  std::string stream = "INSTANCE=b\n";
  for (int i = 0; i < kSections; i++)
    stream += "[section" + std::to_string(i) + "]\nkey=value" + std::to_string(i) + "\nother=x\n";
  const std::string full = home + "/full", partial = home + "/partial";
  std::ofstream(full) << "FULL_CONFIG\n" << stream;
  std::ofstream(partial) << stream;

  double parse = 1e9, merge = 1e9;
  int failures = 0;
  for (int round = 0; round < kRounds; round++) {
    double took = parseInChild(partial);
    if (took >= 1e9) failures++;
    parse = std::min(parse, took);

    if (put(argv[1], home, full) != 0) failures++;  // the stored configuration to merge with
    auto start = std::chrono::steady_clock::now();
    if (put(argv[1], home, partial) != 0) failures++;
    merge = std::min(merge, seconds(start));
  }
  std::string cleanup = "rm -rf '" + home + "'";
  (void)std::system(cleanup.c_str());
  printf("%d sections: plain parse %.3f s, partial put %.3f s, ratio %.1f (at most %.1f)\n", kSections, parse,
         merge, merge / parse, kMaxRatio);
  if (failures) {
    fprintf(stderr, "%d runs failed\n", failures);
    return 1;
  }
  return merge <= kMaxRatio * parse ? 0 : 1;
}
