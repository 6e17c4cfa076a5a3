// File and directory routines of the analyzer.
#pragma once

#include <atomic>
#include <cstdint>

// One entry of a directory listing. The owner frees the list node by node.
struct FILE_LIST_NODE {
  char path[264];         // directory + "/" + entry name, at most 260 characters
  FILE_LIST_NODE* next;
};

// Entries of `directory` whose names match the wildcard `pattern` ("*", "?"),
// files and directories alike ("." and ".." excepted), as nodes of
// directory + "/" + name. Entries are enumerated in byte order of their names
// and each is put at the head, so the list runs in reverse order. Null when
// nothing matches, the directory cannot be read, or directory + pattern is
// too long; names that would make a path longer than 260 are skipped.
FILE_LIST_NODE* listDirectory(const char* directory, const char* pattern);

// Frees every node of a listing.
void freeFileListNodes(FILE_LIST_NODE* list);

// Creates one directory level; the result is ignored.
void makeDirectory(const char* path);

// Creates `path` with every missing level, outermost first. 0 on success (an
// existing directory included), 1 on failure (empty or too long path, or a
// level that could not be made).
int makeDirectories(const char* path);

// Sets the length of an existing file. 0 done, 1 no path, 2 open failed,
// 3 seek failed, 4 setting the end failed, 5 close failed.
int truncateFile(const char* path, int32_t length);

// 64-bit size of a file; false when it cannot be stat'ed.
bool getFileSize64(const char* path, int64_t* size);

// Sleeps `milliseconds`: the remainder modulo 200 first, then slices of
// 200 ms, checking `stop` before each slice and returning once it is set.
void sleepWhileRunning(long milliseconds, const std::atomic<bool>& stop);
