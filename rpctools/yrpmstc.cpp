// yrpmstc: prints the run time's text of a hexadecimal status code.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qkv1.h"
#include "qtr1.h"
#include "yrp.h"

QTR1_UNIT("yrpmstc", "01.05");

namespace {

// Reads a hexadecimal number as "%lx" does (blanks, an optional sign and
// "0x", then digits). False when no digit was read, when characters follow
// the digits (a mistyped code is not read as its first digits) or the number
// does not fit in 32 bits.
bool readStatus(const char* text, uint32_t* out) {
  while (isspace(static_cast<unsigned char>(*text))) ++text;
  bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && isxdigit(static_cast<unsigned char>(text[2])))
    text += 2;
  if (!isxdigit(static_cast<unsigned char>(*text))) return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long n = strtoull(text, &end, 16);
  if (*end != '\0' || errno == ERANGE || n > 0xffffffffull || (negative && n != 0)) return false;
  *out = static_cast<uint32_t>(n);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QKV1_Main(&argc, &argv, "yrpmstc");
  QTR1_FUNCTION("main");
  if (argc < 2 || strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0 ||
      strcmp(argv[1], "-?") == 0) {
    fprintf(stderr, "(yrpmstc) usage: yrpmstc <hex status code>\n");
    QTR1_RETURN(1);
  }
  uint32_t status = 0;
  if (!readStatus(argv[1], &status)) {
    fprintf(stderr, "(yrpmstc) \"%s\" does not appear to be a valid hex status code\n", argv[1]);
    QTR1_RETURN(1);
  }
  char text[100];
  printf("%s\n", error__c_text(status, text, sizeof(text)));
  QTR1_RETURN(0);
}
