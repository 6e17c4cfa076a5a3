/*
 * Keeps a Windows-style registry in the file system: under registryRoot each predefined key is a
 * folder, each subkey a nested folder, and each value a file whose first line is the type word and
 * whose remaining bytes are the data. Key and value names match ignoring case, an exact match
 * first. The A functions take gMutex around their folder work, and open keys are heap HKEY__
 * objects recorded in gHandles until RegCloseKey. The W functions convert their UTF-16 names to
 * UTF-8 and call the A functions.
 */
#include "win_registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include "qsf1.h"

// Only the path is kept: if the folder is deleted, later calls on the handle fail with
// ERROR_FILE_NOT_FOUND.
struct HKEY__ {
  std::string folder;
};

namespace win {

namespace {

// File of the unnamed value; a null and an empty name both map to it, and enumeration reports it
// as the empty name.
const char kDefaultValueFile[] = "(Default)";
const char kTemporaryPrefix[] = ".winreg-tmp-";

// Serializes the registry calls and guards gHandles and the failure counters.
std::mutex gMutex;
// Looked up before any dereference, so a closed handle or a foreign pointer gives
// ERROR_INVALID_HANDLE.
std::set<HKEY> gHandles;
// While above zero, each RegSetValueExA call counts it down and returns gFailSetCode without
// writing.
int gFailSets = 0;
LONG gFailSetCode = ERROR_SUCCESS;

const char* predefinedName(HKEY key) {
  // These names are the top folders under the root; predefined handles are never in gHandles.
  if (key == HKEY_CLASSES_ROOT) return "HKEY_CLASSES_ROOT";
  if (key == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
  if (key == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
  if (key == HKEY_USERS) return "HKEY_USERS";
  return nullptr;
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRegular(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool makeFolders(const std::string& path) {
  std::string built;
  std::stringstream in(path);
  std::string part;
  if (!path.empty() && path[0] == '/') built = "/";
  while (std::getline(in, part, '/')) {
    if (part.empty()) continue;
    built += part;
    // EEXIST is also returned when a file holds the name, so the final isDirectory check decides.
    if (mkdir(built.c_str(), 0777) != 0 && errno != EEXIST) return false;
    built += "/";
  }
  return isDirectory(path);
}

bool validName(const std::string& name) {
  // Rejects names that would leave the folder or that c_str() would cut at a NUL.
  return name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// The entry of `folder` named `name` without regard to case, of the kind
// wanted; empty when there is none. An exact match wins.
std::string findEntry(const std::string& folder, const std::string& name, bool wantDirectory) {
  std::string exact = folder + "/" + name;
  if (wantDirectory ? isDirectory(exact) : isRegular(exact)) return name;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return "";
  std::vector<std::string> matches;
  while (struct dirent* entry = readdir(dir)) {
    if (strcasecmp(entry->d_name, name.c_str()) != 0) continue;
    std::string path = folder + "/" + entry->d_name;
    if (wantDirectory ? isDirectory(path) : isRegular(path)) matches.push_back(entry->d_name);
  }
  closedir(dir);
  if (matches.empty()) return "";
  // Byte order makes the choice repeatable: of FOO and Foo, FOO wins because 'O' sorts before 'o'.
  std::sort(matches.begin(), matches.end());
  return matches.front();
}

// Makes a fresh root with the keys every Windows system has.
LONG ensureRoot(const std::string& root) {
  // Seed keys are made only for a root that does not exist yet; an existing root is used as it is.
  if (root.empty()) return ERROR_PATH_NOT_FOUND;
  if (isDirectory(root)) return ERROR_SUCCESS;
  const char* keys[] = {
      "HKEY_LOCAL_MACHINE/SYSTEM/CurrentControlSet/Control/Session Manager",
      "HKEY_LOCAL_MACHINE/SYSTEM/CurrentControlSet/Services",
      "HKEY_LOCAL_MACHINE/SOFTWARE/Classes",
  };
  for (const char* key : keys) {
    if (!makeFolders(root + "/" + key)) return ERROR_ACCESS_DENIED;
  }
  return ERROR_SUCCESS;
}

// The folder of an open key or a predefined one. Caller holds gMutex.
LONG baseFolder(HKEY key, std::string& folder) {
  // Predefined keys map to root/NAME, made on first use; open handles use the folder they resolved
  // to.
  if (const char* name = predefinedName(key)) {
    std::string root = registryRoot();
    LONG rc = ensureRoot(root);
    if (rc != ERROR_SUCCESS) return rc;
    folder = root + "/" + name;
    if (!isDirectory(folder) && !makeFolders(folder)) return ERROR_ACCESS_DENIED;
    return ERROR_SUCCESS;
  }
  if (!key || gHandles.count(key) == 0) return ERROR_INVALID_HANDLE;
  folder = key->folder;
  if (!isDirectory(folder)) return ERROR_FILE_NOT_FOUND;
  return ERROR_SUCCESS;
}

// Parts are separated by backslashes and empty parts are dropped, so A, two backslashes, B,
// backslash gives A and B; null gives no parts and thus the key itself.
std::vector<std::string> splitKeyPath(const char* subKey) {
  std::vector<std::string> parts;
  if (!subKey) return parts;
  std::string path = subKey;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The folder of key\subKey; with `create`, missing keys are made.
LONG resolve(HKEY key, const char* subKey, bool create, std::string& folder, bool* created) {
  // Each part is matched ignoring case and the folder's real spelling is kept; *created is true if
  // any part had to be made.
  LONG rc = baseFolder(key, folder);
  if (rc != ERROR_SUCCESS) return rc;
  if (created) *created = false;
  for (const std::string& part : splitKeyPath(subKey)) {
    if (!validName(part)) return ERROR_INVALID_PARAMETER;
    std::string found = findEntry(folder, part, true);
    if (found.empty()) {
      if (!create) return ERROR_FILE_NOT_FOUND;
      // A value file with that exact name blocks the new key folder.
      if (isRegular(folder + "/" + part) || mkdir((folder + "/" + part).c_str(), 0777) != 0) {
        return ERROR_ACCESS_DENIED;
      }
      found = part;
      if (created) *created = true;
    }
    folder += "/" + found;
  }
  return ERROR_SUCCESS;
}

std::string valueFileName(const char* name) {
  return !name || !*name ? kDefaultValueFile : name;
}

LONG newHandle(const std::string& folder, PHKEY result) {
  // Ownership passes to gHandles until RegCloseKey removes and deletes it.
  HKEY handle = new HKEY__{folder};
  gHandles.insert(handle);
  *result = handle;
  return ERROR_SUCCESS;
}

std::string toUtf8(const char16_t* text) {
  // A null text gives the empty string, which later functions read like a null subkey or value
  // name.
  return text ? utf16ToUtf8(text) : std::string();
}

}  // namespace

// An explicit root wins; otherwise the second variable names a home folder, stripped of
// surrounding quotes, and "registry" is added: a quoted /opt/x gives /opt/x/registry. Empty means
// no root.
std::string registryRoot() {
  const char* root = getenv("WIN_REGISTRY_ROOT");
  if (root && *root) return root;
  const char* home = getenv("BRENWICK_HOME");
  if (!home || !*home) return "";
  std::string h = home;
  if (h.size() >= 2 && h.front() == '"' && h.back() == '"') h = h.substr(1, h.size() - 2);
  if (h.empty()) return "";
  if (h.back() != '/') h += '/';
  return h + "registry";
}

std::string registryTypeWord(DWORD type) {
  switch (type) {
    case REG_SZ: return "REG_SZ";
    case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
    case REG_MULTI_SZ: return "REG_MULTI_SZ";
    case REG_DWORD: return "REG_DWORD";
    case REG_BINARY: return "REG_BINARY";
    default: return "";
  }
}

// The inverse of registryTypeWord; unknown words, the empty one included, are rejected.
bool registryTypeFromWord(const std::string& word, DWORD& type) {
  for (DWORD t : {REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_BINARY}) {
    if (registryTypeWord(t) == word) {
      type = t;
      return true;
    }
  }
  return false;
}

std::string utf16ToUtf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // A valid surrogate pair joins into one code point: D83D DE00 gives 0x1F600, written as F0
      // 9F 98 80. A lone surrogate becomes U+FFFD.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::u16string utf8ToUtf16(const std::string& text) {
  std::u16string out;
  size_t i = 0;
  while (i < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    uint32_t c;
    size_t extra;
    if (b < 0x80) {
      c = b;
      extra = 0;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F;
      extra = 1;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F;
      extra = 2;
    } else if ((b & 0xF8) == 0xF0) {
      c = b & 0x07;
      extra = 3;
    } else {
      // A byte that cannot start a sequence gives U+FFFD and only one byte is skipped, so the
      // following bytes are examined afresh.
      out += u'\uFFFD';
      ++i;
      continue;
    }
    bool ok = true;
    for (size_t k = 1; k <= extra; ++k) {
      if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      // Each continuation byte adds six bits: C3 A9 gives 0x03 then 0xE9.
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    if (!ok) {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    i += extra + 1;
    if (c >= 0x10000) {
      c -= 0x10000;
      // Code points from 0x10000 are split into a pair: 0x1F600 gives D83D DE00.
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

namespace testing {
// Arms the failure counters used by RegSetValueExA; count 0 disarms them.
void failRegistrySets(int count, LONG code) {
  std::lock_guard<std::mutex> guard(gMutex);
  gFailSets = count;
  gFailSetCode = code;
}
}  // namespace testing

}  // namespace win

using namespace win;

// Reserved, class, options, access and security are ignored; *disposition tells whether any part
// of the path had to be made.
LONG RegCreateKeyExA(HKEY key, const char* subKey, DWORD, char*, DWORD, REGSAM, void*,
                     PHKEY result, DWORD* disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> guard(gMutex);
  std::string folder;
  bool created = false;
  LONG rc = resolve(key, subKey, true, folder, &created);
  if (rc != ERROR_SUCCESS) return rc;
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return newHandle(folder, result);
}

// Each call makes a new handle, even for a folder already open, and each must be closed on its
// own.
LONG RegOpenKeyExA(HKEY key, const char* subKey, DWORD, REGSAM, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> guard(gMutex);
  std::string folder;
  LONG rc = resolve(key, subKey, false, folder, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  return newHandle(folder, result);
}

LONG RegQueryValueExA(HKEY key, const char* name, DWORD*, DWORD* type, uint8_t* data,
                      DWORD* size) {
  // Data without a size is rejected; with a null data the call only reports the type and the size
  // needed.
  if (data && !size) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> guard(gMutex);
  std::string folder;
  LONG rc = baseFolder(key, folder);
  if (rc != ERROR_SUCCESS) return rc;
  std::string wanted = valueFileName(name);
  if (!validName(wanted)) return ERROR_INVALID_PARAMETER;
  std::string file = findEntry(folder, wanted, false);
  if (file.empty()) return ERROR_FILE_NOT_FOUND;
  std::ifstream in(folder + "/" + file, std::ios::binary);
  std::string word;
  // The first line must be a known type word; everything after it is the raw data.
  if (!in || !std::getline(in, word)) return ERROR_INVALID_DATA;
  DWORD storedType;
  if (!registryTypeFromWord(word, storedType)) return ERROR_INVALID_DATA;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (type) *type = storedType;
  DWORD needed = static_cast<DWORD>(bytes.size());
  if (!size) return ERROR_SUCCESS;
  if (!data) {
    *size = needed;
    return ERROR_SUCCESS;
  }
  // A buffer too small gets the needed size and ERROR_MORE_DATA, with nothing copied.
  if (*size < needed) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  memcpy(data, bytes.data(), bytes.size());
  *size = needed;
  return ERROR_SUCCESS;
}

LONG RegSetValueExA(HKEY key, const char* name, DWORD, DWORD type, const uint8_t* data,
                    DWORD size) {
  std::string word = registryTypeWord(type);
  // A zero size with null data is allowed and stores a value with no data.
  if (word.empty() || (size > 0 && !data)) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> guard(gMutex);
  // Counted before any other check, so an armed failure hits even calls that would fail for other
  // reasons.
  if (gFailSets > 0) {
    --gFailSets;
    return gFailSetCode;
  }
  std::string folder;
  LONG rc = baseFolder(key, folder);
  if (rc != ERROR_SUCCESS) return rc;
  std::string wanted = valueFileName(name);
  if (!validName(wanted)) return ERROR_INVALID_PARAMETER;
  // A subkey folder with the value's name makes the write fail, since both share the folder's
  // namespace.
  if (!findEntry(folder, wanted, true).empty()) return ERROR_ACCESS_DENIED;
  std::string file = findEntry(folder, wanted, false);
  if (file.empty()) file = wanted;
  // Made exclusively under an unpredictable name beside the value's file,
  // synced, then renamed over it; listings skip the prefix.
  std::string contents = word + '\n';
  if (size > 0) contents.append(reinterpret_cast<const char*>(data), size);
  std::string temporary;
  if (!QSF1_WriteTemporaryBeside(folder + "/" + kTemporaryPrefix, contents, temporary, 0644))
    return ERROR_GEN_FAILURE;
  // rename replaces the old file in one step; when it fails the temporary file is removed.
  if (rename(temporary.c_str(), (folder + "/" + file).c_str()) != 0) {
    int saved = errno;
    unlink(temporary.c_str());
    return static_cast<LONG>(errorFromErrno(saved));
  }
  return ERROR_SUCCESS;
}

LONG RegDeleteValueA(HKEY key, const char* name) {
  std::lock_guard<std::mutex> guard(gMutex);
  std::string folder;
  LONG rc = baseFolder(key, folder);
  if (rc != ERROR_SUCCESS) return rc;
  std::string wanted = valueFileName(name);
  if (!validName(wanted)) return ERROR_INVALID_PARAMETER;
  std::string file = findEntry(folder, wanted, false);
  if (file.empty()) return ERROR_FILE_NOT_FOUND;
  if (unlink((folder + "/" + file).c_str()) != 0) return static_cast<LONG>(errorFromErrno(errno));
  return ERROR_SUCCESS;
}

namespace {

// Every subdirectory counts, sorted by byte so that an index stays stable while the key is
// unchanged.
LONG subkeyNames(HKEY key, std::vector<std::string>& names) {
  std::string folder;
  LONG rc = baseFolder(key, folder);
  if (rc != ERROR_SUCCESS) return rc;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return static_cast<LONG>(errorFromErrno(errno));
  while (struct dirent* entry = readdir(dir)) {
    std::string n = entry->d_name;
    if (n == "." || n == "..") continue;
    if (isDirectory(folder + "/" + n)) names.push_back(n);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return ERROR_SUCCESS;
}

}  // namespace

// Needs room for the name plus NUL, but *nameLength comes back without it; class and last-write
// time are always empty.
LONG RegEnumKeyExA(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD*, char* keyClass,
                   DWORD* classLength, FILETIME* lastWrite) {
  if (!name || !nameLength) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> guard(gMutex);
  std::vector<std::string> names;
  LONG rc = subkeyNames(key, names);
  if (rc != ERROR_SUCCESS) return rc;
  if (index >= names.size()) return ERROR_NO_MORE_ITEMS;
  const std::string& found = names[index];
  if (*nameLength < found.size() + 1) return ERROR_MORE_DATA;
  memcpy(name, found.c_str(), found.size() + 1);
  *nameLength = static_cast<DWORD>(found.size());
  if (keyClass && classLength && *classLength > 0) keyClass[0] = '\0';
  if (classLength) *classLength = 0;
  if (lastWrite) *lastWrite = FILETIME{0, 0};
  return ERROR_SUCCESS;
}

LONG RegEnumValueA(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD*, DWORD* type,
                   uint8_t* data, DWORD* dataLength) {
  if (!name || !nameLength) return ERROR_INVALID_PARAMETER;
  std::string valueName;
  {
    std::lock_guard<std::mutex> guard(gMutex);
    std::string folder;
    LONG rc = baseFolder(key, folder);
    if (rc != ERROR_SUCCESS) return rc;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return static_cast<LONG>(errorFromErrno(errno));
    std::vector<std::string> names;
    while (struct dirent* entry = readdir(dir)) {
      std::string n = entry->d_name;
      if (n.compare(0, strlen(kTemporaryPrefix), kTemporaryPrefix) == 0) continue;
      // The default value file is listed under the empty name, which RegQueryValueExA maps back to
      // it.
      if (isRegular(folder + "/" + n)) names.push_back(n == kDefaultValueFile ? "" : n);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    if (index >= names.size()) return ERROR_NO_MORE_ITEMS;
    valueName = names[index];
  }
  // Checked before the query, so on ERROR_MORE_DATA *dataLength is left as given.
  if (*nameLength < valueName.size() + 1) return ERROR_MORE_DATA;
  LONG rc = RegQueryValueExA(key, valueName.c_str(), nullptr, type, data, dataLength);
  if (rc != ERROR_SUCCESS) return rc;
  memcpy(name, valueName.c_str(), valueName.size() + 1);
  *nameLength = static_cast<DWORD>(valueName.size());
  return ERROR_SUCCESS;
}

LONG RegDeleteKeyA(HKEY key, const char* subKey) {
  std::lock_guard<std::mutex> guard(gMutex);
  // An empty path is refused, so a key can never delete itself or a predefined root.
  if (splitKeyPath(subKey).empty()) return ERROR_INVALID_PARAMETER;
  std::string folder;
  LONG rc = resolve(key, subKey, false, folder, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return static_cast<LONG>(errorFromErrno(errno));
  std::vector<std::string> files;
  bool hasSubkeys = false;
  while (struct dirent* entry = readdir(dir)) {
    std::string n = entry->d_name;
    if (n == "." || n == "..") continue;
    if (isDirectory(folder + "/" + n)) {
      hasSubkeys = true;
    } else {
      files.push_back(n);
    }
  }
  closedir(dir);
  // Only a key without subkeys is deleted; a value that fails to unlink makes rmdir fail.
  if (hasSubkeys) return ERROR_ACCESS_DENIED;
  for (const auto& f : files) unlink((folder + "/" + f).c_str());
  if (rmdir(folder.c_str()) != 0) return static_cast<LONG>(errorFromErrno(errno));
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
  // Predefined keys are never freed, so closing one always succeeds.
  if (predefinedName(key)) return ERROR_SUCCESS;
  std::lock_guard<std::mutex> guard(gMutex);
  if (!key || gHandles.erase(key) == 0) return ERROR_INVALID_HANDLE;
  delete key;
  return ERROR_SUCCESS;
}

LONG RegCreateKeyExW(HKEY key, const char16_t* subKey, DWORD reserved, char16_t*, DWORD options,
                     REGSAM access, void* security, PHKEY result, DWORD* disposition) {
  // The temporary string lives to the end of the full expression, so the pointer stays valid
  // during the call.
  return RegCreateKeyExA(key, toUtf8(subKey).c_str(), reserved, nullptr, options, access, security,
                         result, disposition);
}

LONG RegOpenKeyExW(HKEY key, const char16_t* subKey, DWORD options, REGSAM access, PHKEY result) {
  return RegOpenKeyExA(key, toUtf8(subKey).c_str(), options, access, result);
}

LONG RegQueryValueExW(HKEY key, const char16_t* name, DWORD* reserved, DWORD* type, uint8_t* data,
                      DWORD* size) {
  return RegQueryValueExA(key, name ? toUtf8(name).c_str() : nullptr, reserved, type, data, size);
}

LONG RegSetValueExW(HKEY key, const char16_t* name, DWORD reserved, DWORD type,
                    const uint8_t* data, DWORD size) {
  return RegSetValueExA(key, name ? toUtf8(name).c_str() : nullptr, reserved, type, data, size);
}

LONG RegDeleteValueW(HKEY key, const char16_t* name) {
  return RegDeleteValueA(key, name ? toUtf8(name).c_str() : nullptr);
}

LONG RegEnumKeyExW(HKEY key, DWORD index, char16_t* name, DWORD* nameLength, DWORD* reserved,
                   char16_t* keyClass, DWORD* classLength, FILETIME* lastWrite) {
  if (!name || !nameLength) return ERROR_INVALID_PARAMETER;
  // A name that does not fit this buffer returns ERROR_MORE_DATA from the A call.
  char narrow[4 * 1024];
  DWORD narrowLength = sizeof narrow;
  LONG rc = RegEnumKeyExA(key, index, narrow, &narrowLength, reserved, nullptr, nullptr, lastWrite);
  if (rc != ERROR_SUCCESS) return rc;
  std::u16string wide = utf8ToUtf16(std::string(narrow, narrowLength));
  // *nameLength counts UTF-16 units plus one for the NUL: é is two UTF-8 bytes but one unit.
  if (*nameLength < wide.size() + 1) return ERROR_MORE_DATA;
  std::copy(wide.begin(), wide.end(), name);
  name[wide.size()] = u'\0';
  *nameLength = static_cast<DWORD>(wide.size());
  if (keyClass && classLength && *classLength > 0) keyClass[0] = u'\0';
  if (classLength) *classLength = 0;
  return ERROR_SUCCESS;
}

LONG RegDeleteKeyW(HKEY key, const char16_t* subKey) {
  return RegDeleteKeyA(key, toUtf8(subKey).c_str());
}
