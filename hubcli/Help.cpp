// Help files are read through ICU as UTF-8 and printed in the locale's code
// page (437 without a locale).
#include "Help.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unicode/uloc.h>
#include <unicode/unistr.h>
#include <unicode/ustdio.h>

#include "YSZ_XML.h"
#include "qkv1.h"
#include "qlg2loc.h"
#include "qtr1.h"
#include "ycz.h"

QTR1_UNIT("hubcli", "06.10");

namespace {

const int kDefaultCodepage = 437;
// Locale record that helpFunc releases and replaces on every call. convert reads its code page, so
// text is converted for the locale of the latest helpFunc call, or with kDefaultCodepage while it
// is null.
QLG2_LocaleRecord* helpLocale = nullptr;

// args is taken by value so that &a[0] points into strings this call owns, giving displayMsg
// writable char* pointers that stay valid until it returns.
void show(const char* id, std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  displayMsg(id, argv.data(), nullptr, 1, static_cast<int>(argv.size()), 1);
}

UFILE* openHelp(const std::string& folder, const std::string& dir, const std::string& file) {
  QTR1_FUNCTION("openHelp");
  std::string path = folder + "/" + dir + "/" + file;
  if (path.size() >= 512) path.resize(511);
  QTR1_TRACE_IF(QTR1_FLOW, "Trying file [%s]", path.c_str());
  // A null locale argument keeps ICU's default locale, and the file bytes are decoded as UTF-8. A
  // null result goes back to the caller, which then tries its next directory.
  UFILE* f = u_fopen(path.c_str(), "r", nullptr, "UTF-8");
  if (f == nullptr) QTR1_TRACE_IF(QTR1_FLOW, "[%s] file is not found.", path.c_str());
  return f;
}

std::string convert(const char* text) {
  int codepage = helpLocale != nullptr ? helpLocale->codepage : kDefaultCodepage;
  size_t length = strlen(text);
  // out holds the input length plus a terminator; only the count bytes reported as written are
  // returned.
  std::vector<char> out(length + 1, '\0');
  size_t count = 0;
  int error = 0;
  // A conversion that does not fit keeps what fitted.
  (void)QLG2_TranslateString(codepage, out.data(), out.size(), QLG2_CP_UTF8, text, length,
                             &count, 0, &error);
  return std::string(out.data(), count);
}

}  // namespace

// Works depth-first. A leaf prints its whitespace-translated text on a new line; an inner node
// prints its own value after a newline and tab, then each child in order. A null element, or a
// leaf without a value, prints nothing.
void printHelpNode(YSZ_DOMNode* element) {
  if (element == nullptr) return;
  const char* value = element->getValue();
  if (element->getNumChildren() == 0) {
    if (value != nullptr) {
      char* white = nullptr;
      if (translateWhitsSpace(value, &white) == 0) printf("\n%s", convert(white).c_str());
      free(white);
    }
    return;
  }
  if (value != nullptr) printf("\n\t%s", convert(value).c_str());
  for (YSZ_DOMNode* child = element->getFirstChild(); child != nullptr;
       child = element->getNextChild())
    printHelpNode(child);
}

int helpFunc(int argc, char** argv) {
  QTR1_FUNCTION("helpFunc");
  std::string first;
  if (argc > 1) {
    char* lowered = nullptr;
    if (ToLower(argv[1], &lowered) == 0) first = lowered;
    free(lowered);
  }
  // The summary is chosen when there is no subcommand, or for "help"/"?" with no second word.
  // Example: "hubcli help login" has argc 3, so summary is false and the file is yczloginHlp.xml;
  // "hubcli ?" gives yczsummaryHlp.xml.
  const bool summary = argc == 1 || ((first == "help" || first == "?") && argc < 3);
  std::string typed = summary ? "" : argv[2];
  std::string file = "yczsummaryHlp.xml";
  if (!summary) {
    char* lowered = nullptr;
    if (ToLower(argv[2], &lowered) == 0) file = std::string("ycz") + lowered + "Hlp.xml";
    free(lowered);
  }
  const char* folderSetting = QKV1_GetEnv("YCZFILEPATH");
  std::string folder = folderSetting != nullptr ? folderSetting : "";

  int error = 0;
  // The previous call's record is released before the current locale is fetched, so helpLocale
  // holds one record at a time.
  QLG2_FreeLocale(helpLocale);
  helpLocale = QLG2_GetLocale(0, 0, 0, &error);
  UFILE* f = openHelp(folder, helpLocale != nullptr ? helpLocale->name : "en_US", file);
  // Directories are tried in turn: the locale's name, its ICU parent, then en_US (e.g. de_DE, de,
  // en_US); without a locale record only en_US is tried. A parent is never longer than the name,
  // so strlen+1 bytes hold it. Status values at or below U_ZERO_ERROR are success or warnings.
  if (f == nullptr && helpLocale != nullptr) {
    std::vector<char> parent(strlen(helpLocale->name) + 1, '\0');
    UErrorCode status = U_ZERO_ERROR;
    uloc_getParent(helpLocale->name, parent.data(), static_cast<int32_t>(parent.size()), &status);
    if (status <= U_ZERO_ERROR) {
      QTR1_TRACE_IF(QTR1_FLOW, "Trying parent locale [%s]", parent.data());
      f = openHelp(folder, parent.data(), file);
    } else {
      QTR1_TRACE_IF(QTR1_ERROR, "Failed to get parent locale [%s] with error = %d",
                    helpLocale->name, static_cast<int>(status));
    }
    if (f == nullptr) {
      QTR1_TRACE_IF(QTR1_FLOW,
                    "XML dir for the specified locale not available and hence fall back to en_US");
      f = openHelp(folder, "en_US", file);
    }
  }
  if (f == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "[%s] file is not found", file.c_str());
    if (summary) show("011E", {"yczsummaryHlp.xml"});
    else show("004E", {typed});
    QTR1_RETURN(9);
  }
  // The file is read in 1024-unit chunks until u_file_read returns 0, then re-encoded as UTF-8 for
  // the XML parser.
  icu::UnicodeString content;
  UChar chunk[1024];
  int32_t n;
  while ((n = u_file_read(chunk, 1024, f)) > 0) content.append(chunk, n);
  u_fclose(f);
  std::string utf8;
  content.toUTF8String(utf8);
  char* text = nullptr;
  if (fillWithCDATA(utf8.c_str(), &text) != 0 || text == nullptr || text[0] == '\0') {
    free(text);
    QTR1_TRACE_IF(QTR1_ERROR, "[%s] file contains no data", file.c_str());
    if (summary) show("021E", {});
    else show("021E", {typed});
    QTR1_RETURN(8);
  }
  YSZ_XML document;
  int parsed = document.parseMessage(text, static_cast<int>(strlen(text)));
  free(text);
  YSZ_DOMNode* root = document.getRoot();
  YSZ_DOMNode* leading = root != nullptr ? root->getFirstChild() : nullptr;
  // Output is printed only when parsing returned 0 and the root has a first child. If that child
  // has children, only the first of them tagged Message is printed; otherwise the whole root is
  // printed. The function returns 1 on this path either way.
  if (parsed == 0 && leading != nullptr) {
    if (leading->getNumChildren() > 0) {
      for (YSZ_DOMNode* child = leading->getFirstChild(); child != nullptr;
           child = leading->getNextChild()) {
        if (strcmp(child->getTagname(), "Message") == 0) {
          printHelpNode(child);
          break;
        }
      }
    } else {
      printHelpNode(root);
    }
    printf("\n");
  }
  fflush(stdout);
  QTR1_RETURN(1);
}
