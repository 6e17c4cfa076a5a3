#include "HistoryConverter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <memory>
#include <vector>
#include <string>

#include "qsf1.h"

#include "AttributeTable.h"
#include "Conversion.h"
#include "MetaFile.h"
#include "Options.h"
#include "RecordConverter.h"
#include "RunJournal.h"
#include "SourceFile.h"

namespace histconv {
namespace {

// A file the run creates gets this mode, whatever the umask.
constexpr mode_t kFileMode = 0644;

bool isFile(const struct stat& status, dev_t device, ino_t inode) {
  return status.st_dev == device && status.st_ino == inode;
}

// The columns of the meta-file, or none after printing why.
std::vector<ColumnDescriptor> loadColumns(const std::string& metaFile) {
  File meta(fopen(metaFile.c_str(), "r"));
  if (meta == nullptr) {
    printf("Open failed for meta file : %s\n", metaFile.c_str());
    return {};
  }
  std::unique_ptr<AttributeTable> table = ensureAttributeTable(stdout);
  std::vector<ColumnDescriptor> columns = readMetaFile(meta.get(), table.get(), stdout);
  if (columns.empty()) printf("Error parsing the meta-file\n");
  return columns;
}

// Reads `size` bytes at `at` of fd; false when they cannot be read.
bool readAt(int fd, off_t at, size_t size, std::string& text) {
  text.resize(size);
  size_t done = 0;
  while (done < size) {
    const ssize_t got = pread(fd, &text[done], size - done, at + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

// Where the last line end before `end` stands, or -1 when there is none.
bool lastLineEndBefore(int fd, off_t end, off_t& found) {
  constexpr off_t kStep = 64 * 1024;
  std::string block;
  found = -1;
  while (end > 0) {
    const off_t from = end > kStep ? end - kStep : 0;
    if (!readAt(fd, from, static_cast<size_t>(end - from), block)) return false;
    const size_t at = block.rfind('\n');
    if (at != std::string::npos) {
      found = from + static_cast<off_t>(at);
      return true;
    }
    end = from;
  }
  return true;
}

// A run stopped inside a write (an earlier version's, which kept no
// journal) leaves the output cut inside a line: that tail is cut back to
// the last line end before anything is appended, so no line is glued to
// it. `lastLine` gets the last whole line without its end (empty: none).
// False after printing why.
bool endOutputOnALine(int fd, const std::string& path, std::string* lastLine) {
  struct stat status {};
  if (fstat(fd, &status) != 0) return false;
  if (status.st_size == 0) return true;
  off_t lastEnd = -1;
  std::string byte;
  if (!readAt(fd, status.st_size - 1, 1, byte)) return false;
  if (byte[0] == '\n') {
    lastEnd = status.st_size - 1;
  } else {
    if (!lastLineEndBefore(fd, status.st_size - 1, lastEnd)) return false;
    const off_t kept = lastEnd + 1;
    if (ftruncate(fd, kept) != 0 || fsync(fd) != 0) return false;
    printf("Destination file %s ended inside a line: cut back from %lld to %lld bytes\n",
           path.c_str(), static_cast<long long>(status.st_size), static_cast<long long>(kept));
  }
  if (lastLine == nullptr || lastEnd < 0) return true;
  off_t before = -1;
  if (!lastLineEndBefore(fd, lastEnd, before)) return false;
  return readAt(fd, before + 1, static_cast<size_t>(lastEnd - before - 1), *lastLine);
}

// Opens the output to append, never through a link planted at its name;
// an output cut inside a line is cut back to its last whole line first.
File openOutput(const std::string& output, std::string* lastLine = nullptr) {
  File file(QSF1_OpenStream(output.c_str(), "a+", kFileMode));
  if (file == nullptr) {
    const int error = errno;
    printf("Open failed for destn. file\n");
    if (error == ELOOP || error == EISDIR || error == QSF1_ENOTREGULAR)
      printf("Destination file %s : %s\n", QSF1_ErrorText(error), output.c_str());
    return file;
  }
  if (!endOutputOnALine(fileno(file.get()), output, lastLine)) {
    printf("Cut back failed for destn. file : %s\n", output.c_str());
    file.reset();
  }
  return file;
}

// Opens the moved source, and only when it is still the file the journal
// names (not one swapped in before the rename).
File openMovedSource(const std::string& renamed, dev_t device, ino_t inode) {
  File source(QSF1_OpenStream(renamed.c_str(), "r+b"));
  struct stat moved {};
  if (source != nullptr &&
      (fstat(fileno(source.get()), &moved) != 0 || !isFile(moved, device, inode)))
    source.reset();
  if (source == nullptr) printf("Open failed for source file : %s\n", renamed.c_str());
  return source;
}

// Takes the output back to what it held before the run the record
// describes; an output the run made goes again. An output that another
// file has replaced since is left alone. False after printing why.
bool cutOutputBack(const JournalRecord& record) {
  const std::string& output = record.options.output;
  const int fd = QSF1_Open(output.c_str(), O_WRONLY, kFileMode);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    printf("Cut back failed for destn. file : %s\n", output.c_str());
    return false;
  }
  struct stat status {};
  bool done = fstat(fd, &status) == 0;
  const bool same = done && isFile(status, record.outputDevice, record.outputInode);
  if (same && status.st_size > record.outputLength)
    done = ftruncate(fd, record.outputLength) == 0 && fsync(fd) == 0;
  close(fd);
  if (!done) {
    printf("Cut back failed for destn. file : %s\n", output.c_str());
    return false;
  }
  if (same && record.outputCreated && record.outputLength == 0) unlink(output.c_str());
  return true;
}

// Converts the moved source the record names into its output, appended
// after what the output holds now. False after printing why.
bool convertMovedSource(const JournalRecord& record, const RecordConverter& converter,
                        File output) {
  Conversion conversion(converter, std::move(output));
  if (!conversion.allocateBuffers()) return false;
  File source = openMovedSource(record.options.renameTo, record.sourceDevice, record.sourceInode);
  if (source == nullptr) return false;
  const off_t skip = static_cast<off_t>(record.skipRecords * converter.recordLength());
  if (skip > 0 && fseeko(source.get(), skip, SEEK_SET) != 0) {
    printf("Read failed for source file : %s\n", record.options.renameTo.c_str());
    return false;
  }
  bool written = !record.options.header || conversion.writeHeader(record.options.cutNames);
  Conversion::Outcome outcome = Conversion::Outcome::WriteFailed;
  if (written) outcome = conversion.convertAll(source.get());
  written = outcome != Conversion::Outcome::WriteFailed && conversion.syncOutput();
  written = conversion.closeOutput() && written;
  if (!written) {
    printf("Write failed for destn. file\n");
    return false;
  }
  if (outcome == Conversion::Outcome::ReadFailed) {
    printf("Read failed for source file : %s\n", record.options.renameTo.c_str());
    return false;
  }
  return true;
}

// Removes every second name the recorded run gave the earlier archive;
// when the archive's own name is free, the first goes back under it.
bool settleKeptNames(const JournalRecord& record) {
  const std::string& target = record.options.renameTo;
  bool settled = true;
  for (const std::string& kept : keptNamesOf(target, record.pid)) {
    struct stat status {};
    if (lstat(target.c_str(), &status) != 0 && errno == ENOENT && moveFile(kept, target)) {
      printf("Earlier version of %s put back\n", target.c_str());
      continue;
    }
    settled = dropEarlierTarget(kept) && settled;
  }
  if (!settled) printf("Remove failed for a kept version of %s\n", target.c_str());
  return settled;
}

enum class Finish { Failed, NothingMoved, Converted };

// A stopped run's journal: its appends are cut off, then a source it had
// moved is converted again (the earlier archive it replaced is not put
// back), and one it had not moved is left for this run. Failed: the journal
// stays for the next run.
Finish finishStoppedRun(JournalRecord record, RunJournal& journal) {
  printf("Found the journal of a stopped run : %s\n", journal.path().c_str());
  if (!cutOutputBack(record)) return Finish::Failed;
  struct stat status {};
  const std::string& renamed = record.options.renameTo;
  const bool moved = lstat(renamed.c_str(), &status) == 0 &&
                     isFile(status, record.sourceDevice, record.sourceInode);
  if (!moved) {
    if (!settleKeptNames(record)) return Finish::Failed;
    printf("Nothing of %s was converted by the stopped run\n", record.options.source.c_str());
    return journal.clear() ? Finish::NothingMoved : Finish::Failed;
  }
  // The archive the move replaced is given up: the move stands.
  if (!settleKeptNames(record)) return Finish::Failed;
  printf("Finishing the conversion of %s\n", renamed.c_str());
  const std::vector<ColumnDescriptor> columns = loadColumns(record.options.metaFile);
  if (columns.empty()) return Finish::Failed;
  const RecordConverter converter(columns, record.options.delimiter);
  File output = openOutput(record.options.output);
  if (output == nullptr) return Finish::Failed;
  // The output as it is now is what a kill from here on goes back to.
  struct stat before {};
  if (fstat(fileno(output.get()), &before) != 0) return Finish::Failed;
  if (!isFile(before, record.outputDevice, record.outputInode)) {
    record.outputCreated = before.st_size == 0;
    record.outputDevice = before.st_dev;
    record.outputInode = before.st_ino;
  }
  record.outputLength = before.st_size;
  if (!journal.write(record)) {
    printf("Write failed for journal file : %s\n", journal.path().c_str());
    return Finish::Failed;
  }
  if (!convertMovedSource(record, converter, std::move(output))) {
    (void)cutOutputBack(record);
    return Finish::Failed;
  }
  printf("Conversion of %s finished\n", renamed.c_str());
  return journal.clear() ? Finish::Converted : Finish::Failed;
}

// Which records of the archive at `archive` come after the last one the
// output holds (`lastLine`): the index after the last record converted to
// that line, or -1 when none is. `count` gets the number of records.
long long recordsAfter(const RecordConverter& converter, FILE* archive, const std::string& lastLine,
                       long long& count) {
  const size_t length = converter.recordLength();
  std::vector<unsigned char> record(length);
  std::vector<char> line(converter.maxLineLength());
  long long found = -1;
  count = 0;
  for (;;) {
    const size_t got = fread(record.data(), 1, length, archive);
    if (got == 0) break;
    if (got < length) std::fill(record.begin() + static_cast<long>(got), record.end(), 0);
    const char* end = converter.convert(record.data(), line.data());
    const size_t size = static_cast<size_t>(end - line.data()) - 1;  // without "\n"
    if (size == lastLine.size() && lastLine.compare(0, size, line.data(), size) == 0)
      found = count;
    ++count;
    if (got < length) break;
  }
  return found < 0 ? -1 : found + 1;
}

// An earlier version kept no journal: a run of it that was stopped after
// it moved its source leaves the archive with records the output lacks,
// and the next rename would overwrite them. Its signs: the second names it
// gave the archive before (".keep-"), an output cut inside a line, or an
// output whose last line is a record of the archive but not its last. The
// records after the last one the output holds are converted (journaled
// like a run of this version) before the new source moves.
Finish finishEarlierVersionRun(const Options& options, const RecordConverter& converter,
                               RunJournal& journal) {
  const std::string& archive = options.renameTo;
  struct stat archiveStatus {}, outputStatus {};
  if (lstat(archive.c_str(), &archiveStatus) != 0 || !S_ISREG(archiveStatus.st_mode) ||
      converter.recordLength() == 0)
    return Finish::NothingMoved;
  const std::vector<std::string> kept = keptNamesOf(archive, -1);
  const bool outputSeen = lstat(options.output.c_str(), &outputStatus) == 0;
  // An output that cannot be one is refused by the conversion that follows.
  if ((!outputSeen && kept.empty()) || (outputSeen && !S_ISREG(outputStatus.st_mode)))
    return Finish::NothingMoved;
  std::string lastLine;
  long long sizeBefore = outputStatus.st_size;
  File output = openOutput(options.output, &lastLine);
  if (output == nullptr) return Finish::Failed;
  struct stat opened {};
  if (fstat(fileno(output.get()), &opened) != 0) return Finish::Failed;
  const bool cut = outputSeen && opened.st_size < sizeBefore;
  if (lastLine.empty() && !cut && kept.empty()) return Finish::NothingMoved;

  File source(QSF1_OpenStream(archive.c_str(), "rb"));
  if (source == nullptr) {
    printf("Open failed for source file : %s\n", archive.c_str());
    return Finish::Failed;
  }
  long long count = 0;
  long long start = lastLine.empty() ? -1 : recordsAfter(converter, source.get(), lastLine, count);
  if (lastLine.empty()) {
    struct stat st {};
    if (fstat(fileno(source.get()), &st) != 0) return Finish::Failed;
    count = (st.st_size + static_cast<off_t>(converter.recordLength()) - 1) /
            static_cast<off_t>(converter.recordLength());
  }
  source.reset();
  if (start < 0) start = cut || !kept.empty() ? 0 : count;

  JournalRecord record;
  record.options = options;
  record.sourceDevice = archiveStatus.st_dev;
  record.sourceInode = archiveStatus.st_ino;
  record.pid = -1;  // every second name the archive has is settled
  record.skipRecords = start;
  if (start < count) {
    printf("%s was moved by a run that did not finish: records %lld to %lld of it are converted\n",
           archive.c_str(), start + 1, count);
    std::string header = converter.headerLine(options.cutNames);
    header.pop_back();
    record.options.header = options.header && start == 0 && lastLine != header;
    record.outputCreated = !outputSeen;
    record.outputLength = opened.st_size;
    record.outputDevice = opened.st_dev;
    record.outputInode = opened.st_ino;
    if (!journal.write(record)) {
      printf("Write failed for journal file : %s\n", journal.path().c_str());
      return Finish::Failed;
    }
    if (!convertMovedSource(record, converter, std::move(output))) {
      (void)cutOutputBack(record);
      return Finish::Failed;
    }
    printf("Conversion of %s finished\n", archive.c_str());
  }
  output.reset();
  if (!settleKeptNames(record)) return Finish::Failed;
  if (start >= count) return Finish::NothingMoved;
  return journal.clear() ? Finish::Converted : Finish::Failed;
}

// The journal goes when the run ends, unless `keep` is set: then a later
// run finishes or undoes what this one began.
struct JournalGuard {
  RunJournal& journal;
  bool keep = false;
  ~JournalGuard() {
    if (!keep && !journal.remove())
      printf("Remove failed for journal file : %s\n", journal.path().c_str());
  }
};

// After the source moved and the conversion failed: the appends are cut
// off, the source goes back under its name and the earlier archive under
// its own. True when all of that was done; otherwise the journal stays and
// the next run finishes the conversion.
bool undoRun(const JournalRecord& record, const std::string& kept) {
  const bool cut = cutOutputBack(record);
  const bool restored = restoreSource(record.options.renameTo, record.options.source, stdout);
  if (restored) {
    putBackEarlierTarget(kept, record.options.renameTo, stdout);
  } else {
    (void)dropEarlierTarget(kept);
  }
  if (cut && restored) return true;
  printf("The next run finishes the conversion of %s\n", record.options.renameTo.c_str());
  return false;
}

// One conversion from the source named on the command line. `finished`: a
// stopped run was finished before, so a missing source is no failure.
int convertSource(const Options& options, const RecordConverter& converter, RunJournal& journal,
                  bool finished) {
  JournalGuard guard{journal};

  // Without a source there is nothing to convert: no output file is made.
  struct stat sourceStatus {};
  const bool sourceSeen = lstat(options.source.c_str(), &sourceStatus) == 0;
  if (!sourceSeen && errno == ENOENT) {
    printf("Source file not found : %s\n", options.source.c_str());
    return finished ? 0 : 1;
  }
  // The folder may belong to the history writer's account: a source that is
  // a link (or a fifo, a device) would have this run convert a file that
  // account cannot read into an output it can.
  if (sourceSeen && !S_ISREG(sourceStatus.st_mode)) {
    printf("Source file %s : %s\n",
           S_ISLNK(sourceStatus.st_mode) ? "is a symbolic link" : "is not a regular file",
           options.source.c_str());
    return 1;
  }
  if (!sourceSeen) {
    printf("Source file cannot be read : %s\n", options.source.c_str());
    return 1;
  }

  JournalRecord record;
  record.options = options;
  record.sourceDevice = sourceStatus.st_dev;
  record.sourceInode = sourceStatus.st_ino;
  record.pid = getpid();
  struct stat outputStatus {};
  record.outputCreated = lstat(options.output.c_str(), &outputStatus) != 0 && errno == ENOENT;
  File output = openOutput(options.output);
  if (output == nullptr) return 1;
  if (fstat(fileno(output.get()), &outputStatus) != 0) return 1;
  record.outputLength = outputStatus.st_size;
  record.outputDevice = outputStatus.st_dev;
  record.outputInode = outputStatus.st_ino;
  // An output made here goes again when the run stops before the move.
  auto dropNewOutput = [&] {
    output.reset();
    (void)cutOutputBack(record);
  };
  if (!journal.write(record)) {
    printf("Write failed for journal file : %s\n", journal.path().c_str());
    dropNewOutput();
    return 1;
  }

  fflush(stdout);
  // The archive the rename replaces keeps a second name until the run is
  // over: a failure that puts the source back puts it back too.
  std::string kept;
  if (!renameSource(options.source, options.renameTo, stdout, sleepSeconds, &kept)) {
    dropNewOutput();
    return 1;
  }
  if (!convertMovedSource(record, converter, std::move(output))) {
    guard.keep = !undoRun(record, kept);
    return 1;
  }
  // The conversion is done once the journal is gone; a kill before that has
  // the next run cut the appends off and convert the moved file again.
  if (!dropEarlierTarget(kept)) {
    printf("Remove failed for %s\n", kept.c_str());
    guard.keep = true;
    return 1;
  }
  guard.keep = true;
  if (!journal.remove()) {
    printf("Remove failed for journal file : %s\n", journal.path().c_str());
    return 1;
  }
  return 0;
}

// Every message of the run goes to standard output, so does a file an
// earlier version or a loose umask left open to others and this run took over.
void printTakeOver(const char* path, const QSF1_TakeOver& what) {
  printf("%s\n", QSF1_TakeOverText(path, what).c_str());
}

}  // namespace

int runConverter(int argc, const char* const* argv) {
  QSF1_SetTakeOverReporter(printTakeOver);
  if (argc < 2) {
    printUsage(stdout);
    return 1;
  }
  Options options;
  if (!parseOptions(argc, argv, currentDayOfYear(), options, stdout)) return 1;
  printf("Source file is : %s\n", options.source.c_str());
  printf("Definition file is : %s\n", options.metaFile.c_str());
  printf("Source file will be renamed to : %s\n", options.renameTo.c_str());
  printf("Destination file is : %s\n", options.output.c_str());
  printf("Delimitor set as : %s\n", options.delimiter.c_str());

  // One run of a source at a time; a run that was stopped is finished first.
  RunJournal journal;
  switch (journal.open(journalPathFor(options.source))) {
    case RunJournal::OpenResult::Opened:
      break;
    case RunJournal::OpenResult::Busy:
      printf("Another run is converting %s\n", options.source.c_str());
      return 1;
    case RunJournal::OpenResult::Failed:
      printf("Open failed for journal file : %s (%s)\n", journal.path().c_str(),
             QSF1_ErrorText(errno));
      return 1;
  }
  Finish finish = Finish::NothingMoved;
  std::optional<JournalRecord> stopped = journal.read();
  if (stopped) {
    finish = finishStoppedRun(*stopped, journal);
    if (finish == Finish::Failed) return 1;
  }
  // Everything that can fail on its own is done before the source is renamed,
  // so that such a failure leaves the source where its writer expects it.
  const std::vector<ColumnDescriptor> columns = loadColumns(options.metaFile);
  if (columns.empty()) {
    if (!journal.remove())
      printf("Remove failed for journal file : %s\n", journal.path().c_str());
    return 1;
  }
  const RecordConverter converter(columns, options.delimiter);
  if (!stopped) {
    finish = finishEarlierVersionRun(options, converter, journal);
    if (finish == Finish::Failed) {
      // Nothing was journaled: nothing is left for the next run to finish.
      if (!journal.read() && !journal.remove())
        printf("Remove failed for journal file : %s\n", journal.path().c_str());
      return 1;
    }
  }
  const bool finished = finish == Finish::Converted;
  return convertSource(options, converter, journal, finished);
}

}  // namespace histconv
