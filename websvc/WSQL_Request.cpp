// The request engine: request list, expiry thread, persisted requests,
// InitReq / Start / Fetch / Done and the hub-cache result reader.
#include "WSQL_Request.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "WSQL_Catalog.h"
#include "WSQL_HubCache.h"
#include "qkv1.h"
#include "qpk1.h"
#include "qtr1.h"

QTR1_UNIT("websvc", "07.140");

namespace {

// Shared list of every live request; the first constructor or initialize creates it, and terminate
// deletes it only when no request is left in it. Walks over it run under engineMutex, while
// removal relies on the list's own lock.
websvc::LinkedList* requestList = nullptr;
// Guards walks of requestList, REQ_ACTIVE changes made by release and locateRequest, the unlink
// done by the destructor, and the setup in initialize and terminate.
pthread_mutex_t engineMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_t expiryThread;
bool expiryThreadStarted = false;
// Signal record with two uses: a post ends the expiry thread, and during terminate a cancelled
// request's destructor posts 4 here. wakeupReady says whether the record is initialised, so posts
// after terminate destroyed it are skipped.
SignalRecord wakeup;
bool wakeupReady = false;
// Seconds a persisted request may sit idle before the expiry scan deletes it. initialize
// overwrites it from the environment.
int expirySeconds = 3600;
bool running = false;
// Orders Exit's post against the destructor's alias release.
std::mutex exitMutex;

// The condition variable is set to CLOCK_REALTIME so that the absolute deadline waitSignal builds
// with clock_gettime(CLOCK_REALTIME) is measured on the same clock.
void initSignal(SignalRecord* s) {
  pthread_mutex_init(&s->mutex, nullptr);
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_REALTIME);
  pthread_cond_init(&s->cond, &attr);
  pthread_condattr_destroy(&attr);
  s->status = 0;
  s->signalled = 0;
}

void destroySignal(SignalRecord* s) {
  pthread_cond_destroy(&s->cond);
  pthread_mutex_destroy(&s->mutex);
}

// REQUIRES: s->mutex.
void postLocked(SignalRecord* s, int status) {
  // The signalled flag latches the post, so a post made before anyone waits is not lost: the next
  // waitSignal or Fetch wait returns at once with this status.
  s->status = status;
  s->signalled = 1;
  pthread_cond_broadcast(&s->cond);
}

void post(SignalRecord* s, int status) {
  pthread_mutex_lock(&s->mutex);
  postLocked(s, status);
  pthread_mutex_unlock(&s->mutex);
}

// Waits until signalled or `seconds` (negative: for ever) have passed: the
// posted status, or ETIMEDOUT as a negative number.
int waitSignal(SignalRecord* s, int seconds) {
  // The deadline is computed once, before the loop, so spurious wake-ups do not stretch the wait.
  // With seconds 0 the deadline is already due: only a pending post is returned, otherwise
  // -ETIMEDOUT.
  pthread_mutex_lock(&s->mutex);
  timespec until;
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += seconds;
  int rc = 0;
  // Loops through spurious wake-ups while rc stays 0. A timeout or any other wait error ends the
  // loop.
  while (!s->signalled && rc == 0) {
    rc = seconds < 0 ? pthread_cond_wait(&s->cond, &s->mutex) : pthread_cond_timedwait(&s->cond, &s->mutex, &until);
  }
  // Consumes the post: a later wait starts unsignalled. For example, terminate's post(&wakeup, 1)
  // makes this return 1, while a 60-second timeout returns -ETIMEDOUT.
  int result = s->signalled ? s->status : -rc;
  s->signalled = 0;
  s->status = 0;
  pthread_mutex_unlock(&s->mutex);
  return result;
}

