// Directory listing of the general library.
//
// A listing is opened by the name of an environment setting whose value is
// the folder, or by a folder. Entry names come in byte order of the names
// (so that runs are repeatable); "." and ".." are left out.
#pragma once

#include <cstddef>

struct YSQ_DirRecord;
typedef YSQ_DirRecord* YSQ_Dir;

enum {
  YSQ_DIR_BY_NAME = 82,    // the name is a setting when one is set, else a folder
  YSQ_DIR_NAME_SIZE = 257,  // an entry name with its terminator
  YSQ_DIR_END = -1,         // ysqqprdd: no entry left
};

// Opens a listing in *dir. With YSQ_DIR_BY_NAME the name is resolved this
// way: a setting of that name that is set gives the folder; otherwise the
// name is the folder, except that a name that can only be a setting's
// (letters, digits and "_", naming no folder) lists the current folder ".".
// Returns 0, or the system error (errno) when the folder cannot be read.
int ysqqpopd(const char* name, int mode, YSQ_Dir* dir);

// Copies the next entry name (at most 256 characters and a terminator) into
// `name`; 0, or YSQ_DIR_END after the last.
int ysqqprdd(YSQ_Dir dir, char name[YSQ_DIR_NAME_SIZE]);

// The folder of the entry last read (the listing's folder) into `folder`;
// 0, or ERANGE when it does not fit.
int ysqqpqdr(YSQ_Dir dir, char* folder, size_t size);

// Closes the listing; 0.
int ysqqpcld(YSQ_Dir dir);
