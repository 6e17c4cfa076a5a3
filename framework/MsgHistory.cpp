/*
 * Keeps a bounded history of message rows and parses message texts into those rows. ParseMessage
 * fills a fixed-width MsgDataRow in one of two ways: from "keyword=value" pairs separated by ';',
 * whose fields it finds by offset in kKeywords, or, when the first token has no '=', from the
 * short form "severity;category;message". StoreMessage copies a row onto the heap and appends it
 * to _rows. Once _maxRows rows are held, it reuses the oldest one, so the list keeps the newest
 * messages. The destructor frees every stored row.
 */
#include "MsgHistory.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "OGX_Utilities.h"
#include "ogx_heap.h"
#include "qkv1.h"
#include "qtr1.h"
#include "qyogx_ras.h"

QTR1_UNIT("ygwbumsg", "01.00");

namespace {

struct Keyword {
  const char* name;
  size_t offset;
};
// In record order; the last entry holds the record length, so a field's
// width is the next entry's offset minus its own.
const Keyword kKeywords[] = {
    {"originnode", offsetof(MsgDataRow, originnode)},
    {"sitname", offsetof(MsgDataRow, sitname)},
    {"table", offsetof(MsgDataRow, table)},
    {"severity", offsetof(MsgDataRow, severity)},
    {"category", offsetof(MsgDataRow, category)},
    {"timestamp", offsetof(MsgDataRow, timestamp)},
    {"message", offsetof(MsgDataRow, message)},
    {nullptr, sizeof(MsgDataRow)},
};

// Copies at most `width` characters of `value` into the field and fills the
// rest with blanks.
void copyPadded(char* field, size_t width, const char* value) {
  // strnlen caps the copy at the field width, so a 20-character value in a 16-byte field keeps 16
  // characters and gets no padding; the field is never NUL-terminated.
  size_t n = strnlen(value, width);
  memcpy(field, value, n);
  memset(field + n, ' ', width - n);
}

// Copies at most `width` characters of `value`; the rest keeps its content.
void copyUnpadded(char* field, size_t width, const char* value, size_t length) {
  // The copy is bounded by the token length, not by the NUL of `value`, so a token inside a longer
  // text stops at its own ';'.
  memcpy(field, value, length < width ? length : width);
}

// Appends `text` after the last non-blank character of the message field,
// as far as it fits.
void appendToMessage(MsgDataRow* row, const char* text) {
  const size_t width = sizeof row->message;
  // Backs over the blank padding left by copyPadded. An all-blank field gives 0, and a field with
  // no trailing blank gives `width`, so nothing is appended.
  size_t end = width;
  while (end > 0 && row->message[end - 1] == ' ') --end;
  // With a 256-byte field whose text ends at 250, at most 6 characters of `text` are copied.
  size_t n = strnlen(text, width - end);
  memcpy(row->message + end, text, n);
}

// "E;SYS;disk full" gives severity "E", category "SYS" and message "disk full". "W;low" gives
// severity "W" and message "low". A text without ';' becomes the message alone. The message part
// may hold further ';'.
void parseShortForm(const char* text, MsgDataRow* row) {
  const char* first = strchr(text, ';');
  const char* second = first != nullptr ? strchr(first + 1, ';') : nullptr;
  const char* message = text;
  if (second != nullptr) {
    copyUnpadded(row->severity, sizeof row->severity, text, first - text);
    copyUnpadded(row->category, sizeof row->category, first + 1, second - first - 1);
    message = second + 1;
  } else if (first != nullptr) {
    copyUnpadded(row->severity, sizeof row->severity, text, first - text);
    message = first + 1;
  }
  copyUnpadded(row->message, sizeof row->message, message, strlen(message));
}

}  // namespace

MsgHistory::MsgHistory() : _rows(nullptr) {
  QTR1_FUNCTION("MsgHistory::MsgHistory");
  const char* setting = QKV1_GetEnv("QYOGX_MAX_MESG_HIST");
  // atoi yields 0 for a non-numeric setting, and StoreMessage then stores nothing.
  _maxRows = atoi(setting != nullptr ? setting : "25");
  QTR1_RETURN_VOID();
}

MsgHistory::~MsgHistory() {
  while (void* row = _rows.RemoveFirst()) ogx::heapFree(row);
}