// Expiry thread body. It wakes every 60 seconds to run the expiry scan, and any posted status or
// non-timeout error ends it; terminate posts 1 and then joins it.
void* deleteExpiredRequests(void*) {
  QTR1_FUNCTION("deleteExpiredRequests");
  for (;;) {
    int rc = waitSignal(&wakeup, 60);
    if (rc != -ETIMEDOUT) {
      QTR1_TRACE_IF(QTR1_DETAIL, "Signal received: exiting rc=%d code=%d", rc, rc);
      break;
    }
    QTR1_TRACE_IF(QTR1_DETAIL, "Scouting for expired requests - Wakeup at %ld/%d rc=%d code=%d",
                  static_cast<long>(QKV1_GetTime()), 60, rc, rc);
    WSQL_Request::scanExpiredRequests();
  }
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------- parms copy

WSQL_ParmsCopy::WSQL_ParmsCopy(const WSQL_RequestParms& from) : _parms(from) {
  // Copies the whole record first, then replaces each string pointer, scalar and array alike, with
  // one held by this object. A persisted request can then keep its parameters after the caller's
  // record is gone.
  WSQL_RequestParms& p = _parms;
  p.name = keep(p.name);
  p.target = keep(p.target);
  for (auto& pa : p.parma) pa = {keep(pa.name), keep(pa.value)};
  for (auto& f : p.filters) f = {keep(f.column), keep(f.op), keep(f.value), f.isAttribute};
  for (auto& d : p.data) d = {keep(d.name), keep(d.op), keep(d.value)};
  for (auto& c : p.columns) c = keep(c);
  for (auto& v : p.values) v = keep(v);
  p.sql = keep(p.sql);
  p.thrunode = keep(p.thrunode);
  p.subSql = keep(p.subSql);
  p.handle = keep(p.handle);
  p.hubAlias = keep(p.hubAlias);
  p.situation = keep(p.situation);
  p.expire = keep(p.expire);
}

// Stores a copy of the text in _texts and returns the stored copy's pointer, so the string lives
// as long as this object.
const char* WSQL_ParmsCopy::keepText(const char* text) {
  _texts.emplace_back(text);
  return _texts.back().c_str();
}

// ---------------------------------------------------------------- engine

int WSQL_Request::initialize() {
  // Creates the list if no constructor has done so yet, readies the wake-up record, reads the
  // expiry interval and starts the expiry thread. The result is pthread_create's return code.
  QTR1_FUNCTION("initialize");
  pthread_mutex_lock(&engineMutex);
  if (requestList == nullptr) requestList = new websvc::LinkedList();
  initSignal(&wakeup);
  wakeupReady = true;
  const char* text = QKV1_GetEnv("YSZ_REQUEST_EXPIRY");
  if (text != nullptr) {
    // atoi turns non-numeric text into 0, which makes every persisted request expire on the first
    // scan after it is set.
    expirySeconds = atoi(text);
    QTR1_TRACE_IF(QTR1_DETAIL, "Request expiry interval set to %d seconds", expirySeconds);
  } else {
    expirySeconds = 3600;
  }
  int rc = pthread_create(&expiryThread, nullptr, deleteExpiredRequests, nullptr);
  // terminate joins the thread only when this is true.
  expiryThreadStarted = rc == 0;
  running = rc == 0;
  pthread_mutex_unlock(&engineMutex);
  QTR1_RETURN(rc);
}

int WSQL_Request::expiryInterval() { return expirySeconds; }

// Builds the trace line "table user[host] (address) handle". %.16s bounds the read because userid
// and clientHost are 16-byte fields that need not end in a terminator.
void WSQL_Request::traceText(char* out, size_t size) const {
  // The serving thread writes the texts until InitReq returns.
  bool ready = initialised();
  snprintf(out, size, "%s %.16s[%.16s] (%p) %d", ready && table != nullptr ? table->getTableName() : "",
           ready ? userid : "", ready ? clientHost : "", static_cast<const void*>(this), static_cast<int>(handle));
}

// Caller holds engineMutex. _unlinked makes the call idempotent, so the destructor skips it when
// the scan or terminate has already unlinked the request.
void WSQL_Request::unlinkLocked() {
  if (_unlinked) return;
  _unlinked = true;
  {
    std::lock_guard<std::mutex> hold(exitMutex);  // no Exit posts from here on
    // Releasing the alias under exitMutex means an Exit already inside its lock finishes its post
    // first. Any later Exit then finds no request for this handle.
    QPK1_ReleaseAlias(handle);
  }
  // The list's own lock guards the removal; a walk in progress only marks.
  if (requestList != nullptr) requestList->RemoveEntry(this);
}

// Clearing REQ_ACTIVE lets the expiry scan or terminate delete a persisted request, and lets
// locateRequest resume it.
void WSQL_Request::release() {
  pthread_mutex_lock(&engineMutex);
  state &= ~REQ_ACTIVE;
  pthread_mutex_unlock(&engineMutex);
}

// Posts WSQL_STATUS_CANCELLED to every request blocked in Fetch's async wait, so each Fetch
// returns with the cancel status.
void WSQL_Request::cancelWaiting() {
  QTR1_FUNCTION("cancelWaiting");
  pthread_mutex_lock(&engineMutex);
  if (requestList != nullptr) {
    websvc::LinkedListIter it(requestList);
    char text[160];
    while (auto* r = static_cast<WSQL_Request*>(it.Next())) {
      // REQ_WAITING is set by Fetch after InitReq: the completion record exists.
      if (!(r->state & REQ_WAITING)) continue;
      // REQ_WAITING is checked again under the completion mutex, because Fetch sets and clears it
      // only while holding that mutex.
      pthread_mutex_lock(&r->completion.mutex);
      if (r->state & REQ_WAITING) {
        postLocked(&r->completion, WSQL_STATUS_CANCELLED);
        // Clearing REQ_PERSIST removes the persisted bit, so expiry and terminate no longer handle
        // the request through their persisted branches.
        r->state &= ~REQ_PERSIST;
        r->traceText(text, sizeof(text));
        QTR1_TRACE_IF(QTR1_DETAIL, "Signal Cancel status=>%d %s", WSQL_STATUS_CANCELLED, text);
      }
      pthread_mutex_unlock(&r->completion.mutex);
    }
  }
  pthread_mutex_unlock(&engineMutex);
  QTR1_RETURN_VOID();
}

// Runs every 60 seconds on the expiry thread under engineMutex. Only initialised, persisted
// requests past their expiry are handled. Inactive ones are deleted; active async ones blocked in
// Fetch are cancelled; any other active one is left alone.
void WSQL_Request::scanExpiredRequests() {
  QTR1_FUNCTION("scanExpiredRequests");
  pthread_mutex_lock(&engineMutex);
  if (requestList != nullptr) {
    long now = QKV1_GetTime();
    websvc::LinkedListIter it(requestList);
    char text[160];
    while (auto* r = static_cast<WSQL_Request*>(it.Next())) {
      r->traceText(text, sizeof(text));
      if (!r->isPersisted() || !r->initialised()) {
        QTR1_TRACE_IF(QTR1_DETAIL, "Skipping Non-Persisted Request %s", text);
      } else if (!r->isExpired(now)) {
        QTR1_TRACE_IF(QTR1_DETAIL, "Skipping Non-Expired Persist Request %s", text);
      } else if (!r->isActive()) {
        QTR1_TRACE_IF(QTR1_DETAIL, "Deleting Expired Persist Request %s", text);
        // Unlinking here, under the held engineMutex, makes the destructor skip its own lock of
        // engineMutex. Done(0) drops the statements before delete.
        r->unlinkLocked();
        r->Done(0);
        delete r;
      } else if (r->flags & REQ_ASYNC) {
        pthread_mutex_lock(&r->completion.mutex);
        if (r->state & REQ_WAITING) {
          postLocked(&r->completion, WSQL_STATUS_CANCELLED);
          r->state &= ~REQ_PERSIST;
          QTR1_TRACE_IF(QTR1_DETAIL, "Signal Cancel Persist Request status=>%d %s", WSQL_STATUS_CANCELLED, text);
        } else {
          QTR1_TRACE_IF(QTR1_DETAIL, "Skipping Active Expired Persist Asynch Request %s", text);
        }
        pthread_mutex_unlock(&r->completion.mutex);
      } else {
        QTR1_TRACE_IF(QTR1_DETAIL, "Skipping Active Expired Persist Request %s", text);
      }
    }
  }
  pthread_mutex_unlock(&engineMutex);
  QTR1_RETURN_VOID();
}

// Shutdown runs in order: stop the expiry thread, cancel waiting async requests and delete idle
// persisted ones, give active requests up to 10 seconds, then free the list and wake-up record
// only if no request is left.
int WSQL_Request::terminate() {
  QTR1_FUNCTION("terminate");
  pthread_mutex_lock(&engineMutex);
  running = false;
  pthread_mutex_unlock(&engineMutex);
  // Post 1 ends the expiry thread's wait, and the join below then returns.
  if (wakeupReady) post(&wakeup, 1);
  if (expiryThreadStarted) {
    pthread_join(expiryThread, nullptr);
    expiryThreadStarted = false;
  }
  bool someActive = false;
  char text[160];
  pthread_mutex_lock(&engineMutex);
  if (requestList != nullptr) {
    websvc::LinkedListIter it(requestList);
    while (auto* r = static_cast<WSQL_Request*>(it.Next())) {
      r->traceText(text, sizeof(text));
      bool waiting = false;
      // A request whose InitReq has not returned counts as active, so terminate later waits the
      // full 10 seconds for it.
      if (!r->initialised()) {
        // Still being set up by its serving thread: active.
        QTR1_TRACE_IF(QTR1_DETAIL, "Skipping Active Request %s", text);
        someActive = true;
        continue;
      }
      if (r->flags & REQ_ASYNC) {
        pthread_mutex_lock(&r->completion.mutex);
        if (r->state & REQ_WAITING) {
          postLocked(&r->completion, WSQL_STATUS_CANCELLED);
          r->state &= ~REQ_PERSIST;
          // REQ_TERMWAIT makes this request's destructor post 4 to wakeup, which ends the 1-second
          // wait below early.
          r->state |= REQ_TERMWAIT;
          waiting = true;
          QTR1_TRACE_IF(QTR1_DETAIL, "Signal Cancel status=>%d %s", WSQL_STATUS_CANCELLED, text);
        }
        pthread_mutex_unlock(&r->completion.mutex);
      }
      if (waiting) {
        QTR1_TRACE_IF(QTR1_DETAIL, "Wait on request cancel to Complete %s", text);
        // The cancelled request's destructor posts 4 before it waits for
        // the engine mutex to leave the list.
        waitSignal(&wakeup, 1);
        continue;
      }
      // Only idle persisted requests are deleted here. Any other request belongs to a serving
      // thread that deletes it itself.
      if (r->isPersisted() && !r->isActive()) {
        QTR1_TRACE_IF(QTR1_DETAIL, "Deleting Inactive Persist Request %s", text);
        r->unlinkLocked();
        r->Done(0);
        delete r;
      } else {
        QTR1_TRACE_IF(QTR1_DETAIL, r->isPersisted() ? "Skipping Active Persist Request %s" : "Skipping Active Request %s",
                      text);
        someActive = true;
      }
    }
  }
  pthread_mutex_unlock(&engineMutex);
  if (someActive) QTR1_TRACE_IF(QTR1_DETAIL, "Waiting %d seconds for Active Request(s) to complete", 10);
  // With active requests this waits up to 10 seconds, ended early by any post to wakeup. With
  // none, the zero wait only clears a pending post.
  if (wakeupReady) waitSignal(&wakeup, someActive ? 10 : 0);
  pthread_mutex_lock(&engineMutex);
  bool left = false;
  if (requestList != nullptr) {
    {
      // The iterator is scoped so it is destroyed before the list it walks may be deleted below.
      websvc::LinkedListIter it(requestList);  // finished before the list may go
      while (auto* r = static_cast<WSQL_Request*>(it.Next())) {
        left = true;
      QTR1_TRACE_IF(QTR1_DETAIL, "Active Request detected (%p) %d a=%d p=%d", static_cast<void*>(r),
                      static_cast<int>(r->handle), r->isActive() ? 1 : 0, r->isPersisted() ? 1 : 0);
      }
    }
    // The list is deleted only when it is empty, since late destructors still remove themselves
    // from it.
    if (!left) {
      delete requestList;
      requestList = nullptr;
    }
  }
  if (!left && wakeupReady) {
    destroySignal(&wakeup);
    wakeupReady = false;
  } else if (left) {
    // Late destructors still post to the wake-up record and unlink.
    QTR1_TRACE_IF(QTR1_DETAIL, "Requests left: engine records kept");
  }
  pthread_mutex_unlock(&engineMutex);
  QTR1_RETURN(0);
}

// ---------------------------------------------------------------- request

WSQL_Request::WSQL_Request(WSQL_Hub* hubObject, WSQL_HttpRequest* http) : hub(hubObject), httpRequest(http) {
  QTR1_FUNCTION("WSQL_Request");
  sql[0] = '\0';
  setExpiry();
  handle = QPK1_ReserveAlias(this);
  state |= REQ_ACTIVE;
  pthread_mutex_lock(&engineMutex);
  if (requestList == nullptr) requestList = new websvc::LinkedList();
  requestList->AppendEntry(this);
  pthread_mutex_unlock(&engineMutex);
  QTR1_RETURN_VOID();
}

// Order matters. Tell terminate first, then release the alias and leave the list, so no Exit or
// scan can reach the object. Only after that are the statements freed and the completion record
// destroyed.
WSQL_Request::~WSQL_Request() {
  QTR1_FUNCTION("~WSQL_Request");
  // A cancelled request tells terminate first, which holds the engine mutex
  // while it waits for that.
  if (completionReady) {
    pthread_mutex_lock(&completion.mutex);
    // REQ_TERMWAIT is read and cleared under the completion mutex, the same mutex terminate holds
    // when it sets the flag.
    if (state & REQ_TERMWAIT) {
      state &= ~REQ_TERMWAIT;
      if (wakeupReady) post(&wakeup, 4);
      QTR1_TRACE_IF(QTR1_DETAIL, "Signal term wait (%p) %d", static_cast<void*>(this), static_cast<int>(handle));
    }
    pthread_mutex_unlock(&completion.mutex);
  }
  // The request leaves the list before it stops being active, so that the
  // expiry scan never takes a request being deleted for an idle one. The
  // scan and terminate unlink what they delete under the mutex they hold
  // (so _unlinked is only ever set by the deleting thread).
  if (!_unlinked) {
    pthread_mutex_lock(&engineMutex);
    unlinkLocked();
    pthread_mutex_unlock(&engineMutex);
  }
  // Cleared only after unlinking, so the scan never sees this object inactive while it is still
  // listed.
  state &= ~REQ_ACTIVE;
  delete subSelect;
  delete select;
  if (ownsTable) delete table;
  if (completionReady) destroySignal(&completion);
  delete ownParms;
  QTR1_RETURN_VOID();
}

void WSQL_Request::setExpiry() {
  // Absolute expiry time. For example, now 1000 with expirySeconds 3600 gives 4600. Fetch calls
  // this again, so the expiry counts from the last fetch.
  _expiry = static_cast<int32_t>(QKV1_GetTime() + expirySeconds);
}

// Resumes a request by its handle only when it is idle, on the same hub, and the caller's first 16
// bytes of userid and password match. Otherwise it returns null, as it does for an unknown handle.
WSQL_Request* WSQL_Request::locateRequest(uint32_t number, WSQL_Hub* hubObject, const WSQL_RequestParms* p,
                                          WSQL_HttpRequest* http) {
  QTR1_FUNCTION("locateRequest");
  pthread_mutex_lock(&engineMutex);
  auto* r = static_cast<WSQL_Request*>(QPK1_ConvertAlias(number));
  if (r != nullptr) {
    bool same = r->hub == hubObject && !r->isActive() && p != nullptr &&
                std::memcmp(r->userid, p->userid, 16) == 0 && std::memcmp(r->password, p->password, 16) == 0;
    if (same) {
      r->httpRequest = http;
      // Marking the request active under engineMutex stops a concurrent expiry scan from deleting
      // it between this check and the caller's use.
      r->state |= REQ_ACTIVE;
      r->adoptParms(*p);
    } else {
      QTR1_TRACE_IF(QTR1_DETAIL, "Request %u not resumable by this call", number);
      r = nullptr;
    }
  }
  pthread_mutex_unlock(&engineMutex);
  QTR1_RETURN(r);
}

void WSQL_Request::adoptParms(const WSQL_RequestParms& from) {
  // The new copy is built before the old one is deleted, so `from` may safely point into strings
  // held by the current copy.
  auto* copy = new WSQL_ParmsCopy(from);
  delete ownParms;
  ownParms = copy;
  parms = copy->get();
}

// Returns a new table: a copy of the source with a WRITETIME column placed first. initRequest sets
// ownsTable for it, so the destructor deletes it.
WSQL_Table* WSQL_Request::CreateHistoricalTable(WSQL_Table* source) {
  auto* copy = new WSQL_Table(*source);
  auto* column = new WSQL_Column("WRITETIME", "Write_Time", 0);
  column->setType(452);
  copy->addColumnFirst(column);
  return copy;
}

int WSQL_Request::InitReq(WSQL_RequestParms* p, const char* action) {
  int rc = initRequest(p, action);
  // Set even when initRequest fails, so terminate and the scan stop treating the request as still
  // being set up. The release store publishes the fields written before it.
  _initialised.store(true, std::memory_order_release);
  return rc;
}

// Resolves the table, copies the parameters, sets persistence and the async completion, builds the
// SQL for the action and creates the statements. A non-zero return leaves select null, so Start
// later returns 5.
int WSQL_Request::initRequest(WSQL_RequestParms* p, const char* action) {
  QTR1_FUNCTION("InitReq");
  try {
    WSQL_Catalog* catalog = getAttributeCatalog();
    const char* name = p->name != nullptr ? p->name : "";
    if (catalog != nullptr) {
      if ((p->methods & METHOD_QY_GET) && (p->elements & ELEMENT_OBJECT_NAME))
        table = catalog->GetTableByObject(name);
      else
        table = catalog->GetTable(name);
      if (table == nullptr) {
        const char* dot = std::strchr(name, '.');
        // A name such as "Node.VStatus" has a 'V' right after the dot. It is retried as "Node."
        // plus "Status", i.e. "Node.Status", and viewMatched records the match.
        if (dot != nullptr && dot != name && dot[1] == 'V' && dot[2] != '\0') {
          std::string real(name, dot - name + 1);
          real += dot + 2;
          table = catalog->GetTable(real.c_str());
          if (table != nullptr) p->viewMatched = 1;
        }
      }
      // When a name is unknown but columns were given, a dynamic table is registered. If AddTable
      // refuses it, the entry already in the catalog is used instead.
      if (table == nullptr && p->columnCount > 0 && validName(name, true) == 0) {
        auto* t = new WSQL_Table(name, name, "DynamicObject");
        t->setDynamic(1);
        if (catalog->AddTable(t) == 0) {
          table = t;
        } else {
          delete t;
          table = catalog->GetTable(name);
        }
      }
    }
    adoptParms(*p);  // a persisted request outlives the caller's record
    flags = parms->options;
    // credentials points at this object's own userid buffer, which the next line fills.
    credentials = userid;
    std::memcpy(userid, parms->userid, 16);
    std::memcpy(password, parms->password, 16);
    std::memcpy(clientHost, parms->clientHost, 16);
    if (parms->elements & ELEMENT_PERSIST) {
      state |= REQ_PERSIST;
      // Persisted requests are always async, so their Fetch can be cancelled. With filters or
      // values they also bind inputs through markers.
      flags |= REQ_ASYNC;
      if (parms->filterCount > 0 || parms->valueCount > 0) flags |= OPT_INPUT_MARKERS;
    }
    // The completion record is created at most once. Exit receives the handle rather than the
    // address.
    if ((flags & REQ_ASYNC) && !completionReady) {
      initSignal(&completion);
      completionReady = true;
      notify.kind = YHB_NOTIFY_ROUTINE;
      notify.routine = &WSQL_Request::Exit;
      notify.argument = reinterpret_cast<void*>(static_cast<uintptr_t>(handle));
    }
    // This check comes after adoptParms and the completion setup, so the destructor still has
    // those to clean up on this error path.
    if (table == nullptr) {
      QTR1_TRACE_IF(QTR1_ERROR, "Unable to find table/object %s", name);
      if (httpRequest) httpRequest->setRequestError(WSQL_CLIENT_ERROR, "Invalid object name", name, 5);
      QTR1_RETURN(5);
    }
    if (parms->history) {
      table = CreateHistoricalTable(table);
      ownsTable = 1;
    }
    int rc;
    uint32_t kind;
    // The action is compared without regard to case. A null or unrecognised action builds a
    // SELECT.
    if (action != nullptr && strcasecmp(action, "insert") == 0) {
      rc = buildInsertSQL();
      kind = SQL_INSERT;
    } else if (action != nullptr && strcasecmp(action, "delete") == 0) {
      rc = buildDeleteSQL();
      kind = SQL_DELETE;
    } else if (action != nullptr && strcasecmp(action, "update") == 0) {
      rc = buildUpdateSQL();
      kind = SQL_UPDATE;
    } else {
      rc = buildSQL();
      kind = SQL_SELECT;
    }
    if (rc != 0) QTR1_RETURN(rc);
    flags |= kind;
    select = new DS_SQLSelect(hub, sql);
    parseResults = parms->parseResults;
    if ((flags & OPT_SUBSELECT) && parms->subSql != nullptr) subSelect = new DS_SQLSelect(hub, parms->subSql);
    QTR1_RETURN(0);
  } catch (...) {
    QTR1_TRACE_IF(QTR1_ERROR, "Abend detected creating Client Request");
    QTR1_RETURN(8);
  }
}

// Prepares a plain SELECT from the given text without a table or parameters. It returns 7 when the
// text plus its terminator does not fit the sql buffer.
int WSQL_Request::InitializeAuxReq(const char* sqlText) {
  if (std::strlen(sqlText) >= WSQL_SQL_SIZE) return 7;
  std::strcpy(sql, sqlText);
  flags |= SQL_SELECT;
  select = new DS_SQLSelect(hub, sql);
  return 0;
}

namespace {

// The first word of client SQL after blanks and comments, upper-cased.
std::string firstWord(const char* text) {
  const char* p = text;
  for (;;) {
    while (*p != '\0' && isspace(static_cast<unsigned char>(*p))) ++p;
    if (p[0] == '-' && p[1] == '-') {
      while (*p != '\0' && *p != '\n') ++p;
    } else if (p[0] == '/' && p[1] == '*') {
      const char* end = std::strstr(p + 2, "*/");
      p = end != nullptr ? end + 2 : p + std::strlen(p);
    } else {
      break;
    }
  }
  std::string word;
  while (isalpha(static_cast<unsigned char>(*p))) word += static_cast<char>(toupper(static_cast<unsigned char>(*p++)));
  return word;
}

}  // namespace

// A request counts as a write if it is an insert, delete or update, uses an update-type or WTO
// method, or sends raw SQL whose first word is not SELECT. Writes need WSQL_USER_UPDATE; reads are
// refused only for WSQL_USER_NONE. A refusal returns 6.
int WSQL_Request::verifyUser() {
  QTR1_FUNCTION("verifyUser");
  int access = hub->verifyUser(userid);
  bool writes = (flags & (SQL_INSERT | SQL_DELETE | SQL_UPDATE)) != 0;
  if (parms != nullptr) {
    if (parms->methods & (METHOD_UPDATE_TYPES | METHOD_QY_WTO)) writes = true;
    if (parms->sql != nullptr && firstWord(parms->sql) != "SELECT") writes = true;
  }
  bool refused = writes ? access != WSQL_USER_UPDATE : access == WSQL_USER_NONE;
  QTR1_RETURN(refused ? 6 : 0);
}

int WSQL_Request::Start() {
  QTR1_FUNCTION("Start");
  try {
    if (select == nullptr) QTR1_RETURN(5);
    if (verifyUser() != 0) {
      if (httpRequest) httpRequest->setRequestError(WSQL_CLIENT_ERROR, "Hub User Access List Validation Failed.", nullptr, 6);
      QTR1_RETURN(6);
    }
    int own = 0;
    // Requests using the QY method log on with their own credentials (own = 1). All other requests
    // share the hub's path.
    if (flags & OPT_QY_METHOD) {
      YHB_Logon* l = select->getLogon();
      std::memcpy(l->userid, userid, 16);
      std::memcpy(l->password, password, 16);
      std::memcpy(l->clientHost, clientHost, 16);
      own = 1;
    } else {
      select->shareHubPath();
    }
    int rc = select->login(own);
    if (rc != 0) {
      if (httpRequest) {
        switch (rc) {
          // These login codes are all reported as a logon validation failure, together with the
          // 16-byte userid terminated into user[17].
          case 1021: case 1005: case 1006: case 1010: case 1011: case 11: case 1015: case 8: {
            char user[17];
            std::memcpy(user, userid, 16);
            user[16] = '\0';
            httpRequest->setRequestError(WSQL_CLIENT_ERROR, "ZHX logon validation failed.", user, rc);
            break;
          }
          default:
            if (rc == 107 && !hub->isCompatible())
              httpRequest->setRequestError(WSQL_CLIENT_ERROR, "HUB Version is incompatible.", nullptr, rc);
            else
              httpRequest->setRequestError(WSQL_CLIENT_ERROR, "Unable to connect to ZHX.", hub->getName(), rc);
        }
      }
      QTR1_RETURN(rc);
    }
    // In sub-select mode each row fetched from subSelect binds the inputs of select, which is then
    // opened and closed once per row. The fetch that returns YHB_NO_MORE_ROWS ends the loop as
    // success.
    if ((flags & OPT_SUBSELECT) && (flags & OPT_INPUT_MARKERS) && subSelect != nullptr) {
      if (!own) subSelect->shareHubPath();
      std::memcpy(subSelect->getLogon(), select->getLogon(), sizeof(YHB_Logon));
      rc = subSelect->login(own);
      if (rc == 0) rc = subSelect->create();
      if (rc == 0) rc = select->create();
      if (rc == 0) rc = subSelect->open();
      while (rc == 0) {
        rc = subSelect->fetch();
        if (rc != 0) break;
        if (select->getState() < 2) {
          QTR1_TRACE_IF(QTR1_ERROR, "Request not Created %d.", select->getState());
          rc = 6;
          break;
        }
        rc = buildInput(parms);
        if (rc != 0) break;
        if (select->getState() == 3) (void)select->close();
        rc = select->open();
        if (rc == 0) rc = select->close();
      }
      if (rc == YHB_NO_MORE_ROWS) rc = 0;
    } else {
      // With a non-null completion record the open finishes through Exit, and Fetch then waits on
      // the completion record for that post.
      const YHB_Completion* n = ((flags & OPT_QY_METHOD) && (flags & REQ_ASYNC)) ? &notify : nullptr;
      // A persisted request always completes through Exit, so that the
      // expiry scan can cancel a wait that never ends.
      if (flags & REQ_ASYNC) n = &notify;
      rc = select->create(0, n);
      // Input markers can only be bound once the statement has been created, which is why
      // getState() must be 2.
      if (rc == 0 && (flags & OPT_INPUT_MARKERS)) {
        if (select->getState() != 2) {
          QTR1_TRACE_IF(QTR1_ERROR, "Request not Created %d.", select->getState());
          rc = 6;
        } else {
          rc = buildInput(parms);
        }
      }
    }
    if (rc != 0) QTR1_TRACE_IF(QTR1_ERROR, "Request Error %d.", rc);
    // Error -1 is mapped to 6 before it is returned.
    if (rc == -1) {
      QTR1_TRACE_IF(QTR1_ERROR, "Request Protocol Error (-1) %d.", rc);
      rc = 6;
    }
    QTR1_RETURN(rc);
  } catch (...) {
    QTR1_TRACE_IF(QTR1_ERROR, "Abend detected starting Client Request");
    QTR1_RETURN(8);
  }
}

// Binds one input per value, or per filter for a SELECT when no values exist. In sub-select mode
// an empty value takes the current subSelect row's column at the same index, clipped to its
// maxLength: length 40 with maxLength 32 binds 32 bytes.
int WSQL_Request::buildInput(const WSQL_RequestParms* p) {
  QTR1_FUNCTION("buildInput");
  if (p == nullptr || select == nullptr) QTR1_RETURN(1);
  if (p != parms) adoptParms(*p);
  p = parms;
  int count = 0;
  bool fromValues = p->valueCount > 0;
  if (fromValues)
    count = p->valueCount;
  else if (flags & SQL_SELECT)
    count = p->filterCount;
  bool secondary = (flags & OPT_SUBSELECT) && (flags & OPT_INPUT_MARKERS) && subSelect != nullptr;
  for (int i = 0; i < count; ++i) {
    const char* value = fromValues ? p->values[i] : p->filters[i].value;
    if (value == nullptr) value = "";
    int rc;
    if (secondary && value[0] == '\0' && subSelect->getRowDescriptor() != nullptr &&
        i < subSelect->getRowDescriptor()->used) {
      YHB_Entry& e = subSelect->getRowDescriptor()->entry[i];
      int length = e.length > e.maxLength ? e.maxLength : e.length;
      rc = select->setInputValue(i, static_cast<const void*>(e.data), length);
      QTR1_TRACE_IF(QTR1_DETAIL, "Input [%d/%d] column: %-10s value: %.*s", i, count, e.name, length, e.data);
    } else {
      rc = select->setInputValue(i, value, -1);
      QTR1_TRACE_IF(QTR1_DETAIL, "Input [%d/%d] column: %-10s value: %s", i, count, "", value);
    }
    if (rc != 0) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error %d Input [%d/%d] column: %s value: %s", rc, i, count, "", value);
      // A -1 from setInputValue is returned as 1. Other codes are passed through unchanged.
      QTR1_RETURN(rc == -1 ? 1 : rc);
    }
  }
  QTR1_RETURN(0);
}

