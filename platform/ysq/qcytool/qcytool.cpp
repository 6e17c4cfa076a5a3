// Makes and reads the tagged values of configuration streams and stores.
//   qcytool des-encrypt KEY     standard input -> "{DES:none:a}..."
//   qcytool des-decrypt KEY     "{DES:none:a}..." -> the clear text
//   qcytool encrypt             standard input -> "{AES256:keyfile:a}..." (KEYFILE_DIR)
//   qcytool decrypt             "{AES256:keyfile:a}..." -> the clear text
// The value is read from standard input (one trailing line end dropped) so
// that it never appears on a command line. Exit 0, 1 usage, 2 call failed.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

#include "qcy.h"

namespace {

int usage() {
  fprintf(stderr, "usage: qcytool des-encrypt KEY | des-decrypt KEY | encrypt | decrypt\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string mode = argv[1];
  bool needsKey = mode == "des-encrypt" || mode == "des-decrypt";
  if (needsKey ? argc != 3 : argc != 2) return usage();
  if (!needsKey && mode != "encrypt" && mode != "decrypt") return usage();
  std::string in((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  if (!in.empty() && in.back() == '\n') in.pop_back();
  if (!in.empty() && in.back() == '\r') in.pop_back();
  const unsigned char* data = reinterpret_cast<const unsigned char*>(in.data());
  const unsigned char* key = needsKey ? reinterpret_cast<const unsigned char*>(argv[2]) : nullptr;
  size_t keyLength = needsKey ? strlen(argv[2]) : 0;
  unsigned char* out = nullptr;
  size_t outLength = 0;
  int rc;
  if (mode == "des-encrypt") rc = QCY_Encrypt2(data, in.size(), &out, &outLength, "DES", key, keyLength);
  else if (mode == "des-decrypt") rc = QCY_Decrypt2(data, in.size(), &out, &outLength, key, keyLength);
  else if (mode == "encrypt") rc = QCY_Encrypt(data, in.size(), &out, &outLength, "default", "default");
  else rc = QCY_Decrypt(data, in.size(), &out, &outLength);
  if (rc != QCY_OK) {
    fprintf(stderr, "qcytool: %s failed with %d\n", mode.c_str(), rc);
    return 2;
  }
  fwrite(out, 1, outLength, stdout);
  fputc('\n', stdout);
  QCY_Free(out);
  return 0;
}
