// Speed and memory of ygwrloff against a plain printf loop on the same file.
//
//   ygwrloff_bench <path of ygwrloff> [work folder]
//
// Converts 1,000,000 records of 100 bytes (10 mixed columns) with the real
// program and with a loop that reads one record at a time and writes the
// same columns with the same printf formats; prints rows and MB per second
// of both and their ratio, checks that both wrote the same bytes, compares
// the program's peak resident memory on 1,000,000 and 4,000,000 records, and
// prints MB per second for 10,000 records with a 32000-byte column.
// Exit code 1 when the outputs differ or a run fails; the goals are printed.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// In kMeta the two 16-byte text columns sit at 0 and 16, the numbers fill 32 to 59, and the
// 40-byte note at 60 ends the record at 100.
constexpr size_t kRecordLength = 100;
constexpr char kMeta[] =
    "T.USERID(char,0,16)\tWRITETIME(char,16,16)\tT.COUNT(int,32,4)\tT.FLAGS(ushort,36,2)"
    "\tT.DELTA(short,38,2)\tT.TOTAL(ulong,40,4)\tT.BALANCE(long,44,4)\tT.RATIO(float,48,4)"
    "\tT.VALUE(double,52,8)\tT.NOTE(char,60,40)\n";
constexpr char kWideMeta[] =
    "SNAPSHOT.USERID(char,0,16)\tWRITETIME(char,16,16)\tSNAPSHOT.XMLDATA(char,32,32000)";
// 16 + 16 + 32000 bytes, as kWideMeta lays them out.
constexpr size_t kWideRecordLength = 32032;

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void writeText(const fs::path& path, const char* text) {
  FILE* f = fopen(path.c_str(), "w");
  fputs(text, f);
  fclose(f);
}

// Deterministic records: text columns with trailing blanks, mixed numbers.
void generate(const fs::path& path, size_t records) {
  FILE* f = fopen(path.c_str(), "wb");
  std::vector<unsigned char> block(kRecordLength * 10000);
  // A fixed seed for the xorshift steps below, so every run writes the same bytes.
  uint64_t state = 88172645463325252ull;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (size_t done = 0; done < records;) {
    // Up to 10,000 records go out per fwrite; the last block may be shorter.
    const size_t n = std::min<size_t>(records - done, block.size() / kRecordLength);
    for (size_t i = 0; i < n; ++i) {
      unsigned char* r = block.data() + i * kRecordLength;
      const uint64_t x = next();
      char text[64];
      // Blanks go in first, so text columns shorter than their width end in blanks.
      memset(r, ' ', kRecordLength);
      // Nine characters such as "user00042" are copied without their NUL, and the other seven
      // bytes stay blank.
      int len = snprintf(text, sizeof text, "user%05u", static_cast<unsigned>(x % 100000));
      memcpy(r, text, len);
      // Six digits and ten more make exactly 16. The modulo keeps the row number to ten digits,
      // and only 16 bytes are copied, which leaves out the NUL.
      len = snprintf(text, sizeof text, "126121%010llu",
                     static_cast<unsigned long long>((done + i) % 10000000000ull));
      memcpy(r + 16, text, 16);
      // Each number comes from a different shift of the same value and is stored in native byte
      // order through memcpy.
      const int32_t count = static_cast<int32_t>(x >> 7);
      const uint16_t flags = static_cast<uint16_t>(x >> 13);
      const int16_t delta = static_cast<int16_t>(x >> 29);
      const uint32_t total = static_cast<uint32_t>(x >> 31);
      const int32_t balance = static_cast<int32_t>(x >> 3) % 1000000;
      const float ratio = static_cast<float>((x >> 40) % 100000) / 997.0f;
      const double value = static_cast<double>(static_cast<int64_t>(x >> 20) % 100000000) / 1000.0;
      memcpy(r + 32, &count, 4);
      memcpy(r + 36, &flags, 2);
      memcpy(r + 38, &delta, 2);
      memcpy(r + 40, &total, 4);
      memcpy(r + 44, &balance, 4);
      memcpy(r + 48, &ratio, 4);
      memcpy(r + 52, &value, 8);
      len = snprintf(text, sizeof text, "note %llu for row %zu",
                     static_cast<unsigned long long>(x % 977), done + i);
      // The note is cut to the column width; a shorter note ends in blanks.
      memcpy(r + 60, text, std::min(len, 40));
    }
    fwrite(block.data(), kRecordLength, n, f);
    done += n;
  }
  fclose(f);
}

void generateWide(const fs::path& path, size_t records) {
  FILE* f = fopen(path.c_str(), "wb");
  std::vector<unsigned char> record(kWideRecordLength, ' ');
  // The NULs after "user1" end the printed value at five characters.
  memcpy(record.data(), "user1\0\0\0\0\0\0\0\0\0\0\0", 16);
  memcpy(record.data() + 16, "1261216123456000", 16);
  for (size_t i = 32; i < kWideRecordLength; ++i)
    record[i] = static_cast<unsigned char>('a' + i % 26);
  for (size_t i = 0; i < records; ++i) fwrite(record.data(), 1, record.size(), f);
  fclose(f);
}