// Refreshes the expiry, writes the TABLE header, opens the statement if needed, waits for async
// completion, then writes rows or an error. Persisted requests carry the handle in the header, so
// a client can resume them through locateRequest.
int WSQL_Request::Fetch(const char* action, int) {
  QTR1_FUNCTION("Fetch");
  setExpiry();
  TextBuffer* out = httpRequest != nullptr ? httpRequest->getResponse() : nullptr;
  const char* tableName = table != nullptr ? table->getTableName() : "";
  const char* object = table != nullptr && table->getObjectName() != nullptr ? table->getObjectName() : "";
  char head[512];
  if (isPersisted())
    snprintf(head, sizeof(head), "<TABLE name=\"%s\" handle=\"%d\">\n<OBJECT>%s</OBJECT>\n", tableName,
             static_cast<int>(handle), object);
  else
    snprintf(head, sizeof(head), "<TABLE name=\"%s\">\n<OBJECT>%s</OBJECT>\n", tableName, object);
  if (httpRequest) httpRequest->appendText(head);
  int rc = 0;
  bool subRequest = (flags & OPT_SUBSELECT) && (flags & OPT_INPUT_MARKERS);
  // No open happens here when the statement is already in state 3 or in sub-select mode, since
  // Start ran those opens.
  if (select != nullptr && select->getState() != 3 && !subRequest) {
    if (flags & REQ_ASYNC) {
      char text[160];
      traceText(text, sizeof(text));
      pthread_mutex_lock(&completion.mutex);
      // REQ_WAITING is set before the open so that cancelWaiting, the scan or terminate can post a
      // cancel while the completion is pending.
      state |= REQ_WAITING;
      pthread_mutex_unlock(&completion.mutex);
      rc = select->open();
      if (rc == 0) {
        QTR1_TRACE_IF(QTR1_DETAIL, "Request waiting... %s", text);
        pthread_mutex_lock(&completion.mutex);
        while (!completion.signalled) pthread_cond_wait(&completion.cond, &completion.mutex);
        rc = completion.status;
        completion.signalled = 0;
        completion.status = 0;
        state &= ~REQ_WAITING;
        pthread_mutex_unlock(&completion.mutex);
        QTR1_TRACE_IF(QTR1_DETAIL, "Request signaled  status=%d %s", rc, text);
      } else {
        pthread_mutex_lock(&completion.mutex);
        state &= ~REQ_WAITING;
        pthread_mutex_unlock(&completion.mutex);
      }
    } else {
      rc = select->open();
    }
  }
  if (rc != 0) {
    if (httpRequest) {
      if (rc == WSQL_STATUS_CANCELLED) {
        httpRequest->setRequestError(WSQL_SERVER_ERROR, "Request has been cancelled", nullptr, rc);
      } else {
        char message[64];
        snprintf(message, sizeof(message), "Unable to open request (%d)", rc);
        httpRequest->setRequestError(WSQL_SERVER_ERROR, message, nullptr, rc);
      }
    }
  } else if (select != nullptr && !subRequest) {
    writeRows(action, false);
  }
  (void)out;
  if (httpRequest) httpRequest->appendText("\n</TABLE>\n");
  QTR1_RETURN(rc);
}

