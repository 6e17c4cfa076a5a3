// The definition files of an application: attribute file (and its copy in
// ATTRLIB), catalog file and object-definition file. Other programs read
// these files by keyword, fixed value and field width: every literal below
// belongs to the format.
#include <errno.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agentSettings.h"
#include "qkv1.h"
#include "qsf1.h"
#include "qtr1.h"
#include "userDataInfo.h"
#include "userDataList.h"
#include "userDataListEntry.h"
#include "userDataListText.h"
#include "yqz0.h"

QTR1_UNIT("yqza610", "06.10");

namespace {

// Upper bound on the text of one attribute entry in generateATRfile. If an enumeration pair would
// bring the entry to this size, the whole group fails with 1.
constexpr int kEntryBufferSize = 8192;
// helpValue keeps at most this many characters of a help text inside its quotes.
constexpr int kHelpValueMax = 247;
// Size of the buffer copyATRfile moves the file through. The first short read ends the copy loop.
constexpr int kCopyPiece = 255;

// `text` blank-filled on the right to `width`, or cut at it.
std::string fixed(const std::string& text, size_t width) {
  // Example: fixed("AB", 4) gives "AB  " and fixed("ABCDEF", 4) gives "ABCD". Catalog records
  // depend on every field having exactly its width.
  std::string out = text.substr(0, width);
  out.resize(width, ' ');
  return out;
}

std::string blanks(size_t width) { return std::string(width, ' '); }

std::string number(long value) { return std::to_string(value); }

// Zero-filled on the left to 4 digits.
std::string fourDigits(const std::string& digits) {
  // Example: "16" becomes "0016". A text of four or more digits comes back unchanged, so longer
  // input is not cut to four.
  return digits.size() >= 4 ? digits : std::string(4 - digits.size(), '0') + digits;
}

bool isAscii(const std::string& text) {
  // The whole string goes to YQZ0_IsSourceASCII. Non-ASCII help texts are replaced by a fixed
  // notice in the attribute file.
  return YQZ0_IsSourceASCII(text.c_str(), static_cast<int>(text.size())) != 0;
}

std::string helpValue(const std::string& text) {
  // Gives one line, vale "<text>", ending in a newline, with the text cut to kHelpValueMax
  // characters.
  return "vale \"" + text.substr(0, kHelpValueMax) + "\"\n";
}

// The items "name(value)" of an enumeration text, split at blanks; the walk
// stops at the first item without a value.
struct enumItem {
  std::string name;
  std::string value;
};
// Trace: "A(1) B(2) C D(4)" gives A=1 and B=2, then stops at C, so D is never read. A word "(5)"
// gives an empty name with value 5.
std::vector<enumItem> enumItems(const char* text) {
  std::vector<enumItem> items;
  udlText words(text);
  for (const char* word = words.next(" "); word; word = words.next(" ")) {
    const std::string token = word;
    const std::string::size_type open = token.find('(');
    // The ')' is searched only after the '('. In "a)b(c" the '(' is at 3 and no ')' follows it, so
    // the walk ends there.
    const std::string::size_type close = open == std::string::npos ? open : token.find(')', open + 1);
    if (close == std::string::npos) break;
    items.push_back({token.substr(0, open), token.substr(open + 1, close - open - 1)});
  }
  return items;
}

// The ORIGINNODE column gets an OGXKEY index record in the catalog and its own usage handling in
// the attribute and object-definition files.
bool isNodeColumn(const attrInfo_t* column) { return strcmp(column->columnName, "ORIGINNODE") == 0; }

// Sample types P, S and K share the locator "YGWCXLOC" and the sample setting. 'E' gets the event
// locator, and any other type gets blanks.
bool usesLocator(char sampleType) { return sampleType == 'P' || sampleType == 'S' || sampleType == 'K'; }

// "opgr 0" / "*USAGE: HIDDEN" columns.
bool isHiddenAttribute(const char* applName, const attrInfo_t* column) {
  // A null attribute name counts as empty, so strcmp is never handed null.
  const char* name = column->attrName ? column->attrName : "";
  // Action_ID is hidden only for the QAGENT application, while Agent_Info is hidden for every
  // application.
  return (strcmp(applName, "QAGENT") == 0 && strcmp(name, "Action_ID") == 0) ||
         strcmp(name, "Agent_Info") == 0;
}

// A keyed column is atomized only when the entry's SNMP flag is set. A column marked atomic is
// atomized in any case.
bool atomize(const userDataListEntry* entry, const attrInfo_t* column) {
  return (column->keyed && entry->getSNMPflag()) || column->atomic;
}

// The fields of a group's help section: group name, group help, then per
// attribute name, help, format and enumeration (strtok rules).
class helpSection {
 public:
  // udlText copies the section, so the temporary string from groupHelpSection may go away. group()
  // and groupHelp() point into that copy and live as long as this object.
  explicit helpSection(const std::string& section) : _text(section.c_str()) {
    _group = take();
    _groupHelp = take();
  }
  const char* group() const { return _group; }
  const char* groupHelp() const { return _groupHelp; }
  // Returns null once the fields run out. Commas in a row count as one, so an empty field shifts
  // every later field forward.
  const char* take() { return _text.next(","); }