// The plain loop: one fread per record, the columns in their printf forms.
void textColumn(FILE* out, const unsigned char* value, size_t length, bool writeTime, bool cut) {
  char work[64];
  // For the write time the last five characters become "00000": "1261216123456000" prints as
  // "1261216123400000".
  const size_t keep = writeTime ? length - 5 : length;
  strncpy(work, reinterpret_cast<const char*>(value), keep);
  work[keep] = '\0';
  if (writeTime) strcat(work, "00000");
  // Blanks and tabs are trimmed only when the stored column itself ends in one. strncpy has
  // already stopped at any NUL.
  if (cut && (value[length - 1] == ' ' || value[length - 1] == '\t')) {
    size_t n = strlen(work);
    while (n > 0 && (work[n - 1] == ' ' || work[n - 1] == '\t')) work[--n] = '\0';
  }
  fprintf(out, "\"%s\"", work);
}

void baseline(const fs::path& source, const fs::path& output) {
  // The output opens for append. A short last read is still printed, and its remaining bytes are
  // zero because of the memset at the loop's end.
  FILE* in = fopen(source.c_str(), "rb");
  FILE* out = fopen(output.c_str(), "a+");
  unsigned char r[kRecordLength + 1] = {};
  while (fread(r, 1, kRecordLength, in) > 0) {
    int16_t delta;
    uint16_t flags;
    int32_t count, balance;
    uint32_t total;
    float ratio;
    double value;
    memcpy(&count, r + 32, 4);
    memcpy(&flags, r + 36, 2);
    memcpy(&delta, r + 38, 2);
    memcpy(&total, r + 40, 4);
    memcpy(&balance, r + 44, 4);
    memcpy(&ratio, r + 48, 4);
    memcpy(&value, r + 52, 8);
    textColumn(out, r, 16, false, true);
    fputs("\t", out);
    textColumn(out, r + 16, 16, true, true);
    fprintf(out, "\t%d", count);
    fprintf(out, "\t%hu", flags);
    fprintf(out, "\t%hd", delta);
    fprintf(out, "\t%u", total);
    fprintf(out, "\t%d", balance);
    // %f and %lf both print a double with six decimals.
    fprintf(out, "\t%f", ratio);
    fprintf(out, "\t%lf", value);
    fputs("\t", out);
    textColumn(out, r + 60, 40, false, true);
    fputs("\n", out);
    memset(r, 0, kRecordLength);
  }
  fclose(out);
  fclose(in);
}

struct Run {
  bool ok = false;
  double seconds = 0;
  long maxRssKiB = 0;
};

