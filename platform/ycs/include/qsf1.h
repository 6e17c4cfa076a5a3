// Safe files of the basic services: files written only where they are meant
// to land, and files trusted only when the running user made them.
//
// The tools may run as root in folders that another local user can write.
// A path whose last part is a symbolic link is never followed, and a name
// that is not a regular file (a folder, a fifo, a device) is never written.
// A temporary is made exclusively under an unpredictable name beside its
// target, written, synced and renamed over it, so that nothing planted in
// the folder is opened through it and a failure keeps the old file.
//
// A file of the running user's own that is open to other users beyond what
// the caller would create (left by an earlier version or a loose umask) is
// taken over rather than refused: see QSF1_Open and QSF1_OpenTrusted. Each
// take-over is said once, to the caller's QSF1_TakeOver when it passes one,
// else to the process's reporter (a trace line by default).
//
// Failures return -1, false or null with errno set. Besides the system's
// values, ELOOP means that the last part is a link, and the QSF1_E* values
// below say why a file was refused; QSF1_ErrorText words either kind.
#pragma once

#include <cstdio>
#include <string>
#include <sys/types.h>

enum : int {
  QSF1_ENOTREGULAR = 0x5301,  // not a regular file (a fifo, socket or device)
  QSF1_EOWNER = 0x5302,       // owned by another user than the running one
  QSF1_EMODE = 0x5303,        // open to other users beyond what is allowed
};

// What an open did to an existing file that was too open. Left as it was
// (`happened` false) when the file was not changed.
struct QSF1_TakeOver {
  bool happened = false;
  bool replaced = false;  // a fresh file was renamed over it (else: chmod on the descriptor)
  mode_t before = 0;      // its permission bits before
  mode_t after = 0;       // ... and now
};

// Says a take-over of `path` that no caller was given back. Called on the
// thread that opened, after the open; may be called from several threads.
using QSF1_TakeOverReporter = void (*)(const char* path, const QSF1_TakeOver& what);

// Installs the process's reporter (null: the default, one trace line at the
// error level, which shows by default). Returns the former one (never null).
QSF1_TakeOverReporter QSF1_SetTakeOverReporter(QSF1_TakeOverReporter reporter);

// The words for a take-over, e.g. "/x/log was open to other users (0666):
// its mode is now 0644" or "... (0644): it was replaced by a fresh 0600 file".
std::string QSF1_TakeOverText(const char* path, const QSF1_TakeOver& what);

// A short text for errno values of this header and of the system, such as
// "is a symbolic link"; never null.
const char* QSF1_ErrorText(int err);

// Opens path to write without following a link: flags are those of open(2)
// (O_WRONLY or O_RDWR, with O_CREAT, O_APPEND, O_TRUNC, O_EXCL as needed);
// O_NOFOLLOW and O_CLOEXEC are added. An existing file is used only when it
// is a regular file; O_TRUNC empties it only once that is known, so a
// refused file is left as it was. Returns the descriptor (blocking mode), or
// -1. A file that is created gets exactly `mode`, whatever the umask.
// An existing file of the running user's own opened to write that has group
// or other bits that `mode` has not loses them on the descriptor (0666 with
// mode 0644 becomes 0644), and the take-over is said (`tookOver`, else the
// reporter); another user's file keeps its mode. A read leaves the mode.
int QSF1_Open(const char* path, int flags, mode_t mode = 0644, QSF1_TakeOver* tookOver = nullptr);

// QSF1_Open as a stream. `how` is a stdio mode: "a", "a+", "w", "w+", "r" or
// "r+", each optionally with "b". "r" opens a regular file to read without
// following a link. Null and errno when refused or not opened.
FILE* QSF1_OpenStream(const char* path, const char* how, mode_t mode = 0644,
                      QSF1_TakeOver* tookOver = nullptr);

// Makes a new empty file beside path, exclusively, named path + ".tmp" and
// six unpredictable characters, with `mode`; its name in temporary. Returns
// the descriptor (close-on-exec), or -1 and temporary is left unchanged.
int QSF1_CreateTemporaryBeside(const std::string& path, std::string& temporary,
                               mode_t mode = 0644);

// Syncs and closes fd (always closed), then renames temporary over path. On
// any failure the temporary is removed and path is as it was.
bool QSF1_CommitTemporary(int fd, const std::string& temporary, const std::string& path);

// The contents in a new temporary beside path, written whole and synced:
// true and its name, else nothing is left. The caller renames it (several
// files can so be replaced one after the other once all are written).
bool QSF1_WriteTemporaryBeside(const std::string& path, const std::string& contents,
                               std::string& temporary, mode_t mode = 0644);

// Replaces path whole with contents through a temporary beside it. A link
// at path is replaced by the new file, never followed.
bool QSF1_ReplaceFile(const std::string& path, const std::string& contents,
                      mode_t mode = 0644);

// Stream forms of the temporary: `how` is "w", "w+", "wb" or "w+b". Commit
// flushes, syncs, closes and renames (the stream is closed in every case);
// discard closes and removes the temporary.
FILE* QSF1_CreateTemporaryStream(const std::string& path, std::string& temporary,
                                 const char* how = "w", mode_t mode = 0644);
bool QSF1_CommitTemporaryStream(FILE* file, const std::string& temporary,
                                const std::string& path);
void QSF1_DiscardTemporaryStream(FILE* file, const std::string& temporary);

// 0 when the open file is a regular file owned by the running (effective)
// user with none of the `forbidden` permission bits (022: no group or other
// write access; 077: no group or other access at all); else -1 and errno
// QSF1_ENOTREGULAR, QSF1_EOWNER or QSF1_EMODE.
int QSF1_CheckTrusted(int fd, mode_t forbidden = 022);

// True when path names a regular file of the running user's own that group
// or others may write (no link is followed): its content may be another
// user's, so a caller that must not take such a value (a key, a counter it
// must never repeat) refuses it with QSF1_EMODE rather than take it over.
bool QSF1_OthersMayWrite(const char* path);

// Opens a file whose content is trusted (a key, a state file, a lock, a
// journal): flags as for open(2) (O_RDONLY or O_RDWR, O_CREAT and O_APPEND
// allowed), without following a link. A file this call creates is the
// running user's own with exactly `mode`. A link, a file that is not
// regular or one of another owner is refused (ELOOP, QSF1_ENOTREGULAR,
// QSF1_EOWNER). One of the running user's own with `forbidden` bits is
// taken over: any other process could hold a lock or a descriptor on it,
// so a fresh file with its content and the mode it is created with (or, for
// a plain open, its own less `forbidden`) is renamed over it while this
// call holds the old one's lock, and that fresh file is returned. When
// the old one's lock is held by a live process of the running user (a run
// in progress), the call fails with EWOULDBLOCK; a lock held only by other
// users' processes is no reason to wait. When no fresh file can be made
// there (a read-only folder) the call fails with that errno. The
// take-over is said (`tookOver`, else the reporter). The descriptor, or -1.
int QSF1_OpenTrusted(const char* path, int flags, mode_t forbidden = 022, mode_t mode = 0600,
                     QSF1_TakeOver* tookOver = nullptr);
