// Console control handlers of a program run in a console. Handlers form a
// list; an event is offered to the newest first, and the first that returns
// TRUE has handled it. Linux signals reach the list only through
// WIN_DispatchConsoleCtrlEvent, which the program's start-up calls (for a
// console run SIGHUP arrives as CTRL_LOGOFF_EVENT).
#pragma once

#include "win_base.h"

enum : DWORD {
  CTRL_C_EVENT = 0,
  CTRL_BREAK_EVENT = 1,
  CTRL_CLOSE_EVENT = 2,
  CTRL_LOGOFF_EVENT = 5,
  CTRL_SHUTDOWN_EVENT = 6,
};

typedef BOOL (*PHANDLER_ROUTINE)(DWORD ctrlType);

// add TRUE puts the handler at the head of the list (a handler added twice
// is offered twice); add FALSE removes its newest entry. FALSE with
// ERROR_INVALID_PARAMETER for a null handler or one that is not listed.
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add);

// Offers the event to the handlers, newest first, until one returns TRUE;
// returns TRUE when one did. Handlers run on the calling thread with no
// lock held, so a handler may add or remove handlers.
BOOL WIN_DispatchConsoleCtrlEvent(DWORD ctrlType);
