// winreg: looks at and changes the registry stand-in (WIN_REGISTRY_ROOT).
//
//   winreg mkkey KEY
//   winreg set KEY NAME TYPE [VALUE...]
//   winreg get KEY NAME
//   winreg delete KEY [NAME]      a value, or the key with everything below it
//   winreg dump [KEY]             the tree, keys in byte order, then values
//
// KEY is a path such as HKLM\SOFTWARE\Brenwick (HKLM, HKCU, HKCR, HKU or the
// long names). NAME "" is the default value. Values are written and shown
// as: REG_SZ and REG_EXPAND_SZ one text (stored with its terminating zero);
// REG_MULTI_SZ one text per VALUE (each with its zero, then the closing
// zero); REG_DWORD a number (0x for hex); REG_BINARY hex digits. Shown texts
// are quoted with C escapes and show every byte, zeros as \0.
// Exit codes: 0 done, 1 usage, 2 the call failed (message on stderr).
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "win_registry.h"

namespace {

// Pairs a root's short and long names with its predefined handle; splitKey matches either name
// without regard to case.
struct RootKey {
  const char* shortName;
  const char* longName;
  HKEY key;
};

// Dump without a key prints the roots in this order.
const RootKey kRoots[] = {
    {"HKCR", "HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
    {"HKCU", "HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {"HKLM", "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {"HKU", "HKEY_USERS", HKEY_USERS},
};

int usage() {
  fputs("usage: winreg mkkey KEY | set KEY NAME TYPE [VALUE...] | get KEY NAME |\n"
        "              delete KEY [NAME] | dump [KEY]\n",
        stderr);
  return 1;
}

// Prints the operation, the key, the numeric code and its text, and returns exit code 2.
int failed(const char* what, const std::string& key, LONG rc) {
  fprintf(stderr, "winreg: %s %s failed: %d %s\n", what, key.c_str(), static_cast<int>(rc),
          win::errorText(static_cast<DWORD>(rc)));
  return 2;
}

// The root key and the path below it; false for an unknown root.
bool splitKey(const std::string& path, HKEY& root, std::string& rootName, std::string& below) {
  // With no backslash, the whole path is the root and below is empty: "hklm" gives
  // HKEY_LOCAL_MACHINE and "", while "HKLM\SOFTWARE\X" gives below "SOFTWARE\X".
  size_t slash = path.find('\\');
  std::string first = path.substr(0, slash);
  below = slash == std::string::npos ? "" : path.substr(slash + 1);
  for (const auto& r : kRoots) {
    if (strcasecmp(first.c_str(), r.shortName) == 0 || strcasecmp(first.c_str(), r.longName) == 0) {
      root = r.key;
      // rootName is always the long name, so dump headers look the same whichever form was typed.
      rootName = r.longName;
      return true;
    }
  }
  return false;
}

// Each byte is taken as unsigned, so bytes of 0x80 and above are copied unchanged. Other control
// bytes become \xNN: 0x01 becomes \x01.
std::string quoted(const std::string& bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    switch (c) {
      case '\0': out += "\\0"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char hex[8];
          snprintf(hex, sizeof hex, "\\x%02x", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Two lowercase digits per byte: bytes 0x0a 0xff give "0aff", and no bytes give "".
std::string hex(const std::string& bytes) {
  std::string out;
  char two[3];
  for (unsigned char c : bytes) {
    snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

std::string shown(DWORD type, const std::string& bytes) {
  std::string word = win::registryTypeWord(type);
  // The four bytes are read little-endian: 01 02 00 00 gives 0x00000201. The top byte is widened
  // to uint32_t before the 24-bit shift, because a uint8_t would promote to int. A REG_DWORD of
  // any other size falls through to hex.
  if (type == REG_DWORD && bytes.size() == 4) {
    uint32_t v = static_cast<uint8_t>(bytes[0]) | static_cast<uint8_t>(bytes[1]) << 8 |
                 static_cast<uint8_t>(bytes[2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(bytes[3])) << 24;
    char text[16];
    snprintf(text, sizeof text, "0x%08x", v);
    return word + " " + text;
  }
  // All three text types are quoted, so the inner zeros of REG_MULTI_SZ show as \0.
  if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) return word + " " + quoted(bytes);
  return word + " " + hex(bytes);
}

bool parseHex(const std::string& text, std::string& bytes) {
  // An odd count of digits cannot make whole bytes, so it is refused.
  if (text.size() % 2 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    char* end = nullptr;
    std::string pair = text.substr(i, 2);
    long v = strtol(pair.c_str(), &end, 16);
    // end must reach the end of the two-character pair, so a pair such as "0g" fails.
    if (*end != '\0') return false;
    bytes += static_cast<char>(v);
  }
  return true;
}

// Returns false for a wrong count of values or an unsupported type, and main then prints the usage
// text.
bool encode(DWORD type, const std::vector<std::string>& values, std::string& bytes) {
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      if (values.size() != 1) return false;
      // One terminating zero is stored: "abc" becomes 4 bytes.
      bytes = values[0] + '\0';
      return true;
    case REG_MULTI_SZ:
      // Takes any count of values: "a" and "b" give a\0b\0\0, and no values give a single \0.
      for (const auto& v : values) bytes += v + '\0';
      bytes += '\0';
      return true;
    case REG_DWORD: {
      if (values.size() != 1) return false;
      char* end = nullptr;
      // Base 0 accepts 0x hex, octal after a leading 0, and decimal. Empty text is checked on its
      // own because strtoul leaves end at a '\0' and returns 0. The upper bound catches values
      // that fit a 64-bit unsigned long but not 32 bits.
      unsigned long v = strtoul(values[0].c_str(), &end, 0);
      if (values[0].empty() || *end != '\0' || v > 0xFFFFFFFFul) return false;
      // The number is stored little-endian, the lowest byte first.
      for (int i = 0; i < 4; ++i) bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
      return true;
    }
    case REG_BINARY:
      if (values.size() > 1) return false;
      // REG_BINARY with no value stores empty data.
      return values.empty() || parseHex(values[0], bytes);
    default:
      return false;
  }
}

LONG dumpKey(HKEY key, const std::string& path) {
  printf("[%s]\n", path.c_str());
  for (DWORD i = 0;; ++i) {
    char name[1024];
    DWORD nameLength = sizeof name, type = 0, size = 0;
    // Null data asks only for the type and size. nameLength comes back without the terminator.
    LONG rc = RegEnumValueA(key, i, name, &nameLength, nullptr, &type, nullptr, &size);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) return rc;
    // One byte more than the reported size, so the buffer is never empty, even for a zero-length
    // value.
    std::vector<uint8_t> data(size + 1);
    // size is both in and out: it comes back as the count of bytes actually stored.
    rc = RegQueryValueExA(key, name, nullptr, &type, data.data(), &size);
    if (rc != ERROR_SUCCESS) return rc;
    std::string n(name, nameLength);
    // The empty name is the default value and is shown as @.
    printf("  %s = %s\n", n.empty() ? "@" : quoted(n).c_str(),
           shown(type, std::string(reinterpret_cast<char*>(data.data()), size)).c_str());
  }
  // Subkeys come after the values and are dumped recursively, each path extended with a backslash.
  // Each subkey is closed before its result is checked, so a failure does not skip the close.
  for (DWORD i = 0;; ++i) {
    char name[1024];
    DWORD length = sizeof name;
    LONG rc = RegEnumKeyExA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) return rc;
    HKEY sub = nullptr;
    rc = RegOpenKeyExA(key, name, 0, KEY_READ, &sub);
    if (rc != ERROR_SUCCESS) return rc;
    rc = dumpKey(sub, path + "\\" + name);
    RegCloseKey(sub);
    if (rc != ERROR_SUCCESS) return rc;
  }
  return ERROR_SUCCESS;
}

LONG deleteTree(HKEY root, const std::string& path) {
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExA(root, path.c_str(), 0, KEY_ALL_ACCESS, &key);
  if (rc != ERROR_SUCCESS) return rc;
  for (;;) {
    char name[1024];
    DWORD length = sizeof name;
    // Index 0 is read each time, because deleting a subkey moves the remaining ones down. The loop
    // ends on any result other than success, normally ERROR_NO_MORE_ITEMS.
    rc = RegEnumKeyExA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) break;
    rc = deleteTree(key, name);
    if (rc != ERROR_SUCCESS) {
      RegCloseKey(key);
      return rc;
    }
  }
  RegCloseKey(key);
  // The children are gone by now, so the key is empty when it is deleted.
  return RegDeleteKeyA(root, path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string op = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  // Dump without a key is handled before the key check, since it goes over every root.
  if (op == "dump" && args.empty()) {
    for (const auto& r : kRoots) {
      HKEY key = nullptr;
      if (RegOpenKeyExA(r.key, "", 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
      // Predefined roots that hold nothing are left out.
      char name[8];
      DWORD length = sizeof name;
      DWORD valueType = 0;
      bool empty = RegEnumKeyExA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr) ==
                       ERROR_NO_MORE_ITEMS &&
                   RegEnumValueA(key, 0, name, &length, nullptr, &valueType, nullptr, nullptr) ==
                       ERROR_NO_MORE_ITEMS;
      LONG rc = empty ? static_cast<LONG>(ERROR_SUCCESS) : dumpKey(key, r.longName);
      RegCloseKey(key);
      if (rc != ERROR_SUCCESS) return failed("dump", r.longName, rc);
    }
    return 0;
  }
  // Every other operation needs KEY as its first argument.
  if (args.empty()) return usage();
  HKEY root;
  std::string rootName, below;
  if (!splitKey(args[0], root, rootName, below)) {
    fprintf(stderr, "winreg: unknown root key in %s\n", args[0].c_str());
    return 1;
  }
  HKEY key = nullptr;
  LONG rc;
  if (op == "mkkey" && args.size() == 1) {
    rc = RegCreateKeyExA(root, below.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return failed("mkkey", args[0], rc);
  } else if (op == "set" && args.size() >= 3) {
    DWORD type;
    std::string bytes;
    // The type word and values are checked before the key is created, so a bad value leaves the
    // registry unchanged.
    if (!win::registryTypeFromWord(args[2], type) ||
        !encode(type, std::vector<std::string>(args.begin() + 3, args.end()), bytes)) {
      return usage();
    }
    rc = RegCreateKeyExA(root, below.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (rc == ERROR_SUCCESS) {
      // A NAME of "" sets the default value.
      rc = RegSetValueExA(key, args[1].c_str(), 0, type,
                          reinterpret_cast<const uint8_t*>(bytes.data()),
                          static_cast<DWORD>(bytes.size()));
    }
    if (rc != ERROR_SUCCESS) return failed("set", args[0], rc);
  } else if (op == "get" && args.size() == 2) {
    rc = RegOpenKeyExA(root, below.c_str(), 0, KEY_READ, &key);
    DWORD type = 0, size = 0;
    // Two steps: the first query gets the size, the second reads into a buffer one byte larger.
    if (rc == ERROR_SUCCESS) rc = RegQueryValueExA(key, args[1].c_str(), nullptr, &type, nullptr, &size);
    std::vector<uint8_t> data(size + 1);
    if (rc == ERROR_SUCCESS) rc = RegQueryValueExA(key, args[1].c_str(), nullptr, &type, data.data(), &size);
    if (rc != ERROR_SUCCESS) return failed("get", args[0], rc);
    printf("%s\n", shown(type, std::string(reinterpret_cast<char*>(data.data()), size)).c_str());
  } else if (op == "delete" && args.size() == 2) {
    rc = RegOpenKeyExA(root, below.c_str(), 0, KEY_ALL_ACCESS, &key);
    if (rc == ERROR_SUCCESS) rc = RegDeleteValueA(key, args[1].c_str());
    if (rc != ERROR_SUCCESS) return failed("delete", args[0], rc);
  } else if (op == "delete" && args.size() == 1 && !below.empty()) {
    rc = deleteTree(root, below);
    if (rc != ERROR_SUCCESS) return failed("delete", args[0], rc);
  } else if (op == "dump" && args.size() == 1) {
    rc = RegOpenKeyExA(root, below.c_str(), 0, KEY_READ, &key);
    if (rc == ERROR_SUCCESS) {
      std::string path = rootName + (below.empty() ? "" : "\\" + below);
      rc = dumpKey(key, path);
    }
    if (rc != ERROR_SUCCESS) return failed("dump", args[0], rc);
  } else {
    return usage();
  }
  // key is opened only by the mkkey, set, get, delete-value and keyed-dump branches; deleteTree
  // opens and closes its own keys.
  if (key) RegCloseKey(key);
  return 0;
}