// Completion callback registered in initRequest. Holding exitMutex across the lookup and the post
// keeps the destructor from releasing the alias and destroying the record while the post is in
// progress. Exceptions are swallowed.
void WSQL_Request::Exit(int status, void* argument) {
  QTR1_FUNCTION("Exit");
  // The argument is the request's handle, not its address: a completion
  // that arrives after the request was deleted finds nothing.
  auto number = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(argument));
  try {
    std::lock_guard<std::mutex> hold(exitMutex);
    auto* r = static_cast<WSQL_Request*>(QPK1_ConvertAlias(number));
    if (r != nullptr && r->completionReady) {
      post(&r->completion, status);
      QTR1_TRACE_IF(QTR1_DETAIL, "Signal request status=%d (%p) %d", status, static_cast<void*>(r),
                    static_cast<int>(number));
    } else {
      QTR1_TRACE_IF(QTR1_DETAIL, "Request Exit alias %d object(%p) != parm(%p) reqStatus %d ",
                    static_cast<int>(number), static_cast<void*>(r), argument, status);
    }
  } catch (...) {
    QTR1_TRACE_IF(QTR1_ERROR, "Request Exit Abend parm(%p) reqStatus %d", argument, status);
  }
  QTR1_RETURN_VOID();
}

// Closes and drops the sub-select, then the main statement, each under its own lock. A cancelled
// statement is dropped without closing it first. The result is always 0.
int WSQL_Request::Done(int status) {
  QTR1_FUNCTION("Done");
  if (subSelect != nullptr) {
    QKV1_GetLock(subSelect->getLock());
    if (subSelect->getState() == 3) (void)subSelect->close();
    if (subSelect->getState() >= 2) (void)subSelect->drop();
    QKV1_ReleaseLock(subSelect->getLock());
  }
  if (select != nullptr) {
    QKV1_GetLock(select->getLock());
    if (select->getState() == 3 && status != WSQL_STATUS_CANCELLED) (void)select->close();
    if (select->getState() >= 2) (void)select->drop();
    QKV1_ReleaseLock(select->getLock());
  }
  QTR1_RETURN(0);
}

