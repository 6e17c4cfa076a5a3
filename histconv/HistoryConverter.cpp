#include "HistoryConverter.h"

#include <sys/stat.h>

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
#include "SourceFile.h"

namespace histconv {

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

  // Everything that can fail on its own is done before the source is renamed,
  // so that such a failure leaves the source where its writer expects it.
  std::vector<ColumnDescriptor> columns;
  {
    File meta(fopen(options.metaFile.c_str(), "r"));
    if (meta == nullptr) {
      printf("Open failed for meta file : %s\n", options.metaFile.c_str());
      return 1;
    }
    std::unique_ptr<AttributeTable> table = ensureAttributeTable(stdout);
    columns = readMetaFile(meta.get(), table.get(), stdout);
  }
  if (columns.empty()) {
    printf("Error parsing the meta-file\n");
    return 1;
  }
  const RecordConverter converter(columns, options.delimiter);

  // Without a source there is nothing to convert: no output file is made.
  struct stat sourceStatus {};
  const bool sourceSeen = lstat(options.source.c_str(), &sourceStatus) == 0;
  if (!sourceSeen && errno == ENOENT) {
    printf("Source file not found : %s\n", options.source.c_str());
    return 1;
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
  // Never appended through a link planted at the output's name.
  File output(QSF1_OpenStream(options.output.c_str(), "a+", 0666));
  if (output == nullptr) {
    const int error = errno;
    printf("Open failed for destn. file\n");
    if (error == ELOOP || error == EISDIR || error == QSF1_ENOTREGULAR)
      printf("Destination file %s : %s\n", QSF1_ErrorText(error), options.output.c_str());
    return 1;
  }
  Conversion conversion(converter, std::move(output));
  if (!conversion.allocateBuffers()) return 1;

  fflush(stdout);
  // The archive the rename replaces keeps a second name until the run is
  // over: a failure that puts the source back puts it back too.
  std::string kept;
  if (!renameSource(options.source, options.renameTo, stdout, sleepSeconds, &kept)) return 1;
  auto undo = [&] {
    if (restoreSource(options.renameTo, options.source, stdout)) {
      putBackEarlierTarget(kept, options.renameTo, stdout);
    } else {
      dropEarlierTarget(kept);
    }
  };

  // Opened without following a link, and only when it is still the file
  // looked at above (not one swapped in before the rename).
  File source(QSF1_OpenStream(options.renameTo.c_str(), "r+b"));
  struct stat moved {};
  if (source != nullptr && (fstat(fileno(source.get()), &moved) != 0 ||
                            moved.st_dev != sourceStatus.st_dev ||
                            moved.st_ino != sourceStatus.st_ino))
    source.reset();
  if (source == nullptr) {
    printf("Open failed for source file : %s\n", options.renameTo.c_str());
    undo();
    return 1;
  }
  bool written = !options.header || conversion.writeHeader(options.cutNames);
  Conversion::Outcome outcome = Conversion::Outcome::WriteFailed;
  if (written) outcome = conversion.convertAll(source.get());
  written = conversion.closeOutput() && outcome != Conversion::Outcome::WriteFailed;
  source.reset();
  if (!written) {
    printf("Write failed for destn. file\n");
    undo();
    return 1;
  }
  // The new archive stays (after a read failure too: part of it is converted).
  dropEarlierTarget(kept);
  if (outcome == Conversion::Outcome::ReadFailed) {
    printf("Read failed for source file : %s\n", options.renameTo.c_str());
    return 1;
  }
  return 0;
}

}  // namespace histconv
