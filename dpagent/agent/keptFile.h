// The agent's own kept files (work files, the table list file): files whose
// content decides what the agent serves, so only the running user may have
// written them. An earlier version created them with the umask's mode,
// possibly open to every user; such a file of the agent's own user is taken
// over (its mode set on the open descriptor, traced once), while a file of
// another owner, a link or anything but a regular file stays refused.
#pragma once

#include <sys/types.h>

// Opens `path` as QSF1_OpenTrusted does (flags O_RDONLY or O_RDWR, O_CREAT
// allowed; `mode` for a file it creates). A file of the running user that
// has any of the `forbidden` bits loses them; `what` names the file in the
// trace ("work file"). The descriptor, or -1 with errno as QSF1_OpenTrusted
// sets it.
int openKeptFile(const char* path, int flags, mode_t forbidden, mode_t mode, const char* what);

// The same take-over for a kept file already open on `fd`: true when the
// file is the running user's regular file and no longer has any of the
// `forbidden` bits.
bool tightenKeptFile(int fd, const char* path, mode_t forbidden, const char* what);

// What a refusal of openKeptFile means for the user, with what makes the
// file trusted again: a text for the trace (never null).
const char* keptFileRemedy(int err);
