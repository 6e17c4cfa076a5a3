#include "HistoryConverter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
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

// Opens the output to append, never through a link planted at its name.
File openOutput(const std::string& output) {
  File file(QSF1_OpenStream(output.c_str(), "a+", kFileMode));
  if (file == nullptr) {
    const int error = errno;
    printf("Open failed for destn. file\n");
    if (error == ELOOP || error == EISDIR || error == QSF1_ENOTREGULAR)
      printf("Destination file %s : %s\n", QSF1_ErrorText(error), output.c_str());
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
  const int fd = QSF1_Open(output.c_str(), O_WRONLY);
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
int convertSource(const Options& options, RunJournal& journal, bool finished) {
  JournalGuard guard{journal};
  // Everything that can fail on its own is done before the source is renamed,
  // so that such a failure leaves the source where its writer expects it.
  const std::vector<ColumnDescriptor> columns = loadColumns(options.metaFile);
  if (columns.empty()) return 1;
  const RecordConverter converter(columns, options.delimiter);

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

}  // namespace

int runConverter(int argc, const char* const* argv) {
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
  if (std::optional<JournalRecord> stopped = journal.read()) {
    finish = finishStoppedRun(*stopped, journal);
    if (finish == Finish::Failed) return 1;
  }
  const bool finished = finish == Finish::Converted;
  return convertSource(options, journal, finished);
}

}  // namespace histconv