 private:
  udlText _text;
  const char* _group;
  const char* _groupHelp;
};

}  // namespace

// The help section of group `groupNumber` (from 1): the help text split at
// "," once, then at ":" groupNumber times.
std::string userDataList::groupHelpSection(int groupNumber) const {
  // Layout: application help, a comma, then group sections separated by ':'. Example:
  // "App,G1,h1:G2,h2" with groupNumber 2 gives "G2,h2". A number of 0, past the last section, or a
  // null help text gives "".
  udlText help(_helpInfo);
  help.next(",");
  const char* piece = nullptr;
  for (int i = 0; i < groupNumber; ++i) piece = help.next(":");
  return piece ? piece : "";
}

char* userDataList::qualifiedName(const char* format) {
  QTR1_FUNCTION("userDataList::qualifiedName");
  char shortName[32];
  // applKey and RR fill the two %s of the format, and snprintf cuts a short name longer than 31
  // characters. The result comes from YQZ0 storage, and callers free it with YQZ0_FreeStorage.
  snprintf(shortName, sizeof shortName, format, applKey, RR);
  char* full = YQZ0_ConstructFullyQualifiedName(nullptr, shortName);
  if (!full) QTR1_TRACE_IF(QTR1_ERROR, "Error: Could not build fully qualified file name.");
  QTR1_RETURN(full);
}

// ---------------------------------------------------------------------------
// Catalog file
// ---------------------------------------------------------------------------

int userDataList::findDomain(const char* domainName) {
  // Returns 1 for a domain already written, 0 after recording a new one, and -1 when the table is
  // full or strdup fails. The strdup copies belong to _domainsWritten.
  for (int i = 0; i < domainsWrittenIndex; ++i)
    if (strcmp(_domainsWritten[i], domainName) == 0) return 1;
  if (domainsWrittenIndex >= kMaxDomainsWritten) return -1;
  _domainsWritten[domainsWrittenIndex] = strdup(domainName);
  if (!_domainsWritten[domainsWrittenIndex]) return -1;
  ++domainsWrittenIndex;
  return 0;
}

