/*
 * Drives one SQL statement through the hub library as a small state machine. login finds the hub's
 * server address, sets up the hub's shared path and its one-time validation, and, unless the
 * shared path is used, opens a path of its own. create prepares and describes the request, and
 * open, close and drop move it between states. The setInputValue overloads fill input entries by
 * the entry's type. The hub's server path, path handle, path state and validation are shared by
 * all statements on that hub and are only touched while a HubLock holds the hub's lock.
 */
#include "DS_SQLRequest.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "WSQL_Hub.h"
#include "qtr1.h"

QTR1_UNIT("websvc", "07.145");

namespace {

const int32_t kCodePageUtf8 = 1208;
const int32_t kPathOptions = 0x3480001;
const uint32_t kLookupFlags = 0x40000000;

bool communication(int status) { return status >= YHB_COMM_FIRST && status <= YHB_COMM_LAST; }

// Codes above 383 lose their low bit, so an odd code is handled like the even one below it: 453
// becomes 452 and 497 becomes 496. Codes of 383 and below pass through unchanged.
uint16_t baseType(uint16_t type) { return type > 383 ? static_cast<uint16_t>(type & ~1u) : type; }

// The number of characters of a 16-character field, without trailing blanks.
int fieldLength(const char* field) {
  // strnlen stops at WSQL_LOGON_FIELD, so an unterminated field is not read past its end. For
  // example, "abc  " gives 3, and an all-blank field gives 0.
  int n = static_cast<int>(strnlen(field, WSQL_LOGON_FIELD));
  while (n > 0 && field[n - 1] == ' ') --n;
  return n;
}

// Traces print the first fieldLength(password) characters of this in place of the password, so
// only the password's trimmed length shows.
const char kMask[] = "xxxxxxxxxxxxxxxx";

// Sets attributes 9 and 10 of a path on a compatible hub.
int setPathAttributes(YHB_Handle path) {
  // The options are set only if the code page succeeded, so the first failing status is what comes
  // back.
  int rc = SQL1_SetPathAttribute(path, YHB_ATTR_CODEPAGE, kCodePageUtf8);
  if (rc == YHB_OK) rc = SQL1_SetPathAttribute(path, YHB_ATTR_OPTIONS, kPathOptions);
  return rc;
}

// Scoped hub lock. release() lets a caller unlock before report(), which calls into the hub, and
// the destructor then does nothing because lock_ is already null.
class HubLock {
 public:
  explicit HubLock(WSQL_Hub* hub) : lock_(hub->getLock()) { QKV1_GetLock(lock_); }
  ~HubLock() { release(); }
  void release() {
    if (lock_) QKV1_ReleaseLock(lock_);
    lock_ = nullptr;
  }

 private:
  QKV1_Lock* lock_;
};

}  // namespace

DS_SQLRequest::DS_SQLRequest(WSQL_Hub* hubObject, const char* sqlText) : sql(sqlText), hub(hubObject) {
  // Starts from the library's default logon. Callers may change it through getLogon() before
  // login, and ownPathLogon uses it.
  std::memcpy(&logon, sql1cpli(), sizeof(logon));
  QKV1_InitializeLock(&lock);
}

DS_SQLRequest::~DS_SQLRequest() {
  // Request before statement before own path. A shared path is never dropped here, because
  // ownPath() is false when useSharedPath is set.
  if (request.object) (void)SQL1_DropRequest(&request);
  if (statement.object) (void)SQL1_DropStatement(&statement);
  if (ownPath()) dropOwnPath();
  QKV1_DestroyLock(&lock);
}

int DS_SQLRequest::report(int status) {
  // Only failures reach the hub, and only when there is a hub.
  if (status != YHB_OK && hub) hub->setGlobalPathStatus(status);
  return status;
}

void DS_SQLRequest::dropOwnPath() {
  int rc = SQL1_DropPath(&path);
  if (rc != YHB_OK) report(rc);
  // The handle is cleared and the state set to 0 even when the drop failed, so neither a later
  // call nor the destructor drops it again.
  path = YHB_Handle();
  state = 0;
}

