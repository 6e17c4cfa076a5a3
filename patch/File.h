// The installer's view of one path: what it is, its children, and the
// operations that put a patch's files into place. Paths use "/"; an existing
// folder's path ends with "/" after a refresh. Failures are reported by
// results and trace lines only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class File {
 public:
  // Stores the path and reads its status.
  explicit File(const std::string& path);
  // The parent's path followed by `name`.
  File(const File& parent, const std::string& name);
  // Copies every field and, when the lists exist, every child.
  File(const File& other);
  File& operator=(const File& other);
  virtual ~File();

  bool exists() const { return _exists; }
  bool isFile() const { return _isFile; }
  bool isDirectory() const { return _isDirectory; }
  // Seconds since 1970; 0 when the status was not read.
  int32_t lastModified() const { return _lastModified; }
  // Bytes; 0 when the status was not read.
  int32_t length() const { return _size; }
  const std::string& getPath() const { return _path; }

  // The path begins with "/".
  bool isAbsolute() const;
  // The path when absolute; else the working folder, "/" and the path.
  std::string getAbsolutePath() const;
  // A folder's parent ends with "/" ("/dir/" has "/"); a file's parent is
  // its path up to the last "/", empty when it has none.
  std::string getParent() const;
  std::string getName() const;

  // The regular files and the folders of this folder, sorted by name, read
  // on first use (empty for anything that is not an existing folder).
  const std::vector<File>& getFiles();
  const std::vector<File>& getDirectories();

  // Deletes this regular file; true on success.
  bool remove();
  // Moves this file to `target`. With `overwrite` an existing target is
  // replaced by one rename (never deleted first); a target in use is renamed
  // away (last character "x", then "xx", ..., at most 10 names) and queued
  // for deletion at reboot before the move.
  // False, with nothing moved, when this is not an existing regular file.
  bool moveFile(const std::string& target, bool overwrite);
  bool copyFile(const std::string& target, bool failIfExists);
  // Creates the folder and its missing parents; returns the exists flag.
  bool mkdir();
  // Deletes the folder with everything in it; a file that cannot be deleted
  // keeps itself and every folder above it. True on success. Links are
  // never followed: a link in the tree is deleted itself, and a link to a
  // folder given as this path is deleted with its target left untouched.
  bool rmdir();

  // Adds the pair ("\??\" + path, quoted when it has a blank; empty target)
  // to the PendingFileRenameOperations value of the Session Manager key.
  // Nothing acts on the value here.
  static void queueFileDelete(const std::string& path);

 private:
  void refresh();
  void loadDir();
  bool removeTree();

  std::string _path;
  bool _exists = false;
  bool _isFile = false;
  bool _isDirectory = false;
  int32_t _lastModified = 0;
  int32_t _size = 0;
  // Null until first asked for; created together.
  std::unique_ptr<std::vector<File>> _files;
  std::unique_ptr<std::vector<File>> _directories;
};