int userDataList::generateCATfile(userDataListEntry* entry, int firstGroup) {
  QTR1_FUNCTION("userDataList::generateCATfile");
  userDataInfo* udi = entry ? entry->getUDI() : nullptr;
  if (!udi) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: invalid attrInfo");
    QTR1_RETURN(1);
  }
  // The path is built only to prove the name can be formed, and is freed at once. If it cannot be
  // formed, the group fails before any text is produced.
  char* path = qualifiedName("%sCAT%s");
  if (!path) QTR1_RETURN(1);
  YQZ0_FreeStorage(path);
  // The first group starts the catalog text afresh, and later groups append to it. The group's
  // records go into `out` and join _catText only when the whole group succeeds.
  if (firstGroup) _catText.clear();
  const std::string keyRR = applKeyRR;
  const std::string table = tableName;
  std::string out;
  if (firstGroup) {
    // Each record pads its fields after the type letter out to column 56 with blanks(56 - n),
    // where n is the width of those fields. Here n is 8+10+16 = 34, so 22 blanks follow.
    out += "@" + fixed(keyRR, 8) + fixed(keyRR, 10) + fixed(stamp, 16) + blanks(56 - 34) + fixed(cvrm, 10) +
           fixed(lvrm, 10) + "\n";
    out += "A" + fixed(keyRR, 8) + "00" + blanks(56 - 10) + blanks(10) + fixed("CATALOG GENERATED BY QF", 30) +
           blanks(16) + blanks(10) + fixed("YGWNDREG", 8) + "\n";
  }
  int rc = 0;
  for (int c = 0; c < udi->getNoOfColumns() && rc == 0; ++c) {
    const attrInfo_t* column = udi->getColumn(c);
    if (!column) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: invalid attrInfo");
      rc = 1;
      break;
    }
    // catalogParmCount runs across groups and is not reset here, so parameter names YQZ1, YQZ2 and
    // so on stay unique within the file.
    ++catalogParmCount;
    const std::string parm = "YQZ" + number(catalogParmCount);
    const std::string domain = std::string("D_") + column->typeText;
    // domainSet is a list of "D_x;" items. Searching with the trailing ';' keeps "D_S1" from
    // matching inside "D_S12;".
    if (domainSet.find(domain + ";") == std::string::npos) {
      // The set plus the new item and its ';' must stay below kDomainSetMax. Otherwise the group
      // fails with 1.
      if (domainSet.size() + domain.size() + 1 >= static_cast<size_t>(kDomainSetMax)) {
        QTR1_TRACE_IF(QTR1_ERROR, "Error: (%d + %d) > %d)", static_cast<int>(domainSet.size()),
                      static_cast<int>(domain.size() + 1), kDomainSetMax);
        rc = 1;
        break;
      }
      domainSet += domain + ";";
    }
    out += "C" + fixed(keyRR, 8) + fixed(table, 10) + fixed(column->columnName, 10) + blanks(56 - 28) +
           fixed(domain, 10) + "HOBGLAXE" + fixed(parm, 16) + "Y" + "N" + "\n";
    std::string length;
    // The length field of the P record: D_I2 gives 2, D_I4 gives 4 and D_T16 gives 16, while D_S
    // and D_U take the digits after the prefix (D_S64 gives "04H0064"). Any other domain leaves
    // the field blank, padded to 7.
    if (domain == "D_I2")
      length = "04H0002";
    else if (domain == "D_I4")
      length = "04H0004";
    else if (domain == "D_T16")
      length = "04H0016";
    else if (domain.compare(0, 3, "D_S") == 0 || domain.compare(0, 3, "D_U") == 0)
      length = "04H" + fourDigits(domain.substr(3));
    out += "P" + fixed(keyRR, 8) + fixed(parm, 16) + "00" + blanks(56 - 26) + "*002H14,01H0," + fixed(length, 7) +
           ",04CC31 ," + fixed("04F" + fourDigits(number(column->offset)), 7) + "\n";
    // ORIGINNODE also gets an index record carrying its 1-based column position, e.g. column 0
    // gives "01". The 2-wide field cuts position 100 to "10".
    if (isNodeColumn(column)) {
      char sequence[12];  // room for any int
      snprintf(sequence, sizeof sequence, "%02d", c + 1);
      out += "I" + fixed(keyRR, 8) + fixed(table, 10) + fixed("OGXKEY", 10) + fixed(column->columnName, 10) +
             blanks(56 - 38) + fixed(sequence, 2) + "A" + "\n";
    }
  }
  // D records for the domains not yet described in this file.
  udlText domains(domainSet.c_str());
  // Every domain in the set is walked for each group, but findDomain skips those already
  // described, so each D record appears once across all groups.
  for (const char* d = domains.next(";"); d && rc == 0; d = domains.next(";")) {
    int known = findDomain(d);
    if (known == 1) continue;
    if (known < 0) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: more than %d domains in application <%s>", kMaxDomainsWritten, applName);
      rc = 1;
      break;
    }
    const std::string domain = d;
    std::string type, dataType, dataLength;
    // Each known domain maps to a fixed type name, data type code and four-digit length from the
    // format. An unknown prefix fails the group.
    if (domain == "D_I2") {
      type = "SHORT", dataType = "0500", dataLength = "0002";
    } else if (domain == "D_I4") {
      type = "LONG", dataType = "0496", dataLength = "0004";
    } else if (domain == "D_T16") {
      type = "STRING", dataType = "0452", dataLength = "0016";
    } else if (domain.compare(0, 3, "D_S") == 0) {
      type = "STRING", dataType = "0452", dataLength = fourDigits(domain.substr(3));
    } else if (domain.compare(0, 3, "D_U") == 0) {
      type = "FIXUTF8", dataType = "1022", dataLength = fourDigits(domain.substr(3));
    } else {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: invalid domain. <%s>", d);
      rc = 1;
      break;
    }
    out += "D" + fixed(keyRR, 8) + fixed(domain, 10) + blanks(56 - 18) + fixed(type, 10) + fixed(dataType, 4) +
           fixed(dataLength, 4) + "0000" + "\n";
  }
  if (rc == 0) {
    const char sampleType = entry->getSampleType();
    // The same sample-type rule as usesLocator: P/S/K get the locator, 'E' gets the event locator,
    // and anything else leaves the field blank.
    const std::string locator = usesLocator(sampleType) ? "YGWCXLOC" : sampleType == 'E' ? "YGWCXEVT" : "";
    out += "T" + fixed(keyRR, 8) + fixed(table, 10) + blanks(56 - 18) + blanks(8) + blanks(16) + fixed(locator, 8) +
           blanks(16) + "Y" + "MOLTAVEN" + "TIRPNOCA" + "WEKDRAFU" + blanks(8) + "\n";
    // A failing group appends none of its records. Its domainSet entries and parameter numbers,
    // however, are already counted.
    _catText += out;
  }
  QTR1_RETURN(rc);
}