int DS_SQLRequest::login(int ownLogon) {
  QTR1_FUNCTION("login");
  if (state != 0) QTR1_RETURN(DS_WRONG_STATE);
  int rc = YHB_OK;
  // At most two passes. The second runs only if the hub had a server path at the start, the status
  // is in the communication range, and the hub cleared that path meanwhile. Then the lookup is
  // redone.
  for (int pass = 0; pass < 2; ++pass) {
    rc = YHB_OK;
    bool hadServerPath;
    {
      HubLock guard(hub);
      hadServerPath = hub->getServerPath() != nullptr;
      if (!hadServerPath) {
        const char* node = nullptr;
        const char* address = nullptr;
        int count = 1;
        YHB_Handle lookup;
        // count goes in as 1. A successful lookup that returns no entry still ends as
        // YHB_NOT_LOCATED.
        int st = SQL1_LbLookup(kLookupFlags, hub->getName(), &node, &address, &count, &lookup);
        if (st == YHB_OK && count >= 1) {
          hub->setServerPath(address, node);
        } else {
          QTR1_TRACE_IF(QTR1_ERROR, "Error : SQL1_LbLookup failed for hub %s; rc = %d", hub->getName(), st);
          rc = YHB_NOT_LOCATED;
        }
        // The lookup handle is destroyed after every successful lookup, even one with no entry. A
        // failed destroy is only traced.
        if (st == YHB_OK) {
          int destroyed = SQL1_DestroyLbLookup(&lookup);
          if (destroyed != YHB_OK) {
            QTR1_TRACE_IF(QTR1_ERROR, "Error : destruction of LbLookup failed for hub %s; rc = %d", hub->getName(), destroyed);
          }
        }
      }
    }
    // sharedLogon may clear useSharedPath, so the own-path step is decided only after it.
    if (rc == YHB_OK) rc = sharedLogon(ownLogon);
    if (rc == YHB_OK && !useSharedPath) rc = ownPathLogon();

    bool cleared;
    {
      // Whether the hub dropped its server path is read after the attempt, under the lock, to
      // decide on the retry below.
      HubLock guard(hub);
      cleared = hub->getServerPath() == nullptr;
    }
    if (rc == YHB_OK) break;
    if (hadServerPath && communication(rc) && cleared && pass == 0) {
      QTR1_TRACE_IF(QTR1_ERROR, "Attempting re-connect to hub %s for status %d", hub->getName(), rc);
      continue;
    }
    if (communication(rc) && !cleared) {
      QTR1_TRACE_IF(QTR1_ERROR, "Abandon re-connect to hub %s for status %d", hub->getName(), rc);
    } else {
      QTR1_TRACE_IF(QTR1_ERROR, "Abandon re-connect to hub %s for %d", hub->getName(), rc);
    }
    break;
  }
  QTR1_RETURN(rc);
}

