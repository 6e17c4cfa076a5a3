#include "RunJournal.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "qsf1.h"

namespace histconv {
namespace {

constexpr char kJournalFirstLine[] = "ygwrloff journal 1\n";
constexpr char kJournalEnd[] = "end\n";
constexpr char kJournalSuffix[] = ".ygwrloff";
// The journal holds two slots, at 0 and at kSlotBytes, each a framed
// record: "slot <generation> <length> <checksum>\n" and the record's text,
// the checksum over both.
// A rewrite goes to the slot that does not hold the newest whole record, so
// a write cut short leaves that one to be read. An earlier version's
// journal is one bare record at 0: it reads as generation 0.
// Paths are at most 1023 characters: a whole record is far smaller.
constexpr size_t kSlotBytes = 16 * 1024;
constexpr size_t kMaxJournalBytes = 2 * kSlotBytes;
constexpr char kSlotTag[] = "slot ";
// A run that ends between our open and our lock removes the name; the next
// attempt then finds the name free or newly made.
constexpr int kOpenAttempts = 10;

void putField(std::string& text, const char* name, const std::string& value) {
  text += name;
  text += ' ';
  text += std::to_string(value.size());
  text += ' ';
  text += value;
  text += '\n';
}

void putNumber(std::string& text, const char* name, long long value) {
  putField(text, name, std::to_string(value));
}

// Reads the fields of formatJournal in their order.
class FieldReader {
 public:
  explicit FieldReader(const std::string& text) : _text(text) {}

  bool expect(const char* literal) {
    const std::string wanted(literal);
    if (_text.compare(_at, wanted.size(), wanted) != 0) return false;
    _at += wanted.size();
    return true;
  }

  bool field(const char* name, std::string& value) {
    if (!expect(name) || !expect(" ")) return false;
    const size_t space = _text.find(' ', _at);
    if (space == std::string::npos || space == _at || space - _at > 6) return false;
    size_t length = 0;
    for (size_t i = _at; i < space; ++i) {
      if (_text[i] < '0' || _text[i] > '9') return false;
      length = length * 10 + static_cast<size_t>(_text[i] - '0');
    }
    _at = space + 1;
    if (_text.size() - _at < length + 1 || _text[_at + length] != '\n') return false;
    value = _text.substr(_at, length);
    _at += length + 1;
    return true;
  }

  template <typename T>
  bool number(const char* name, T& value) {
    std::string text;
    if (!field(name, text) || text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long long parsed = strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return false;
    value = static_cast<T>(parsed);
    return static_cast<long long>(value) == parsed;
  }

  bool flag(const char* name, bool& value) {
    int number = 0;
    if (!this->number(name, number) || (number != 0 && number != 1)) return false;
    value = number == 1;
    return true;
  }

  bool atEnd() const { return _at == _text.size(); }

  bool peek(const char* literal) const {
    const std::string wanted(literal);
    return _text.compare(_at, wanted.size(), wanted) == 0;
  }

 private:
  const std::string& _text;
  size_t _at = 0;
};

}  // namespace

std::string formatJournal(const JournalRecord& record) {
  std::string text = kJournalFirstLine;
  putField(text, "source", record.options.source);
  putField(text, "meta", record.options.metaFile);
  putField(text, "renamed", record.options.renameTo);
  putField(text, "output", record.options.output);
  putField(text, "delimiter", record.options.delimiter);
  putNumber(text, "header", record.options.header ? 1 : 0);
  putNumber(text, "cutnames", record.options.cutNames ? 1 : 0);
  putNumber(text, "outputlength", record.outputLength);
  putNumber(text, "outputcreated", record.outputCreated ? 1 : 0);
  putNumber(text, "outputdevice", static_cast<long long>(record.outputDevice));
  putNumber(text, "outputinode", static_cast<long long>(record.outputInode));
  putNumber(text, "sourcedevice", static_cast<long long>(record.sourceDevice));
  putNumber(text, "sourceinode", static_cast<long long>(record.sourceInode));
  putNumber(text, "pid", record.pid);
  if (record.skipRecords != 0) putNumber(text, "skiprecords", record.skipRecords);
  text += kJournalEnd;
  return text;
}

std::optional<JournalRecord> parseJournal(const std::string& text) {
  JournalRecord record;
  FieldReader in(text);
  long long device = 0, inode = 0, sourceDevice = 0, sourceInode = 0;
  const bool whole =
      in.expect(kJournalFirstLine) && in.field("source", record.options.source) &&
      in.field("meta", record.options.metaFile) && in.field("renamed", record.options.renameTo) &&
      in.field("output", record.options.output) &&
      in.field("delimiter", record.options.delimiter) && in.flag("header", record.options.header) &&
      in.flag("cutnames", record.options.cutNames) &&
      in.number("outputlength", record.outputLength) &&
      in.flag("outputcreated", record.outputCreated) && in.number("outputdevice", device) &&
      in.number("outputinode", inode) && in.number("sourcedevice", sourceDevice) &&
      in.number("sourceinode", sourceInode) && in.number("pid", record.pid) &&
      (!in.peek("skiprecords") || in.number("skiprecords", record.skipRecords)) &&
      in.expect(kJournalEnd) && in.atEnd();
  if (!whole || record.outputLength < 0 || record.skipRecords < 0 ||
      record.options.source.empty() ||
      record.options.renameTo.empty() || record.options.output.empty())
    return std::nullopt;
  record.outputDevice = static_cast<dev_t>(device);
  record.outputInode = static_cast<ino_t>(inode);
  record.sourceDevice = static_cast<dev_t>(sourceDevice);
  record.sourceInode = static_cast<ino_t>(sourceInode);
  return record;
}

std::string journalPathFor(const std::string& source) {
  const size_t slash = source.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : source.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? source : source.substr(slash + 1);
  return folder + "." + name + kJournalSuffix;
}

RunJournal::~RunJournal() {
  if (_fd >= 0) close(_fd);
}

RunJournal::OpenResult RunJournal::open(const std::string& path) {
  _path = path;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    // It decides what a later run cuts and moves, and its lock who runs:
    // only our own, 0600, so that no other user can hold it. One an earlier
    // version left open to others is replaced by a fresh one (said by the
    // process's reporter).
    const int fd = QSF1_OpenTrusted(path.c_str(), O_RDWR | O_CREAT, 077, 0600);
    if (fd < 0) return errno == EWOULDBLOCK ? OpenResult::Busy : OpenResult::Failed;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      close(fd);
      if (error == EWOULDBLOCK) return OpenResult::Busy;
      errno = error;
      return OpenResult::Failed;
    }
    struct stat held {}, named {};
    if (fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      _fd = fd;
      return OpenResult::Opened;
    }
    close(fd);  // removed by the run that held it: take the name anew
  }
  errno = EAGAIN;
  return OpenResult::Failed;
}

