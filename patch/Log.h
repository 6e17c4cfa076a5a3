// The installer log: one file, home + "patchlogs/qormpatch.log", opened and
// closed for every line so that it is complete up to the last line and
// readable while the installer runs. With the setting PATCH_DEBUG (any
// value) header and lines go to standard output instead and no file or
// folder is made. There is no level filter. One thread; no locking.
#pragma once

#include <string>

// Sets up the log from PATCH_DEBUG and the home directory (Util::getHomeDir)
// and writes the header block. Call once, after the home directory is in the
// environment; a further call starts over with the settings of that moment.
void initLog();

// Source line of the log statement about to write.
void logSetLine(int line);

// One line of level ERROR, INFO or TRACE. `file` is the source file of the
// statement, `format` a printf format. Already formatted text (a catalogue
// message, a path) goes through "%s", never as the format.
void logError(const char* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
void logInfo(const char* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
void logTrace(const char* file, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The log file's path; empty before initLog and in debug mode.
std::string logPath();

// "Dec 16 2026" (the form of __DATE__) as "12/16/26"; the text unchanged
// when it is not of that form.
std::string formatBuildDate(const std::string& compilerDate);

// A log statement with its own file and line.
#define PATCH_LOG_ERROR(...) (logSetLine(__LINE__), logError(__FILE_NAME__, __VA_ARGS__))
#define PATCH_LOG_INFO(...) (logSetLine(__LINE__), logInfo(__FILE_NAME__, __VA_ARGS__))
#define PATCH_LOG_TRACE(...) (logSetLine(__LINE__), logTrace(__FILE_NAME__, __VA_ARGS__))
