// Cabinets for tests, made with gcab from a staging folder.
#pragma once

#include <string>
#include <vector>

// Runs "gcab -c [-z] <cabinet> <names...>" inside `stagingDir`, so that the
// cabinet stores the relative names. True when gcab exited with 0.
bool makeCabinet(const std::string& cabinet, const std::string& stagingDir,
                 const std::vector<std::string>& names, bool compress = false);

// Replaces the first occurrence of `from` in the file by `to` (same length).
bool replaceInFile(const std::string& path, const std::string& from, const std::string& to);

// Cuts the file to `size` bytes.
bool truncateTo(const std::string& path, long size);