// Runs ygwrloff on `source` in `dir` and measures it through wait4.
Run runProgram(const std::string& program, const fs::path& dir, const std::string& source,
               const std::string& meta, const std::string& output) {
  Run run;
  // Timing runs from before fork to after wait4, so process start is counted. ok stays false if
  // fork or wait4 fails, and exit 127 marks a child that could not chdir or exec.
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    const int devNull = open("/dev/null", O_WRONLY);
    // Only standard output is silenced; standard error still reaches the terminal.
    dup2(devNull, 1);
    execl(program.c_str(), program.c_str(), "-m", meta.c_str(), "-o", output.c_str(), "-r",
          (source + ".old").c_str(), "-s", source.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (child < 0 || wait4(child, &status, 0, &usage) != child) return run;
  run.seconds = seconds(start);
  // ru_maxrss is the child's peak resident set, in KiB on Linux.
  run.maxRssKiB = usage.ru_maxrss;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

bool sameContent(const fs::path& a, const fs::path& b) {
  FILE* fa = fopen(a.c_str(), "rb");
  FILE* fb = fopen(b.c_str(), "rb");
  // A file that cannot be opened makes the contents count as different.
  bool same = fa != nullptr && fb != nullptr;
  std::vector<char> ba(1 << 20), bb(1 << 20);
  while (same) {
    const size_t na = fread(ba.data(), 1, ba.size(), fa);
    const size_t nb = fread(bb.data(), 1, bb.size(), fb);
    // Each 1 MiB read needs equal lengths as well as equal bytes, so a longer file fails at its
    // extra piece.
    same = na == nb && memcmp(ba.data(), bb.data(), na) == 0;
    if (na == 0) break;
  }
  if (fa) fclose(fa);
  if (fb) fclose(fb);
  return same;
}

void report(const char* what, size_t rows, size_t bytes, double secs) {
  // MB here means 1,000,000 bytes of input, not of output.
  printf("%-34s %9zu rows %8.3f s %12.0f rows/s %9.1f MB/s\n", what, rows, secs, rows / secs,
         bytes / secs / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s <ygwrloff> [work folder]\n", argv[0]);
    // 2 marks a usage error, apart from the 1 of a failed check.
    return 2;
  }
  // The path is made absolute because the child changes into the work folder before exec.
  const std::string program = fs::absolute(argv[1]).string();
  const char* tmp = getenv("TMPDIR");
  std::string pattern = (argc > 2 ? std::string(argv[2]) : std::string(tmp ? tmp : "/tmp")) +
                        "/ygwrloff-bench-XXXXXX";
  // mkdtemp fills in the XXXXXX in place, which is why the pattern is a mutable string.
  const fs::path dir = mkdtemp(pattern.data());
  writeText(dir / "hist.hdr", kMeta);
  bool failed = false;

  constexpr size_t kRows = 1000000;
  generate(dir / "hist", kRows);
  const size_t bytes = kRows * kRecordLength;

  // Best of three for each, alternating, on a warm page cache.
  double bestBaseline = 1e9, bestProgram = 1e9;
  long rss1 = 0;
  for (int round = 0; round < 3; ++round) {
    // The baseline appends, so its old output goes first; the program's output is removed the same
    // way.
    fs::remove(dir / "baseline.txt");
    const auto start = std::chrono::steady_clock::now();
    baseline(dir / "hist", dir / "baseline.txt");
    bestBaseline = std::min(bestBaseline, seconds(start));

    fs::remove(dir / "out.txt");
    Run run = runProgram(program, dir, "hist", "hist.hdr", "out.txt");
    if (!run.ok) {
      printf("ygwrloff failed on the 1,000,000-record file\n");
      failed = true;
      break;
    }
    bestProgram = std::min(bestProgram, run.seconds);
    rss1 = std::max(rss1, run.maxRssKiB);
    // Puts hist.old, named by the -r argument, back as hist so that the next round reads the same
    // input.
    fs::rename(dir / "hist.old", dir / "hist");
  }
  // Only the last round's outputs are compared.
  if (!failed && !sameContent(dir / "out.txt", dir / "baseline.txt")) {
    printf("ygwrloff and the baseline wrote different text\n");
    failed = true;
  }
  report("baseline (fread + fprintf)", kRows, bytes, bestBaseline);
  report("ygwrloff", kRows, bytes, bestProgram);
  // Baseline time over program time. 0.5 means the program took twice as long; above 1 means it
  // was faster.
  const double ratio = bestBaseline / bestProgram;
  printf("ratio ygwrloff / baseline (speed): %.2f (goal >= 0.5: %s)\n", ratio,
         ratio >= 0.5 ? "met" : "NOT met");
  // Meeting 1,000,000 rows per second means finishing the 1,000,000 rows in at most one second.
  printf("ygwrloff rows per second: %.0f (goal >= 1,000,000: %s)\n", kRows / bestProgram,
         kRows / bestProgram >= 1e6 ? "met" : "NOT met");
  fs::remove(dir / "out.txt");
  fs::remove(dir / "baseline.txt");

  // Peak memory does not grow with the file.
  constexpr size_t kBigRows = 4000000;
  generate(dir / "big", kBigRows);
  Run big = runProgram(program, dir, "big", "hist.hdr", "big.txt");
  if (!big.ok) {
    printf("ygwrloff failed on the 4,000,000-record file\n");
    failed = true;
  }
  report("ygwrloff, 4,000,000 records", kBigRows, kBigRows * kRecordLength, big.seconds);
  // The absolute growth of peak memory from 1,000,000 to 4,000,000 records; up to 1024 KiB meets
  // the goal.
  const long difference = std::labs(big.maxRssKiB - rss1);
  printf(
      "peak resident memory: %ld KiB (1,000,000 records), %ld KiB (4,000,000 records), "
      "difference %ld KiB (goal <= 1024: %s)\n",
      rss1, big.maxRssKiB, difference, difference <= 1024 ? "met" : "NOT met");
  // Removes the moved source and the output of the big run.
  fs::remove(dir / "big.old");
  fs::remove(dir / "big.txt");

  // Wide records: the snapshot layout with its 32000-byte column.
  constexpr size_t kWideRows = 10000;
  writeText(dir / "wide.hdr", kWideMeta);
  generateWide(dir / "wide", kWideRows);
  Run wide = runProgram(program, dir, "wide", "wide.hdr", "wide.txt");
  // Each row must come to 9 + 18 + 32002 + 1 = 32030 bytes. That is also the quoted five-letter
  // user, the quoted 16-character write time, the quoted 32000-byte column, two tabs and a
  // newline, so 10,000 rows make 320,300,000 bytes.
  if (!wide.ok || fs::file_size(dir / "wide.txt") != kWideRows * (9 + 18 + 32002 + 1)) {
    printf("ygwrloff failed on the wide records\n");
    failed = true;
  }
  report("ygwrloff, 32032-byte records", kWideRows, kWideRows * kWideRecordLength, wide.seconds);

  fs::remove_all(dir);
  // Unmet goals are only printed. The exit code is 1 only for a failed run or differing text.
  return failed ? 1 : 0;
}