int DS_SQLRequest::sharedLogon(int ownLogon) {
  QTR1_FUNCTION("sharedLogon");
  HubLock guard(hub);
  // An own-path statement on a hub that is already validated needs nothing from the shared path.
  if (!useSharedPath && hub->getValidate() != 0) QTR1_RETURN(YHB_OK);  // no shared path needed
  YHB_Handle* shared = hub->getPathHandle();
  // Path state 1 means the shared path exists. Otherwise it is created with the default logon, and
  // on failure the lock is released before the status is reported.
  if (hub->getPathState() != 1) {
    int st = sql1cpth(hub->getServerPath(), sql1cpli(), shared);
    QTR1_TRACE_IF(QTR1_DETAIL, "Create global path handle, st=%x", st);
    if (st != YHB_OK) {
      guard.release();
      QTR1_RETURN(report(st));
    }
  }
  hub->setPathState(1);
  if (hub->getValidate() == 0) {
    // The second group of attributes is read only when a103 is at least 400. The hub becomes
    // compatible only if a100 and a103 are at least 351 and a11 and a12 are at least 1. mode stays
    // 2 unless the second group was read, in which case it becomes a112.
    int32_t a100 = 0, a110 = 0, a103 = 0, a111 = 0, a112 = 0, a108 = 0, a11 = 0, a12 = 0;
    int mode = 2;
    bool first = SQL1_QueryPathAttribute(*shared, YHB_ATTR_100, &a100) == YHB_OK &&
                 SQL1_QueryPathAttribute(*shared, YHB_ATTR_110, &a110) == YHB_OK &&
                 SQL1_QueryPathAttribute(*shared, YHB_ATTR_103, &a103) == YHB_OK &&
                 SQL1_QueryPathAttribute(*shared, YHB_ATTR_111, &a111) == YHB_OK;
    if (first && a103 >= 400) {
      bool second = SQL1_QueryPathAttribute(*shared, YHB_ATTR_112, &a112) == YHB_OK &&
                    SQL1_QueryPathAttribute(*shared, YHB_ATTR_108, &a108) == YHB_OK &&
                    SQL1_QueryPathAttribute(*shared, YHB_ATTR_11, &a11) == YHB_OK &&
                    SQL1_QueryPathAttribute(*shared, YHB_ATTR_12, &a12) == YHB_OK;
      if (second) {
        if (a100 >= 351 && a103 >= 351 && a11 >= 1 && a12 >= 1) hub->setCompatible(true);
        mode = a112;
      }
    }
    // Mode 1 gives 3, mode 2 gives 2, mode 0 gives 1, and any other mode gives 2. The result is
    // never 0, so this block runs once per hub.
    hub->setValidate(mode == 1 ? 3 : mode == 2 ? 2 : mode == 0 ? 1 : 2);
    QTR1_TRACE_IF(QTR1_DETAIL, "Initialize hub validate attribute =%d", hub->getValidate());
  }
  // The attributes are set on the shared path on every call. YHB_INCOMPATIBLE is returned but not
  // reported.
  int rc = hub->isCompatible() ? setPathAttributes(*shared) : YHB_INCOMPATIBLE;
  // With an own logon and a validation above 1 (modes 1 and 2), the shared path is given up, and
  // login then creates an own path.
  if (useSharedPath && ownLogon && hub->getValidate() > 1) useSharedPath = 0;
  if (rc == YHB_OK && useSharedPath && hub->getPathState() == 1) {
    path = *shared;
    state = 1;
  }
  guard.release();
  if (rc != YHB_INCOMPATIBLE) report(rc);
  QTR1_RETURN(rc);
}

int DS_SQLRequest::ownPathLogon() {
  QTR1_FUNCTION("ownPathLogon");
  char* serverPath;
  {
    HubLock guard(hub);
    // Copied under the lock so sql1cpth can run unlocked while the hub may replace its server
    // path. An empty string is used when there is none.
    serverPath = strdup(hub->getServerPath() ? hub->getServerPath() : "");
  }
  int st = sql1cpth(serverPath, &logon, &path);
  free(serverPath);
  int masked = fieldLength(logon.password);
  int rc = st;
  // The path is kept and the state set to 1 whatever setPathAttributes returns; its status is the
  // result.
  if (st == YHB_OK && hub->isCompatible()) {
    rc = setPathAttributes(path);
    QTR1_TRACE_IF(QTR1_DETAIL, "Create Path Logon '%.16s' '%.*s' '%.16s'\n", logon.userid, masked, kMask,
                  logon.clientHost);
    state = 1;
    QTR1_RETURN(report(rc));
  }
  if (st == YHB_OK) {
    // An incompatible hub: the path is of no use, so it is not kept.
    (void)SQL1_DropPath(&path);
    path = YHB_Handle();
    rc = YHB_INCOMPATIBLE;
  }
  QTR1_TRACE_IF(QTR1_ERROR, "Create Path Error st=%d for '%.16s' '%.*s' '%.16s'\n", rc, logon.userid, masked,
                kMask, logon.clientHost);
  QTR1_RETURN(report(rc));
}

