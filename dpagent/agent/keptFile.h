// The agent's own kept files (work files, object-definition files, the
// table list file): files whose content decides what the agent serves, so
// only the running user may have written them. An earlier version created
// them with the umask's mode, possibly open to every user; such a file of
// the agent's own user is taken over through the safe-file routine (its
// mode set on the open descriptor, traced once), while a file of another
// owner, a link or anything but a regular file stays refused.
#pragma once

#include <sys/types.h>

struct QSF1_TakeOver;

// Opens `path` to read as QSF1_OpenTrusted does. A file of the running
// user that has any of the `forbidden` bits loses them first; `what` names
// the file in the trace ("work file"). The descriptor, or -1 with errno as
// QSF1_OpenTrusted sets it.
int openKeptFile(const char* path, mode_t forbidden, const char* what);

// Traces a take-over the routine made of the kept file `path`, once.
void traceKeptFileTakeOver(const char* path, const QSF1_TakeOver& tookOver, const char* what);

// What a refusal of openKeptFile means for the user, with what makes the
// file trusted again: a text for the trace (never null).
const char* keptFileRemedy(int err);
