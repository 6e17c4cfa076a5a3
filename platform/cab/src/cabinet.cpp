/*
 * Walks a cabinet file for a caller's call-back and extracts the entries the call-back asks for,
 * using libmspack. libmspack reaches the disk only through a table of POSIX functions kept in a
 * PosixSystem. Its writeErrno field carries the errno of a failed open-for-write or write out of
 * the library, so the walker can turn it into a Windows last error. SetupIterateCabinetA checks
 * its arguments and the file, then opens the cabinet through a Decompressor that closes it on
 * every return. A cabinet that belongs to a set gets one NEEDNEWCABINET notice and then fails.
 * Otherwise each entry gets FILEINCABINET, is extracted on FILEOP_DOIT, and is reported with
 * FILEEXTRACTED.
 */
#include "win_cabinet.h"

#include <fcntl.h>
#include <mspack.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "win_errors.h"

namespace {

// libmspack reaches files only through this table, so that the errno of a
// failed open or write survives for the last error.
struct PosixSystem {
  // Kept as the first member, so the mspack_system pointer that libmspack passes back is also the
  // address of the whole PosixSystem, which the casts in sysOpen rely on.
  mspack_system base;
  int writeErrno = 0;  // errno of the last failed open or write for writing
};

struct PosixFile {
  // First member for the same reason: each mspack_file pointer handed to libmspack casts back to
  // its PosixFile, and system leads to the shared writeErrno.
  mspack_file base;
  int fd;
  PosixSystem* system;
};

mspack_file* sysOpen(mspack_system* self, const char* filename, int mode) {
  auto* system = reinterpret_cast<PosixSystem*>(self);
  int flags;
  switch (mode) {
    case MSPACK_SYS_OPEN_READ:
      flags = O_RDONLY;
      break;
    case MSPACK_SYS_OPEN_WRITE:
      flags = O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case MSPACK_SYS_OPEN_UPDATE:
      flags = O_RDWR;
      break;
    case MSPACK_SYS_OPEN_APPEND:
      flags = O_WRONLY | O_CREAT | O_APPEND;
      break;
    default:
      return nullptr;
  }
  // A target is never written through a link that stands at its name.
  if (mode != MSPACK_SYS_OPEN_READ) flags |= O_NOFOLLOW;
  // Close-on-exec keeps the descriptor out of any child process; the 0644 mode is used only when
  // O_CREAT makes a new file.
  int fd = open(filename, flags | O_CLOEXEC, 0644);
  if (fd < 0) {
    // Only write-side opens are recorded, so a failure to open the cabinet itself never looks like
    // a target error to the walker.
    if (mode != MSPACK_SYS_OPEN_READ) system->writeErrno = errno;
    return nullptr;
  }
  // The block and the descriptor are both released by sysClose.
  auto* file = static_cast<PosixFile*>(malloc(sizeof(PosixFile)));
  if (file == nullptr) {
    close(fd);
    return nullptr;
  }
  file->fd = fd;
  file->system = system;
  return &file->base;
}

void sysClose(mspack_file* file) {
  auto* posix = reinterpret_cast<PosixFile*>(file);
  if (posix == nullptr) return;
  close(posix->fd);
  free(posix);
}

int sysRead(mspack_file* file, void* buffer, int bytes) {
  auto* posix = reinterpret_cast<PosixFile*>(file);
  ssize_t n;
  // Retries a read cut short by a signal; the result is the count read, 0 at end of file, or -1.
  do {
    n = read(posix->fd, buffer, static_cast<size_t>(bytes));
  } while (n < 0 && errno == EINTR);
  return n < 0 ? -1 : static_cast<int>(n);
}

int sysWrite(mspack_file* file, void* buffer, int bytes) {
  auto* posix = reinterpret_cast<PosixFile*>(file);
  const char* data = static_cast<const char*>(buffer);
  int left = bytes;
  // Loops because write may store fewer bytes than asked; a write that stores nothing is taken as
  // a full device, so writeErrno becomes ENOSPC.
  while (left > 0) {
    ssize_t n = write(posix->fd, data, static_cast<size_t>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      posix->system->writeErrno = n < 0 ? errno : ENOSPC;
      return -1;
    }
    data += n;
    left -= static_cast<int>(n);
  }
  return bytes;
}

int sysSeek(mspack_file* file, off_t offset, int mode) {
  auto* posix = reinterpret_cast<PosixFile*>(file);
  // Any mode other than start or current is taken as a seek from the end.
  int whence = mode == MSPACK_SYS_SEEK_START ? SEEK_SET
               : mode == MSPACK_SYS_SEEK_CUR ? SEEK_CUR
                                             : SEEK_END;
  return lseek(posix->fd, offset, whence) < 0 ? -1 : 0;
}

off_t sysTell(mspack_file* file) {
  return lseek(reinterpret_cast<PosixFile*>(file)->fd, 0, SEEK_CUR);
}

// libmspack's diagnostic messages are dropped.
void sysMessage(mspack_file*, const char*, ...) {}

void* sysAlloc(mspack_system*, size_t bytes) { return malloc(bytes); }

void sysFree(void* pointer) { free(pointer); }

// libmspack passes the source first; memmove also copies overlapping ranges.
void sysCopy(void* source, void* destination, size_t bytes) { memmove(destination, source, bytes); }

void initSystem(PosixSystem& system) {
  system.base.open = sysOpen;
  system.base.close = sysClose;
  system.base.read = sysRead;
  system.base.write = sysWrite;
  system.base.seek = sysSeek;
  system.base.tell = sysTell;
  system.base.message = sysMessage;
  system.base.alloc = sysAlloc;
  system.base.free = sysFree;
  system.base.copy = sysCopy;
  system.base.null_ptr = nullptr;
}

WORD dosDate(const mscabd_file& file) {
  // Packs the DOS layout: years since 1980 in bits 9-15, month in 5-8, day in 0-4; date_y 1990,
  // date_m 2, date_d 3 gives (10<<9)|(2<<5)|3 = 5187.
  return static_cast<WORD>(((file.date_y - 1980) << 9) | (file.date_m << 5) | file.date_d);
}

WORD dosTime(const mscabd_file& file) {
  // Hours in bits 11-15, minutes in 5-10, halved seconds in 0-4, so odd seconds round down: 13,
  // 45, 31 gives (13<<11)|(45<<5)|15 = 28079.
  return static_cast<WORD>((file.time_h << 11) | (file.time_m << 5) | (file.time_s / 2));
}

// Cabinets store "\"; "/" is taken as it is.
std::string nameWithSlashes(const char* stored) {
  // "a\b\c.txt" becomes "a/b/c.txt"; a name without backslashes comes back unchanged.
  std::string name = stored;
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  return name;
}

struct Decompressor {
  // cabd is null when libmspack cannot make the decompressor; the caller checks this before any
  // use.
  explicit Decompressor(PosixSystem& system) : cabd(mspack_create_cab_decompressor(&system.base)) {}
  ~Decompressor() {
    if (cabd != nullptr) {
      // The cabinet must be closed through cabd before cabd itself is destroyed.
      if (cabinet != nullptr) cabd->close(cabd, cabinet);
      mspack_destroy_cab_decompressor(cabd);
    }
  }
  mscab_decompressor* cabd;
  mscabd_cabinet* cabinet = nullptr;
};

// Only a regular file is removed: a target such as a device stays.
void removePartialTarget(const std::string& target) {
  struct stat info {};
  // lstat looks at the name itself, so a link at the target is never followed to remove the file
  // it points at.
  if (lstat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode)) unlink(target.c_str());
}