// ---------------------------------------------------------------------------
// Attribute file
// ---------------------------------------------------------------------------

int userDataList::generateATRfile(userDataListEntry* entry, int firstGroup, int groupNumber) {
  QTR1_FUNCTION("userDataList::generateATRfile");
  userDataInfo* udi = entry ? entry->getUDI() : nullptr;
  if (!udi) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: invalid attrInfo");
    QTR1_RETURN(1);
  }
  char* path = qualifiedName("%sATR%s");
  if (!path) QTR1_RETURN(1);
  YQZ0_FreeStorage(path);
  if (firstGroup) _atrText.clear();
  std::string text;
  // Applicationname + group + RR qualifies every attribute entry of this group and its help entry.
  const std::string object = std::string(applName) + entry->getAttrGroup() + RR;
  const char sampleType = entry->getSampleType();
  // With 'Y' the ORIGINNODE column stays visible. Otherwise it is written with opgr 0.
  const bool nodeUsageNormal = getNodenameUsageNormal() == 'Y';
  int rc = 0;
  if (firstGroup) text += std::string("// ") + stamp + " " + applKeyRR + "/" + cvrm + "\n" + "//Generated by Virivoru Agent\n";
  for (int c = 0; c < udi->getNoOfColumns() && rc == 0; ++c) {
    const attrInfo_t* column = udi->getColumn(c);
    if (!column) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: invalid attrInfo");
      rc = 1;
      break;
    }
    const char* attrName = column->attrName ? column->attrName : "";
    std::string e = "//\nentr ATTR\nname " + object + "." + attrName + "\n";
    if (atomize(entry, column)) e += "atom y\n";
    e += std::string("affi ") + subnodeAffinity + "\n";
    // Only the first column's entry carries the application-wide lines. samp is 3 for sample types
    // P/S/K and 0 for all others.
    if (c == 0) {
      e += std::string("usag I\nappl ") + applKeyRR + "\nstmp " + stamp + "\ncvrm " + cvrm + "\nlvrm " + lvrm +
           "\ntabl " + tableName + "\nmult 1\nsamp " + (usesLocator(sampleType) ? "3" : "0") + "\n";
    }
    e += std::string("colu ") + column->columnName + "\n";
    // Timestamp columns are written as type 2, and every other type code as it is.
    e += "type " + number(column->type == UDI_TYPE_TIMESTAMP ? 2 : column->type) + "\n";
    // A string length is given only for text, timestamp and UTF-8 columns.
    if (column->type == UDI_TYPE_TEXT || column->type == UDI_TYPE_TIMESTAMP || column->type == UDI_TYPE_UTF8)
      e += "slng " + number(column->length) + "\n";
    if (column->precision != 0) e += "prec " + number(column->precision) + "\n";
    if (column->scale != 0) e += "scal " + number(column->scale) + "\n";
    e += "msid YQZ0000\n";
    // opgr 0 covers ORIGINNODE when node usage is not normal, plus the hidden attributes. Every
    // other column gets opgr 2.
    const bool opgr0 = (isNodeColumn(column) && !nodeUsageNormal) || isHiddenAttribute(applName, column);
    e += opgr0 ? "opgr 0\n" : "opgr 2\n";
    e += "atid 065535\n";
    // Minimum and maximum are written only for the two integer types.
    if (column->type == UDI_TYPE_INTEGER || column->type == UDI_TYPE_INTEGER_ENUM)
      e += "mini " + number(column->mini) + "\nmaxi " + number(column->maxi) + "\n";
    // An enumeration that is not ASCII writes no vale/vali pairs. Otherwise each "name(value)"
    // item adds "vale name" and "vali value" lines until the entry would reach kEntryBufferSize.
    if (column->enumerations && isAscii(column->enumerations)) {
      for (const enumItem& item : enumItems(column->enumerations)) {
        const std::string lines = "vale " + item.name + "\nvali " + item.value + "\n";
        if (e.size() + lines.size() >= static_cast<size_t>(kEntryBufferSize)) {
          QTR1_TRACE_IF(QTR1_ERROR, "Error: %d > %d Need more buffer space",
                        static_cast<int>(e.size() + lines.size()), kEntryBufferSize);
          rc = 1;
          break;
        }
        e += lines;
      }
      // The break above leaves only the item loop, so this one is needed to leave the column loop
      // as well.
      if (rc != 0) break;
    }
    // Every ';' of the entry is dropped while it is copied into the file text. All other
    // characters pass unchanged.
    for (char ch : e)
      if (ch != ';') text.push_back(ch);
  }

  if (rc == 0) {
    // A hidden YQZHELP entry carries the application, group and attribute help texts for this
    // group.
    std::string h = "//\nentr HIDDEN\nname " + object + ".YQZHELP\naffi " + subnodeAffinity +
                    "\ncolu YQZHELP\ntype 3\nopgr 0\ncost 9\n";
    const char* help = _helpInfo ? _helpInfo : "";
    // The application help is the text before the first comma. It only decides the ASCII test: the
    // value written is _applDescription.
    const std::string applHelp(help, strcspn(help, ","));
    h += "vali ^APPLICATION\n";
    h += helpValue(isAscii(applHelp) ? _applDescription : "Non-English application help not shown");
    // When the section for groupNumber is missing, group() is null and only the application help
    // is written.
    helpSection section(groupHelpSection(groupNumber));
    if (section.group()) {
      const std::string groupHelp = section.groupHelp() ? section.groupHelp() : "";
      h += std::string("vali ^ATTRGROUP[") + section.group() + "]\n";
      h += helpValue(isAscii(groupHelp) ? groupHelp : "Non-English attribute group help not shown");
      // Each attribute takes four fields in order: name, help, format and enumeration. The loop
      // stops at the first missing one, so an attribute lacking format or enumeration still gets
      // its help but ends the list.
      for (;;) {
        const char* name = section.take();
        if (!name) break;
        const char* attrHelp = section.take();
        if (!attrHelp) break;
        h += std::string("vali ") + name + "\n";
        h += helpValue(isAscii(attrHelp) ? attrHelp : "Non-English attribute help not shown");
        if (!section.take() || !section.take()) break;  // format and enumeration
      }
    }
    text += h;
    // The copy into ATTRLIB follows once the whole file is written.
    _atrText += text;
  }
  QTR1_RETURN(rc);
}

