/*
 * Keeps the agent's recent messages in a list capped at MAX_AGENT_MESSAGES and guarded by one
 * mutex, oldest first, and pushes each new message as a Z6AGNTMSGS event row. sendMessage turns a
 * bundle key and arguments into a record: it formats the ICU pattern, takes the first ten
 * characters as the identifier and the text from index 11 on as the message, then hands the record
 * to addMessage. setResourceBundle must run first; until a bundle is open, sendMessage records
 * nothing. listAgentMessages rebuilds a row for every kept record, and the row's SDATE_TIME is the
 * time of the listing.
 */
#include "AgentMessages.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include <unicode/msgfmt.h>
#include <unicode/uloc.h>

#include "RowText.h"
#include "TvqzSimpleList.h"
#include "qkv1.h"
#include "qtr1.h"
#include "ygw.h"
#include "ygwz6amb.h"
#include "yz2util.h"

QTR1_UNIT(nullptr, nullptr);

namespace {

// A function-local static is built on first use, so the mutex exists even if another file's static
// initializer sends a message first.
std::mutex& messageMutex() {
  static std::mutex mutex;
  return mutex;
}

// Guarded by messageMutex(); oldest message at the head.
TvqzSimpleList<AgentMessageRecord*> agentMessageList;

// Set once by setResourceBundle before other threads send messages.
UResourceBundle* agentMessageBundle = nullptr;

// The longest prefix of `text` of at most `limit` bytes that ends at a UTF-8
// character boundary.
size_t utf8Prefix(const std::string& text, size_t limit) {
  // Example: the 5 bytes "abcé" with limit 4. Here text[4] is the continuation byte of "é", so the
  // cut moves back to 3 and the whole character is dropped. text[cut] is always in range because
  // size > limit.
  if (text.size() <= limit) return text.size();
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) cut--;
  return cut;
}

// Copies `text` into `field`, cut at a character boundary so that a
// terminator still fits.
void copyTerminated(char* field, size_t width, const std::string& text) {
  // width - 1 keeps one byte for the terminator, so width must be at least 1.
  size_t n = utf8Prefix(text, width - 1);
  memcpy(field, text.data(), n);
  field[n] = '\0';
}

// The text after the last backslash; forward slashes do not separate.
const char* baseName(const char* path) {
  if (path == nullptr) return "";
  const char* slash = strrchr(path, '\\');
  return slash ? slash + 1 : path;
}

}  // namespace

void setResourceBundle(const char* bundlePath) {
  QTR1_FUNCTION("setResourceBundle");
  UErrorCode status = U_ZERO_ERROR;
  char language[16] = "", country[16] = "";
  const char* locale = uloc_getDefault();
  if (locale == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Could not get locale");
    QTR1_RETURN_VOID();
  }
  // The lengths passed are one less than the buffers, so the result stays terminated even when it
  // fills the buffer.
  uloc_getLanguage(locale, language, sizeof language - 1, &status);
  uloc_getCountry(locale, country, sizeof country - 1, &status);
  char name[40];
  snprintf(name, sizeof name, "%s_%s", language, country);
  QTR1_TRACE_IF(QTR1_FLOW, "Attempting to open bundle using locale %s", name);
  // ICU calls do nothing when the status they are given already shows a failure, so any error left
  // by the locale queries is cleared first.
  status = U_ZERO_ERROR;
  UResourceBundle* bundle = ures_open(bundlePath, name, &status);
  // U_FAILURE ignores warnings, so a bundle opened through locale fallback is kept; a null bundle
  // makes sendMessage a no-op.
  if (U_FAILURE(status)) {
    QTR1_TRACE_IF(QTR1_ERROR, "Could not open resource bundle %s", bundlePath ? bundlePath : "");
    if (bundle) ures_close(bundle);
    bundle = nullptr;
  }
  agentMessageBundle = bundle;
  QTR1_RETURN_VOID();
}

icu::UnicodeString getMessagePattern(UResourceBundle* bundle, const char* key, UErrorCode& status) {
  int32_t length = 0;
  const UChar* text = ures_getStringByKey(bundle, key, &length, &status);
  if (U_FAILURE(status) || text == nullptr) return icu::UnicodeString();
  // The aliasing constructor copies nothing, so the result is only valid while the bundle stays
  // open.
  return icu::UnicodeString(true, text, length);  // read-only alias
}