int DS_SQLRequest::create(uint32_t word, const YHB_Completion* notify) {
  QTR1_FUNCTION("create");
  if (state != 1) QTR1_RETURN(DS_WRONG_STATE);
  QTR1_TRACE_IF(QTR1_DETAIL, "SQL: ~%s~\n", sql ? sql : "");
  // A previous statement is dropped first, so create can run again after drop.
  if (statement.object) (void)SQL1_DropStatement(&statement);
  int rc = SQL1_Prepare(path, sql ? sql : "", &statement);
  // Each step runs only if the ones before succeeded.
  if (rc == YHB_OK) rc = SQL1_CreateRequest(path, statement, word, notify, &request, resultRef);
  if (rc == YHB_OK) rc = SQL1_DescribeInput(request, &inputDescriptor);
  if (rc == YHB_OK) rc = SQL1_DescribeOutput(request, &rowDescriptor);
  if (rc == YHB_OK) {
    state = 2;
    QTR1_RETURN(rc);
  }
  QTR1_TRACE_IF(QTR1_ERROR, "Error: unable to create request; rc = <%d>", rc);
  // On failure everything created here is released. An own path is dropped as well (state 0, so
  // login is needed again); with the shared path the state stays 1.
  if (request.object) (void)SQL1_DropRequest(&request);
  if (statement.object) (void)SQL1_DropStatement(&statement);
  inputDescriptor = rowDescriptor = nullptr;
  report(rc);
  if (!useSharedPath) dropOwnPath();
  QTR1_RETURN(rc);
}

int DS_SQLRequest::open() {
  QTR1_FUNCTION("open");
  if (state != 2) QTR1_RETURN(DS_WRONG_STATE);
  int rc = SQL1_Open(request, inputDescriptor);
  if (rc == YHB_OK) {
    state = 3;
    QTR1_RETURN(rc);
  }
  QTR1_TRACE_IF(QTR1_ERROR, "SQL <%s> open failed. %d", sql ? sql : "", rc);
  (void)SQL1_DropRequest(&request);
  // With an own path, dropOwnPath below then sets the state to 0.
  inputDescriptor = rowDescriptor = nullptr;
  state = 1;  // the path stays ready; the request is gone
  report(rc);
  if (!useSharedPath) dropOwnPath();
  QTR1_RETURN(rc);
}

int DS_SQLRequest::close() {
  // A failed close leaves the state at 3.
  if (state != 3) return DS_WRONG_STATE;
  int rc = SQL1_Close(request);
  if (rc == YHB_OK) state = 2;
  return report(rc);
}

int DS_SQLRequest::drop() {
  // Only a closed request (state 2) can be dropped; an open one must be closed first.
  if (state != 2) return DS_WRONG_STATE;
  int rc = SQL1_DropRequest(&request);
  if (rc == YHB_OK) {
    state = 1;
    inputDescriptor = rowDescriptor = nullptr;
  }
  return report(rc);
}

int DS_SQLRequest::setInputValue(int column, const void* data, int length) {
  if (state != 2 || !inputDescriptor || column < 0 || column >= inputDescriptor->used || length < 0) {
    return DS_WRONG_STATE;
  }
  YHB_Entry& e = inputDescriptor->entry[column];
  // The copy is cut to the entry's maximum: a length of 10 with a maximum of 4 stores 4 bytes. A
  // length of 0 stores nothing and sets the entry's length to 0.
  int n = std::min<int>(length, e.maxLength);
  if (n > 0) std::memcpy(e.data, data, static_cast<size_t>(n));
  e.length = static_cast<uint16_t>(n);
  return YHB_OK;
}

