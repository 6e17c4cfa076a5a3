// A scratch file per process for harnesses whose parser reads a path: each
// input is written there before the parse. The folder goes when the
// process ends.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

class FuzzScratch {
 public:
  FuzzScratch() {
    char pattern[] = "/tmp/fuzzscratchXXXXXX";
    if (mkdtemp(pattern) != nullptr) _dir = pattern;
  }
  ~FuzzScratch() {
    for (const std::string& f : _files) unlink(f.c_str());
    if (!_dir.empty()) rmdir(_dir.c_str());
  }
  FuzzScratch(const FuzzScratch&) = delete;
  FuzzScratch& operator=(const FuzzScratch&) = delete;

  const std::string& dir() const { return _dir; }
  // Writes the bytes to the file `name` of the folder; its path, or "" when
  // it could not be written.
  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = _dir + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) return "";
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (fclose(f) != 0 || !ok) return "";
    bool known = false;
    for (const std::string& p : _files) known |= p == path;
    if (!known) _files.push_back(path);
    return path;
  }
  // Removes the files written so far.
  void clear() {
    for (const std::string& f : _files) unlink(f.c_str());
    _files.clear();
  }

 private:
  std::string _dir;
  std::vector<std::string> _files;
};