namespace {

uint64_t checksum(const char* data, size_t length) {
  uint64_t sum = 1469598103934665603ULL;  // FNV-1a
  for (size_t i = 0; i < length; ++i) {
    sum ^= static_cast<unsigned char>(data[i]);
    sum *= 1099511628211ULL;
  }
  return sum;
}

// "slot <generation> <length> " and the text are summed, so that a head
// cut short over an older one never pairs with its text.
std::string slotHead(unsigned long long generation, size_t length) {
  return kSlotTag + std::to_string(generation) + " " + std::to_string(length) + " ";
}

uint64_t slotSum(const std::string& head, const char* text, size_t length) {
  return checksum((head + std::string(text, length)).data(), head.size() + length);
}

std::string frameSlot(unsigned long long generation, const std::string& text) {
  const std::string head = slotHead(generation, text.size());
  char sum[24];
  snprintf(sum, sizeof sum, "%016" PRIx64 "\n", slotSum(head, text.data(), text.size()));
  return head + sum + text;
}

struct Slot {
  std::optional<JournalRecord> record;
  unsigned long long generation = 0;
};

// The record of one slot's bytes, when they hold a whole one.
Slot readSlot(const std::string& bytes) {
  Slot slot;
  if (bytes.compare(0, strlen(kSlotTag), kSlotTag) != 0) {
    // An earlier version's bare record, followed by nothing (or, once the
    // second slot was written, by the zeros up to it).
    slot.record = parseJournal(bytes.substr(0, bytes.find('\0')));
    return slot;
  }
  const size_t eol = bytes.find('\n');
  if (eol == std::string::npos || eol > 80) return slot;
  unsigned long long generation = 0;
  size_t length = 0;
  uint64_t sum = 0;
  int used = 0;
  const std::string head = bytes.substr(0, eol);
  if (sscanf(head.c_str(), "slot %llu %zu %" SCNx64 "%n", &generation, &length, &sum, &used) != 3 ||
      static_cast<size_t>(used) != head.size() || length > bytes.size() - eol - 1)
    return slot;
  const char* text = bytes.data() + eol + 1;
  if (slotSum(slotHead(generation, length), text, length) != sum) return slot;
  slot.record = parseJournal(std::string(text, length));
  slot.generation = generation;
  return slot;
}

// The two slots of the journal open on fd, as they read now.
std::pair<Slot, Slot> readSlots(int fd) {
  std::string text;
  std::vector<char> block(4096);
  off_t at = 0;
  for (;;) {
    const ssize_t got = pread(fd, block.data(), block.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(block.data(), static_cast<size_t>(got));
    at += got;
    if (text.size() > kMaxJournalBytes) return {};
  }
  if (text.size() <= kSlotBytes) return {readSlot(text), Slot{}};
  return {readSlot(text.substr(0, kSlotBytes)), readSlot(text.substr(kSlotBytes))};
}

}  // namespace

std::optional<JournalRecord> RunJournal::read() const {
  const auto [first, second] = readSlots(_fd);
  if (!second.record || (first.record && first.generation >= second.generation))
    return first.record;
  return second.record;
}

bool RunJournal::write(const JournalRecord& record) {
  // Into the slot that does not hold the newest whole record, one
  // generation past it: the other is what a cut write leaves to be read.
  const auto [first, second] = readSlots(_fd);
  const bool intoSecond =
      first.record && (!second.record || first.generation >= second.generation);
  const unsigned long long newest =
      std::max(first.record ? first.generation : 0, second.record ? second.generation : 0);
  const std::string text = frameSlot(newest + 1, formatJournal(record));
  if (text.size() > kSlotBytes) {
    errno = EFBIG;
    return false;
  }
  const off_t at = intoSecond ? static_cast<off_t>(kSlotBytes) : 0;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t put = pwrite(_fd, text.data() + done, text.size() - done,
                               at + static_cast<off_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return fsync(_fd) == 0;
}

bool RunJournal::clear() { return ftruncate(_fd, 0) == 0 && fsync(_fd) == 0; }

bool RunJournal::remove() {
  if (unlink(_path.c_str()) != 0 && errno != ENOENT) return false;
  close(_fd);
  _fd = -1;
  return true;
}

}  // namespace histconv