// Copies the finished attribute file at fullPath into the ATTRLIB directory under the same short
// name. Every path out frees target once it exists, and nothing is returned.
void userDataList::copyATRfile(const char* shortName, const char* fullPath) {
  QTR1_FUNCTION("userDataList::copyATRfile");
  const char* attrlib = QKV1_GetEnv("ATTRLIB");
  // A missing or empty ATTRLIB means no copy is made, only a trace.
  if (!attrlib || !*attrlib) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: Unable to determine ATTRLIB directory for copying ATR file <%s>", shortName);
    QTR1_RETURN_VOID();
  }
  std::string dir = attrlib;
  // YQZ0_CheckPathSpec works on the writable buffer of a local copy of the variable. Its result is
  // freed only when it is a separate pointer.
  char* checked = YQZ0_CheckPathSpec(&dir[0]);
  char* target = YQZ0_ConstructFullyQualifiedName(checked, shortName);
  if (checked && checked != &dir[0]) YQZ0_FreeStorage(checked);
  if (!target) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: Could not build fully qualified file name using ATR file <%s> ATTRLIB path <%s>",
                  shortName, attrlib);
    QTR1_RETURN_VOID();
  }
  FILE* in = QSF1_OpenStream(fullPath, "r");
  if (!in) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: could not open input ATR file <%s>: errno=%d", fullPath, errno);
    YQZ0_FreeStorage(target);
    QTR1_RETURN_VOID();
  }
  std::string temporary;
  // Output goes to a temporary stream for target with mode 0644, committed to target only after a
  // full copy.
  FILE* out = QSF1_CreateTemporaryStream(target, temporary, "w", 0644);
  if (!out) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: could not open output ATR file <%s>: errno=%d (%s)", target, errno,
                  QSF1_ErrorText(errno));
    fclose(in);
    YQZ0_FreeStorage(target);
    QTR1_RETURN_VOID();
  }
  bool copied = true;
  char piece[kCopyPiece];
  for (;;) {
    // Each pass writes what was read. A short read ends the loop: with ferror the copy fails, and
    // without it the read is end of file.
    size_t got = fread(piece, 1, sizeof piece, in);
    if (got > 0) {
      size_t wrote = fwrite(piece, 1, got, out);
      // A short write fails the copy, so the temporary is discarded.
      if (wrote != got) {
        QTR1_TRACE_IF(QTR1_ERROR, "Error: errno=%d wrote=%d writing <%s>", errno, static_cast<int>(wrote), target);
        copied = false;
        break;
      }
    }
    if (got < sizeof piece) {
      if (ferror(in)) {
        QTR1_TRACE_IF(QTR1_ERROR, "Error: read failed for input ATR file <%s>: errno=%d", fullPath, errno);
        copied = false;
      }
      break;
    }
  }
  fclose(in);
  // A copy cut short never replaces the one there.
  if (!copied) {
    QSF1_DiscardTemporaryStream(out, temporary);
  } else if (!QSF1_CommitTemporaryStream(out, temporary, target)) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: errno=%d wrote=%d writing <%s>", errno, 0, target);
  }
  YQZ0_FreeStorage(target);
  QTR1_RETURN_VOID();
}

