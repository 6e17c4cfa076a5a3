// Whole-file replacement shared by the configuration writers.
#pragma once

#include <string>

namespace YCQ {

// The contents in a new temporary beside path: made exclusively under an
// unpredictable name (so a link planted in the folder is never followed),
// mode 0644, written whole and synced. True and its name, else nothing is
// left. The caller renames it over path.
bool writeTemporaryBeside(const std::string& path, const std::string& contents, std::string& temporary);

}  // namespace YCQ