// kind selects a column pair: 0 gives situation templates, 1 managed objects, 2 nodes. Null is
// returned when there is no statement, the open fails, either column is missing, or no row
// qualifies; the caller owns the returned list.
websvc::LinkedList* WSQL_Request::GetResults(int kind, char* buffer, int length) {
  QTR1_FUNCTION("GetResults");
  if (select == nullptr) QTR1_RETURN(static_cast<websvc::LinkedList*>(nullptr));
  if (select->getState() != 3 && select->open() != 0) QTR1_RETURN(static_cast<websvc::LinkedList*>(nullptr));
  YHB_Descriptor* row = select->getRowDescriptor();
  static const char* const names[3][2] = {{"TEMPLATE", "STATE"}, {"NAME", "NODE"}, {"NODE", "NODETYPE"}};
  int first = -1, second = -1;
  for (int i = 0; row != nullptr && i < row->used; ++i) {
    const char* qualified = row->entry[i].name;
    const char* dot = static_cast<const char*>(std::memchr(qualified, '.', row->entry[i].nameLength));
    // The column part follows the first dot of the qualified name, so "TABLE.NODE" matches "NODE".
    std::string column = dot != nullptr ? std::string(dot + 1, qualified + row->entry[i].nameLength)
                                        : std::string(qualified, row->entry[i].nameLength);
    if (column == names[kind][0]) first = i;
    if (column == names[kind][1]) second = i;
  }
  if (first < 0 || second < 0) {
    static const char* const errors[3] = {"Error: Can't find TEMPLATE or STATE", "Error: Can't find NODE or NAME",
                                          "Error: Can't find NODE or NODETYPE"};
    QTR1_TRACE_IF(QTR1_ERROR, "%s", errors[kind]);
    (void)select->close();
    QTR1_RETURN(static_cast<websvc::LinkedList*>(nullptr));
  }
  websvc::LinkedList* list = nullptr;
  while (select->fetch() == 0) {
    YHB_Entry& a = row->entry[first];
    YHB_Entry& b = row->entry[second];
    std::string av(reinterpret_cast<char*>(a.data), a.length > a.maxLength ? a.maxLength : a.length);
    std::string bv(reinterpret_cast<char*>(b.data), b.length > b.maxLength ? b.maxLength : b.length);
    if (list == nullptr) list = new websvc::LinkedList();
    if (kind == 0) {
      list->AppendEntry(new SitTemplate(av.c_str(), bv.c_str()));
    } else if (kind == 1) {
      // Rows whose second value begins with whitespace are skipped.
      if (!bv.empty() && isspace(static_cast<unsigned char>(bv[0]))) continue;
      list->AppendEntry(new ManagedObj(av.c_str(), bv.c_str()));
    } else {
      std::string type = bv;
      while (!type.empty() && type.back() == ' ') type.pop_back();
      // A blank or "M" type adds the node. A "V" type copies the first value into the caller's
      // buffer, which must hold length + 1 bytes, and stops the fetch. Any other type also stops
      // the fetch.
      if (!type.empty() && type != "M") {
        if (type == "V" && buffer != nullptr && length > 0) WSQL_CopyTrimmed(buffer, length + 1, av.c_str(), av.size());
        break;
      }
      // Holds up to 32 characters plus the terminator.
      char node[33];
      WSQL_CopyTrimmed(node, sizeof(node), av.c_str(), av.size());
      bool duplicate = false;
      // A linear walk over the nodes already collected, so each name appears in the list only
      // once.
      websvc::LinkedListIter it(list);
      while (auto* n = static_cast<Node*>(it.Next()))
        if (std::strcmp(n->name, node) == 0) duplicate = true;
      if (duplicate) {
        QTR1_TRACE_IF(QTR1_DETAIL, "Duplicate node name skipped \"%s\"", node);
        continue;
      }
      list->AppendEntry(new Node(node));
    }
  }
  (void)select->close();
  QTR1_RETURN(list);
}