void sendMessage(const char* key, int severity, const icu::Formattable* args, int count,
                 const char* sourceFile, const char* function, int line) {
  QTR1_FUNCTION("sendMessage");
  if (agentMessageBundle == nullptr) QTR1_RETURN_VOID();
  if (key == nullptr) key = "";
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString pattern = getMessagePattern(agentMessageBundle, key, status);
  // The failure is only traced: the empty pattern still formats, and a record with empty id and
  // text is still added.
  if (U_FAILURE(status)) QTR1_TRACE_IF(QTR1_ERROR, "Could not find message for key %s", key);
  icu::UnicodeString result;
  status = U_ZERO_ERROR;
  icu::MessageFormat::format(pattern, args, count, result, status);
  if (U_FAILURE(status)) QTR1_TRACE_IF(QTR1_ERROR, "Failed to format message for key %s", key);

  auto* record = new AgentMessageRecord();
  record->severity = severity;
  // The time is cut to 32 bits to fit the record's field.
  record->time = static_cast<int32_t>(QKV1_GetTime());
  snprintf(record->component, sizeof record->component, "%s", kAgentMessageComponent);
  std::string source = std::string(baseName(sourceFile)) + ", " + (function ? function : "") +
                       ", line " + std::to_string(line);
  copyTerminated(record->source, sizeof record->source, source);
  // Ten characters of identifier in the default code page; index 10 is the
  // separator and is dropped.
  int32_t idLength = result.length() < 10 ? result.length() : 10;
  int32_t n = result.extract(0, idLength, record->msgid, sizeof record->msgid - 1, nullptr);
  // n is the number of bytes written. A value outside the buffer puts the terminator at 0, which
  // leaves the id empty.
  record->msgid[n >= 0 && n < static_cast<int32_t>(sizeof record->msgid) ? n : 0] = '\0';
  std::string text;
  // Example: a 25-character result gives a 10-character id and 14 characters of text. A result of
  // 11 characters or fewer gives empty text.
  if (result.length() > 11) result.tempSubString(11).toUTF8String(text);
  copyTerminated(record->msgtext, sizeof record->msgtext, text);
  // The record now belongs to addMessage, which may delete it at once.
  addMessage(record);
  QTR1_RETURN_VOID();
}

void makeAgentMessageRow(const AgentMessageRecord& record, tblagntmsgs_t& row) {
  // strnlen bounds each read by the field width, because fields filled to full width carry no
  // terminator.
  YZ2_CopyPad(row.originnode, sizeof row.originnode, OGX_GetOriginnode());
  formatTimestamp(record.time, row.msgdattime);
  formatTimestamp(QKV1_GetTime(), row.sdate_time);
  row.severity = record.severity;
  YZ2_CopyPadN(row.component, sizeof row.component, record.component,
               static_cast<int>(strnlen(record.component, sizeof record.component)));
  YZ2_CopyPadN(row.msgid, sizeof row.msgid, record.msgid,
               static_cast<int>(strnlen(record.msgid, sizeof record.msgid)));
  YZ2_CopyPadN(row.msgtext, sizeof row.msgtext, record.msgtext,
               static_cast<int>(strnlen(record.msgtext, sizeof record.msgtext)));
  YZ2_CopyPadN(row.msgsource, sizeof row.msgsource, record.source,
               static_cast<int>(strnlen(record.source, sizeof record.source)));
}

void addMessage(AgentMessageRecord* record) {
  QTR1_FUNCTION("addMessage");
  if (record == nullptr) QTR1_RETURN_VOID();
  // The row is built under the mutex: once it is released a burst of newer
  // messages may drop the record.
  tblagntmsgs_t row;
  {
    std::lock_guard<std::mutex> hold(messageMutex());
    // Dropping one record before appending keeps the list at 1000 records at most.
    if (agentMessageList.Count() >= MAX_AGENT_MESSAGES) {
      AgentMessageRecord* oldest = agentMessageList.First();
      agentMessageList.Remove();
      delete oldest;
    }
    // On a failed append the record is freed, so the caller's pointer is dead either way.
    if (agentMessageList.Append(record) != 0) {
      delete record;
      QTR1_RETURN_VOID();
    }
    makeAgentMessageRow(*record, row);
  }
  (void)yz6_z6agntmsgs_manager::EventArrived(reinterpret_cast<char*>(&row), 1);
  QTR1_RETURN_VOID();
}

void listAgentMessages(const std::function<void(tblagntmsgs_t&)>& visit) {
  std::lock_guard<std::mutex> hold(messageMutex());
  int32_t count = agentMessageList.Count();
  AgentMessageRecord* record = count > 0 ? agentMessageList.First() : nullptr;
  // The list's First/Next cursor is shared state. Next is called only while another record
  // remains, and std::mutex is not recursive, so a `visit` that adds a message would deadlock
  // here.
  for (int32_t i = 0; i < count && record != nullptr; i++) {
    tblagntmsgs_t row;
    makeAgentMessageRow(*record, row);
    visit(row);
    if (i + 1 < count) record = agentMessageList.Next();
  }
}

void resetAgentMessagesForTest() {
  std::lock_guard<std::mutex> hold(messageMutex());
  while (agentMessageList.Count() > 0) {
    AgentMessageRecord* record = agentMessageList.First();
    agentMessageList.Remove();
    delete record;
  }
  // After this, sendMessage drops everything until setResourceBundle runs again.
  if (agentMessageBundle) ures_close(agentMessageBundle);
  agentMessageBundle = nullptr;
}
