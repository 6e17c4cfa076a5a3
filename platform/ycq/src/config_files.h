// Helpers of the stored configuration files shared by Config.cpp and
// ConfigCommit.cpp (not part of the library's interface).
#pragma once

#include <string>

namespace YCQ {
namespace files {

// The folder of path ("." or "/" at the ends), and its last part.
std::string folderOf(const std::string& path);
std::string baseName(const std::string& path);
// Makes the renames into path's folder durable. False when it could not be
// synced.
bool syncFolderOf(const std::string& path);

}  // namespace files
}  // namespace YCQ