int DS_SQLRequest::setInputValue(int column, const char* text, int length) {
  if (state != 2 || !inputDescriptor || column < 0 || column >= inputDescriptor->used || !text) {
    return DS_WRONG_STATE;
  }
  YHB_Entry& e = inputDescriptor->entry[column];
  // -1 means strlen(text), and any other negative length counts as 0. The conversions below happen
  // only for -1.
  bool ownLength = length == -1;
  size_t n = ownLength ? std::strlen(text) : static_cast<size_t>(std::max(length, 0));
  n = std::min<size_t>(n, e.maxLength);
  uint16_t type = baseType(e.type);
  auto copyText = [&] {
    std::memcpy(e.data, text, n);
    e.length = static_cast<uint16_t>(n);
  };
  switch (type) {
    case 448:
    case 1018:
      copyText();
      return YHB_OK;
    case 452:
    case 1022:
      // Blank-padded to the maximum, with the entry's length left as it was: "ab" with a maximum
      // of 8 becomes "ab" and six blanks.
      std::memset(e.data, ' ', e.maxLength);
      std::memcpy(e.data, text, n);
      return YHB_OK;
    default:
      break;
  }
  // Types other than the four text codes above take an explicit length only as -1.
  if (!ownLength) return DS_WRONG_STATE;
  auto store = [&](const void* value, size_t bytes) {
    bytes = std::min<size_t>(bytes, e.maxLength);
    std::memcpy(e.data, value, bytes);
    e.length = static_cast<uint16_t>(bytes);
  };
  switch (type) {
    case 500: {
      // Base 0 accepts "0x" and a leading 0 for octal, while 496 and 1006 read base 10. So "0x10"
      // stores 16 here but 0 for a 496 entry.
      int16_t v = static_cast<int16_t>(std::strtol(text, nullptr, 0));
      store(&v, sizeof v);
      return YHB_OK;
    }
    case 2: {
      uint16_t v = static_cast<uint16_t>(std::strtoul(text, nullptr, 0));
      store(&v, sizeof v);
      return YHB_OK;
    }
    case 480:
    case 1000: {
      double v = std::strtod(text, nullptr);
      store(&v, sizeof v);
      return YHB_OK;
    }
    case 496: {
      int32_t v = static_cast<int32_t>(std::strtol(text, nullptr, 10));
      store(&v, sizeof v);
      return YHB_OK;
    }
    case 1006: {
      uint32_t v = static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
      store(&v, sizeof v);
      return YHB_OK;
    }
    case 1008:
      // Hex applies only with a "0x" prefix, at least one digit and a maximum of 4 or less. The
      // width follows the maximum: "0x1ff" with a maximum of 1 stores 0xff. Any other text falls
      // through to copyText.
      if (std::strlen(text) >= 3 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
          e.maxLength <= 4) {
        unsigned long v = std::strtoul(text + 2, nullptr, 16);
        if (e.maxLength == 1) {
          uint8_t b = static_cast<uint8_t>(v);
          store(&b, 1);
        } else if (e.maxLength == 2) {
          uint16_t w = static_cast<uint16_t>(v);
          store(&w, 2);
        } else if (e.maxLength == 4) {
          uint32_t d = static_cast<uint32_t>(v);
          store(&d, 4);
        } else {
          copyText();
        }
        return YHB_OK;
      }
      break;
    default:
      break;
  }
  copyText();
  return YHB_OK;
}

int DS_SQLRequest::setInputValue(int column, int32_t value) {
  if (state != 2 || !inputDescriptor || column < 0 || column >= inputDescriptor->used) return DS_WRONG_STATE;
  YHB_Entry& e = inputDescriptor->entry[column];
  // The four bytes are stored in the machine's own byte order.
  if (baseType(e.type) != YHB_INTEGER || e.maxLength < 4) return DS_WRONG_STATE;
  std::memcpy(e.data, &value, 4);
  e.length = 4;
  return YHB_OK;
}

YHB_Entry* DS_SQLRequest::cleanInputValue(int column) {
  // Does not check the state, and the entry's length is left as it is.
  if (!inputDescriptor || column < 0 || column >= inputDescriptor->used) return nullptr;
  YHB_Entry& e = inputDescriptor->entry[column];
  uint16_t type = baseType(e.type);
  if (type == 452 || type == 1022) {
    std::memset(e.data, ' ', e.maxLength);
  } else if (type != 448) {
    std::memset(e.data, 0, e.maxLength);
  }
  return &e;
}

int DS_SQLSelect::fetch() {
  if (state != 3) return DS_WRONG_STATE;
  int rc = SQL1_Fetch(result, rowDescriptor);
  // The end of the rows is returned without being reported as a failure.
  if (rc != YHB_NO_MORE_ROWS) report(rc);
  return rc;
}

int DS_SQLSelect::fetch(int column, void* buffer) {
  if (state != 3 || !rowDescriptor || column < 0 || column >= rowDescriptor->used || !buffer) {
    return DS_WRONG_STATE;
  }
  const YHB_Entry& e = rowDescriptor->entry[column];
  // Copies the row's current length, but buffer must have room for the maximum length.
  std::memcpy(buffer, e.data, e.length);
  return YHB_OK;
}

int DS_SQLTransaction::executeTransaction() {
  // A failed open has already released its request, so close is only tried after a successful
  // open.
  int rc = open();
  if (rc != YHB_OK) return rc;
  return close();
}
