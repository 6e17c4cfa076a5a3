#include "ycq_util.h"

#include <cstdlib>
#include <string>

namespace YCQ {

bool Util::getBrenwickHomeDir(String& dir) {
  dir = String();
  const char* env = getenv("BRENWICK_HOME");
  if (!env) return false;
  std::string home(env);
  if (home.size() >= 2 && home.front() == '"' && home.back() == '"')
    home = home.substr(1, home.size() - 2);
  if (home.empty()) return false;
  if (home.back() != '/') home.push_back('/');
  dir = String(home);
  return true;
}

bool Util::getBrenwickConfigDir(String& dir) {
  if (!getBrenwickHomeDir(dir)) return false;
  dir.append("agtqorm6/");
  return true;
}

}  // namespace YCQ