// ---------------------------------------------------------------------------
// Object-definition file
// ---------------------------------------------------------------------------

int userDataList::getLongestUTF8attribute(userDataListEntry* entry) {
  QTR1_FUNCTION("userDataList::getLongestUTF8attribute");
  if (!entry) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: null userDataListEntry object");
    QTR1_RETURN(0);
  }
  // Walks the whole ring from entry until it returns to entry or meets null. Example: UTF-8
  // columns of 40 and 128 give 128, and no UTF-8 column gives 0.
  int longest = 0;
  userDataListEntry* e = entry;
  do {
    if (const userDataInfo* udi = e->getUDI()) {
      for (int c = 0; c < udi->getNoOfColumns(); ++c) {
        const attrInfo_t* column = udi->getColumn(c);
        if (column && column->type == UDI_TYPE_UTF8 && column->length > longest) longest = column->length;
      }
    }
    e = e->getNext();
  } while (e && e != entry);
  QTR1_RETURN(longest);
}

int userDataList::generateODIfile(userDataListEntry* entry, int firstGroup, int groupNumber) {
  QTR1_FUNCTION("userDataList::generateODIfile");
  userDataInfo* udi = entry ? entry->getUDI() : nullptr;
  if (!udi) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: invalid attrInfo");
    QTR1_RETURN(1);
  }
  char* path = qualifiedName("%sODI%s");
  if (!path) QTR1_RETURN(1);
  YQZ0_FreeStorage(path);
  if (firstGroup) _odiText.clear();
  const std::string object = std::string(applName) + entry->getAttrGroup() + RR;
  const char sampleType = entry->getSampleType();
  std::string out;
  if (firstGroup) {
    // The time text is released with free. A null result writes an empty time.
    char* now = YQZ0_GetBrenwickTime(0);
    out += std::string("*REM: This ODI File was generated by Virivoru Agent on ") + (now ? now : "") + "\n";
    free(now);
    out += std::string("*REM: Virivoru Agent ODI file for application ") + applNameRR + "\n";
    out += " \n";
    out += std::string("*PROJ: ") + applKey + "," + cvrm + "\n";
    // The longest UTF-8 length over the whole ring, not just this group, is declared once in the
    // file header.
    const int longest = getLongestUTF8attribute(entry);
    if (longest > 0) out += "*DOMAIN: FIXUTF8 FIXUTF8 " + number(longest) + "\n";
    out += std::string("*APPL: ") + applKeyRR + "\n";
    out += std::string("*NODETYPE: ") + applNameRR + "\n";
    if (_haveApplHelp) out += "*OPTION: APPL_DESCRIPTION=" + _applDescription + "\n";
    if (_whenValue) out += std::string("*WHEN: ") + _whenValue + "\n";
    out += "*DLL: YGWNDREG\n";
    // Without an affinity name the AFFIN line is left out, and generation goes on after a trace.
    if (const char* affinityName = YQZ0_QueryProductSpec(YQZ2_SUBNODE_AFF_NAME))
      out += std::string("*AFFIN: ") + affinityName + "\n";
    else
      QTR1_TRACE_IF(QTR1_ERROR, "Error: YQZ0_QueryProductSpec(YQZ2_SUBNODE_AFF_NAME) returned NULL.");
    out += "*OGX: V130\n";
  }
  // The section's group fields are read here. Its per-attribute fields are consumed in the column
  // loop below, from column 1 on.
  helpSection section(groupHelpSection(groupNumber));
  out += " \n*REM:   ---------------------------------------------------\n \n";
  out += "*OBJECT: " + object + "\n";
  out += std::string("*TABLE: ") + tableName + "\n";
  // The object description is written only when the section has a second field.
  if (section.groupHelp()) out += std::string("*OPTION: OBJECT_DESCRIPTION=") + section.groupHelp() + "\n";
  out += "*OCCURS: Multiple\n*OPGRP: User-defined\n";
  out += std::string("*NLSID: ") + applKey + "0000\n";
  out += "*FILE: QNTL." + object + "\n";
  // The LOCATOR and SAMPLE lines use the same split as the catalog: P/S/K, then 'E', then empty
  // for any other type.
  out += std::string("*LOCATOR: YGWCX") + (usesLocator(sampleType) ? "LOC" : sampleType == 'E' ? "EVT" : "") + "\n";
  out += "*INDEX: OGXKEY ORIGINNODE\n";
  out += std::string("*SAMPLE: ") + (usesLocator(sampleType) ? "O" : sampleType == 'E' ? "Event" : "") + "\n";
  out += " \n";

  const bool nodeUsageNormal = getNodenameUsageNormal() == 'Y';
  const bool enumAsInteger = getEnumIntFormat() == 'Y';
  int rc = 0;
  for (int c = 0; c < udi->getNoOfColumns(); ++c) {
    const attrInfo_t* column = udi->getColumn(c);
    if (!column) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: invalid attrInfo");
      rc = 1;
      break;
    }
    const char* attrName = column->attrName ? column->attrName : "";
    out += std::string("*ATTR: ") + attrName + "\n";
    out += std::string("*CAPTION: ") + (column->caption ? column->caption : attrName) + "\n";
    out += std::string("*COLUMN: ") + column->columnName + "\n";
    // 'I' is used for plain integers, and for enumerated integers only when the enumeration format
    // is 'Y'. Timestamps get 'T', and everything else, including enumerated integers otherwise,
    // gets 'S'.
    const char letter = (column->type == UDI_TYPE_INTEGER || (column->type == UDI_TYPE_INTEGER_ENUM && enumAsInteger))
                            ? 'I'
                            : column->type == UDI_TYPE_TIMESTAMP ? 'T' : 'S';
    out += std::string("*TYPE: ") + letter + "," + number(column->length) + "\n";
    if (atomize(entry, column)) out += "*ATOMIZE:\n";
    if (column->scale > 0) out += "*SCALE: " + number(column->scale) + "\n";
    if (column->precision > 0) out += "*PREC: " + number(column->precision) + "\n";
    // The warehouse texts are written with "," for blanks, in the column
    // definition too.
    if (column->whsc) {
      // The blanks are replaced in the column table's own text, so later readers of the column see
      // commas too.
      for (char* p = column->whsc; *p; ++p)
        if (*p == ' ') *p = ',';
      out += std::string("*WHSC: ") + column->whsc + "\n";
    }
    // A warehouse key of zero or more is written. Negative values leave the line out.
    if (column->whkey >= 0) out += "*WHKEY: " + number(column->whkey) + "\n";
    if (column->agtyp) {
      for (char* p = column->agtyp; *p; ++p)
        if (*p == ' ') *p = ',';
      out += std::string("*AGTYP: ") + column->agtyp + "\n";
    }
    if (column->agprf) out += std::string("*AGPRF: ") + column->agprf + "\n";
    if (column->agtim == 1) out += "*AGTIM:\n";
    if (column->deprecated == 1) out += "*DEPRECATED:\n";
    // The option text is split at each single blank, and empty pieces are skipped: "A=1  B=2"
    // gives two OPTION lines.
    if (column->option) {
      const std::string option = column->option;
      std::string::size_type start = 0;
      for (;;) {
        std::string::size_type blank = option.find(' ', start);
        const std::string piece = option.substr(start, blank == std::string::npos ? std::string::npos : blank - start);
        if (!piece.empty()) out += "*OPTION: " + piece + "\n";
        if (blank == std::string::npos) break;
        start = blank + 1;
      }
    }
    if (column->behav) out += std::string("*BEHAV: ") + column->behav + "\n";
    std::string attrHelp;
    bool haveHelp = false;
    // Column 0 takes no help fields. From column 1 on, each column takes the next four fields by
    // position, not by name.
    if (c > 0) {
      if (!section.group()) {
        QTR1_TRACE_IF(QTR1_ERROR, "Help token buffer is NULL for attribute <%s>", attrName);
      } else {
        const char* name = section.take();
        // Each take runs only if the one before gave a field. After a missing field, this column
        // stops reading and later columns continue from there.
        const char* help = name ? section.take() : nullptr;
        const char* format = help ? section.take() : nullptr;
        const char* enumText = format ? section.take() : nullptr;
        if (!name) QTR1_TRACE_IF(QTR1_ERROR, "attrName token is NULL for attribute <%s>", attrName);
        if (!help) QTR1_TRACE_IF(QTR1_ERROR, "attrHelp token is NULL for attribute <%s>", attrName);
        if (!format) QTR1_TRACE_IF(QTR1_ERROR, "attrFormat token is NULL for attribute <%s>", attrName);
        if (!enumText) QTR1_TRACE_IF(QTR1_ERROR, "ENUM token is NULL for attribute <%s>", attrName);
        if (help) {
          attrHelp = help;
          haveHelp = true;
          out += "*OPTION: ATTR_DESCRIPTION=" + attrHelp + "\n";
        }
      }
    }
    out += std::string("*NLSID: ") + applKey + "0000\n";
    if (column->type == UDI_TYPE_UTF8) out += "*DOMAIN: FIXUTF8\n";
    if (isNodeColumn(column)) out += nodeUsageNormal ? "*USAGE: NORMAL\n" : "*USAGE: INFORMATIONAL\n";
    if (isHiddenAttribute(applName, column)) out += "*USAGE: HIDDEN\n";
    if (column->enumerations) {
      for (const enumItem& item : enumItems(column->enumerations))
        out += "*ENUM: " + item.name + "=" + item.value + "\n";
    }
    // The attribute help is repeated as a bare line after the enumerations.
    if (haveHelp) out += attrHelp + "\n";
    out += " \n";
  }
  // Only a group whose columns all built is appended to the object-definition text.
  if (rc == 0) _odiText += out;
  QTR1_RETURN(rc);
}