int MsgHistory::ParseMessage(char* text, MsgDataRow* row) {
  QTR1_FUNCTION("MsgHistory::ParseMessage");
  char* cursor = text;
  char* messageField = nullptr;  // set while message continuations may follow
  bool first = true;
  while (char* token = QKV1_Tokenize(&cursor, ";")) {
    char* equals = strchr(token, '=');
    if (equals == nullptr) {
      if (first) {
        // The tokenizer has cut only the first ';' so far. Putting it back restores the whole text
        // for parseShortForm.
        if (cursor != nullptr) token[strlen(token)] = ';';
        parseShortForm(text, row);
        QTR1_RETURN(0);
      }
      // A token without '=' that follows a message pair belongs to a message that held ';'. For
      // example, "message=a;b" gives message "a;b".
      if (messageField != nullptr) {
        // The ';' that the tokenizer cut belongs to the message text.
        appendToMessage(row, ";");
        appendToMessage(row, token);
      } else {
        QTR1_TRACE_IF(QTR1_ERROR, "Invalid format in token %s, ignoring...", token);
      }
      first = false;
      continue;
    }
    first = false;
    *equals = '\0';
    const char* value = equals + 1;
    const Keyword* k = kKeywords;
    while (k->name != nullptr && OGX_CaseCompare(k->name, token) != 0) ++k;
    if (k->name == nullptr) {
      QTR1_TRACE_IF(QTR1_ERROR, "Unknown keyword %s, continuing...", token);
      continue;
    }
    char* field = reinterpret_cast<char*>(row) + k->offset;
    // The width is the gap to the next entry's offset. For the message field, the sentinel entry
    // supplies sizeof(MsgDataRow) as that next offset.
    copyPadded(field, (k + 1)->offset - k->offset, value);
    // Only a message pair allows continuations. Any other known keyword ends them, so in
    // "message=a;table=T;b" the "b" is traced as invalid.
    messageField = k->offset == offsetof(MsgDataRow, message) ? field : nullptr;
  }
  QTR1_RETURN(0);
}

int MsgHistory::StoreMessage(const MsgDataRow* row) {
  QTR1_FUNCTION("MsgHistory::StoreMessage");
  // A limit below 1 keeps no history but still reports success.
  if (_maxRows < 1) QTR1_RETURN(0);
  MsgDataRow* copy;
  // Below the limit a new row is allocated. At the limit the first, oldest row is taken off and
  // overwritten, so with a limit of 25 the 26th message replaces the first.
  if (_rows.NumEntries() < _maxRows) {
    copy = static_cast<MsgDataRow*>(ogx::heapAlloc(sizeof(MsgDataRow)));
    if (copy == nullptr) QTR1_RETURN(static_cast<int>(QYOGX_NO_MEMORY));
  } else {
    copy = static_cast<MsgDataRow*>(_rows.RemoveFirst());
  }
  memcpy(copy, row, sizeof(MsgDataRow));
  // The precisions bound each print, because the fields are blank-padded rather than terminated.
  if (qtr1_mask & QTR1_DETAIL) {
    QTR1_Printf(&qtr1_entry, "Adding msg data row @%p to list:", static_cast<void*>(copy));
    QTR1_Printf(&qtr1_entry, "\t\t{\n");
    QTR1_Printf(&qtr1_entry, "\t\toriginnode=\"%.32s\"\n", copy->originnode);
    QTR1_Printf(&qtr1_entry, "\t\tsitname=\"%.32s\"\n", copy->sitname);
    QTR1_Printf(&qtr1_entry, "\t\ttable=\"%.20s\"\n", copy->table);
    QTR1_Printf(&qtr1_entry, "\t\tseverity=\"%.16s\"\n", copy->severity);
    QTR1_Printf(&qtr1_entry, "\t\tcategory=\"%.16s\"\n", copy->category);
    QTR1_Printf(&qtr1_entry, "\t\ttimestamp=\"%.16s\"\n", copy->timestamp);
    QTR1_Printf(&qtr1_entry, "\t\tmessage=\"%.256s\"\n", copy->message);
    QTR1_Printf(&qtr1_entry, "\t\t{\n");
  }
  int status = _rows.AppendEntry(copy);
  // On a failed append the copy is freed. In the reuse case that drops the removed oldest row, and
  // the list shrinks by one.
  if (status != 0) ogx::heapFree(copy);
  QTR1_RETURN(status);
}

// Returns 1 only when the name has at least 16 characters and its last 16 are all decimal digits.
// For example, "NODE0123456789012345" gives 1, and any 15-character name gives 0.
int MsgHistory::CheckForQZCSitname(const char* name) {
  QTR1_FUNCTION("MsgHistory::CheckForQZCSitname");
  if (name == nullptr) {
    QTR1_TRACE_IF(QTR1_FLOW, "Input sitname is null.");
    QTR1_RETURN(0);
  }
  QTR1_TRACE_IF(QTR1_DETAIL, "Input sitname is \"%s\" @%p", name, static_cast<const void*>(name));
  size_t length = strlen(name);
  if (length < 16) QTR1_RETURN(0);
  for (const char* p = name + length - 16; *p != '\0'; ++p)
    if (!isdigit(static_cast<unsigned char>(*p))) QTR1_RETURN(0);
  QTR1_TRACE_IF(QTR1_FLOW, "Detected ZODivaroz situation:\"%s\"", name);
  QTR1_RETURN(1);
}