BOOL fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

BOOL SetupIterateCabinetA(const char* cabinetFile, DWORD reserved, PSP_FILE_CALLBACK_A callback,
                          void* context) {
  if (cabinetFile == nullptr || reserved != 0 || callback == nullptr) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  struct stat info {};
  // stat follows links, so a link to a regular cabinet is accepted; a folder or device is rejected
  // below.
  if (stat(cabinetFile, &info) != 0) {
    return fail(errno == ENOENT ? ERROR_FILE_NOT_FOUND : win::errorFromErrno(errno));
  }
  if (!S_ISREG(info.st_mode)) return fail(ERROR_INVALID_DATA);

  PosixSystem system;
  initSystem(system);
  Decompressor decompressor(system);
  if (decompressor.cabd == nullptr) return fail(ERROR_NOT_ENOUGH_MEMORY);
  mscab_decompressor* cabd = decompressor.cabd;
  decompressor.cabinet = cabd->open(cabd, cabinetFile);
  mscabd_cabinet* cabinet = decompressor.cabinet;
  if (cabinet == nullptr) {
    int error = cabd->last_error(cabd);
    // Any other open failure, such as a cut header or a file that is no cabinet, reads as invalid
    // data.
    return fail(error == MSPACK_ERR_NOMEMORY ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_DATA);
  }
  // Entries spanning cabinets are not followed: the call-back hears once of the next (or else the
  // previous) cabinet, its answer and newPath are ignored, and the walk fails.
  if (cabinet->prevname != nullptr || cabinet->nextname != nullptr) {
    CABINET_INFO_A next{};
    next.CabinetPath = "";
    next.CabinetFile = cabinet->nextname != nullptr ? cabinet->nextname : cabinet->prevname;
    const char* disk = cabinet->nextname != nullptr ? cabinet->nextinfo : cabinet->previnfo;
    next.DiskName = disk != nullptr ? disk : "";
    next.SetId = cabinet->set_id;
    // set_index counts from 0, CabinetNumber from 1.
    next.CabinetNumber = static_cast<WORD>(cabinet->set_index + 1);
    char newPath[MAX_PATH + 1] = {};
    callback(context, SPFILENOTIFY_NEEDNEWCABINET, reinterpret_cast<UINT_PTR>(&next),
             reinterpret_cast<UINT_PTR>(newPath));
    return fail(ERROR_INVALID_DATA);
  }

  for (mscabd_file* file = cabinet->files; file != nullptr; file = file->next) {
    std::string name = nameWithSlashes(file->filename);
    FILE_IN_CABINET_INFO_A entry{};
    entry.NameInCabinet = name.c_str();
    entry.FileSize = file->length;
    entry.DosDate = dosDate(*file);
    entry.DosTime = dosTime(*file);
    // Keeps only the low six attribute bits, dropping bit 0x40 and above.
    entry.DosAttribs = static_cast<WORD>(file->attribs & 0x3f);
    UINT answer = callback(context, SPFILENOTIFY_FILEINCABINET, reinterpret_cast<UINT_PTR>(&entry),
                           reinterpret_cast<UINT_PTR>(cabinetFile));
    if (answer == FILEOP_SKIP) continue;
    if (answer != FILEOP_DOIT) return FALSE;  // the call-back's last error stands

    // Bounds the name the call-back wrote even when it left no terminator.
    entry.FullTargetName[MAX_PATH] = '\0';
    std::string target = entry.FullTargetName;
    if (target.empty()) return fail(ERROR_INVALID_PARAMETER);
    // Cleared for each entry, so an errno from an earlier file cannot be blamed on this one.
    system.writeErrno = 0;
    int error = cabd->extract(cabd, file, target.c_str());
    if (error != MSPACK_ERR_OK) {
      int written = system.writeErrno;
      // A failed write, or a failed open with a recorded errno, maps that errno. After a failed
      // open nothing was created, so the target is left alone and a link at its name stays a link.
      if (error == MSPACK_ERR_WRITE || (error == MSPACK_ERR_OPEN && written != 0)) {
        if (error == MSPACK_ERR_WRITE) removePartialTarget(target);
        return fail(win::errorFromErrno(written != 0 ? written : EIO));
      }
      // Read or decompression failures may leave a partly written file, which is removed before
      // failing.
      removePartialTarget(target);
      return fail(error == MSPACK_ERR_NOMEMORY ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_DATA);
    }
    FILEPATHS_A paths{};
    paths.Target = target.c_str();
    paths.Source = cabinetFile;
    paths.Win32Error = NO_ERROR;
    UINT result =
        callback(context, SPFILENOTIFY_FILEEXTRACTED, reinterpret_cast<UINT_PTR>(&paths), 0);
    // Any nonzero answer stops the walk and becomes the last error.
    if (result != NO_ERROR) return fail(result);
  }
  return TRUE;
}
