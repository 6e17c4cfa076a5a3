// The agent's take-action command callback: splits a command into action
// name and parameters, finds owner, subnode and action node, applies the
// once-per-value rule of atomic situations and then posts a framework
// message, runs a local command or hands the action to the providers
// through the hub.
//
// Threads: the framework's command thread. The last action time is a pacing
// hint only and is read and written without a lock.
#pragma once

#include <string>

class QyogxAutomationCapsule;

// Handles one command completely: SetResults, SetMessage and the request's
// FinishedAutomationCommand are called before it returns. 0 success, 1 (or
// the hub client library's result) on failure.
int QF_Action(QyogxAutomationCapsule* capsule);

// The part of a command or parameter text that may be traced: everything
// before the first " LOGONID=", or up to and including the "=" of the first
// "PASSWORD=", whichever comes first (markers in any letter case); the
// whole text when neither occurs.
std::string QF_ShownText(const char* text);

// Splits `command` into the action name and its parameters. The quoted form
// ('name with blanks' parms) gives the name enclosed in double quotes.
// 0 and name/parms set (*hasParms false when there are none), or 1 and
// *statusMessage set.
int QF_SplitCommand(const std::string& command, std::string* name, std::string* parms,
                    bool* hasParms, std::string* statusMessage);
