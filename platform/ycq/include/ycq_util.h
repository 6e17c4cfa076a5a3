// Where the configuration library keeps its files.
#pragma once

#include "ycq_string.h"

namespace YCQ {

class Util {
 public:
  // The home folder from the setting BRENWICK_HOME (one pair of surrounding
  // double quotes removed), ending in "/". False, and dir emptied, when the
  // setting is unset or empty. The setting is read at every call.
  static bool getBrenwickHomeDir(String& dir);
  // The folder of the instance configuration files: the home folder
  // followed by "agtqorm6/". False, and dir emptied, without a home folder.
  static bool getBrenwickConfigDir(String& dir);
};

}  // namespace YCQ
