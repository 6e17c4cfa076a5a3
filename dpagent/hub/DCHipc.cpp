/*
 * Passes messages from the IPC server thread to the dispatcher through a ring of IPC_QSIZE slots
 * guarded by one mutex, holding at most IPC_QSIZE - 1 messages. In server mode startup allocates
 * the ring and starts a joinable thread running IPCServer; client modes call IPCClient instead.
 * ipc_put_data copies a message, with its address, client name, connection number and control
 * flag, into the slot after the last one held, and ipc_get_data copies the oldest one out into the
 * caller's growable buffer. Each side first watches the atomic count without the lock, then waits
 * on a condition variable that the other side signals only when it has registered as waiting.
 * ipc_shutdown sets a flag that ends every wait, and destruction joins the thread before the ring
 * is freed.
 */
#include "DCHipc.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dchProcess.h"
#include "qtr1.h"
#include "yqz0.h"
#include "yqza.h"

QTR1_UNIT("dchub", "06.10");

// Only _error is set, so the object reports failure from the start.
DCHipc::DCHipc() {
  QTR1_FUNCTION("DCHipc::DCHipc");
  QTR1_TRACE_IF(QTR1_ERROR, "Error: this constructor should not be used.");
  _error = 1;
}

DCHipc::DCHipc(short typeOfService) : _typeOfService(typeOfService) {
  QTR1_FUNCTION("DCHipc::DCHipc");
  // The IPC type is read once here and is only traced in this code.
  _ipcType = static_cast<short>(YQZA_GetIPCtype());
  QTR1_TRACE_IF(QTR1_FLOW, "YQZA_DCH_IPCTYPE<%d> IPC_QSIZE<%d>", _ipcType, IPC_QSIZE);
  QTR1_TRACE_IF(QTR1_FLOW, "typeOfService<%d>", _typeOfService);
}

// The thread is stopped and joined before the ring is freed, because the server thread may still
// be blocked on the ring's lock or conditions inside ipc_put_data.
DCHipc::~DCHipc() {
  stopServerThread();
  ipc_delete_cb();
}

// `ignored` and `connectTo` reach only IPCClient. The value returned for a server is not proof
// that it serves: an IPCServer failure sets _error later, from the thread.
int DCHipc::startup(int ignored, int connectTo) {
  QTR1_FUNCTION("DCHipc::startup");
  switch (_typeOfService) {
    case DCH_SERVICE_SERVER:
      QTR1_TRACE_IF(QTR1_FLOW, "DCHipc SERVER Service initializing.");
      _error = 0;
      // A failed allocation has already set _error to 1, so startup returns 1 without a thread.
      if (ipc_new_cb() != 0) break;
      // Joinable, so that destruction can wait until the thread has let go
      // of the endpoint.
      if (YQZ0_CreateThread(IPCServerThread, this, 0, &_serverThread) != 0) {
        QTR1_TRACE_IF(QTR1_ERROR, "Error: IPCServerThread thread failed creation.");
        _error = 1;
      } else {
        // Only a started thread is joined in stopServerThread; after a failed creation this stays
        // false.
        _serverStarted = true;
      }
      break;
    case DCH_SERVICE_CLIENT:
    case DCH_SERVICE_CLIENT_NO_TCP:
      QTR1_TRACE_IF(QTR1_FLOW, "DCHipc CLIENT Service initializing.");
      _error = IPCClient(ignored, connectTo, _typeOfService);
      if (_error != 0) QTR1_TRACE_IF(QTR1_ERROR, "Error: IPCClient failed.");
      break;
    default:
      QTR1_TRACE_IF(QTR1_ERROR, "Error: Invalid type of service for DCHipc: %d", _typeOfService);
      _error = 1;
      break;
  }
  QTR1_RETURN(_error.load());
}

// Runs on the server thread; a failure of IPCServer is reported only through _error.
void* DCHipc::IPCServerThread(void* endpoint) {
  QTR1_FUNCTION("IPCServerThread");
  auto* self = static_cast<DCHipc*>(endpoint);
  if (self->IPCServer() != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: IPCServer initialization failure, cannot continue processing.");
    self->_error = 1;
  }
  QTR1_RETURN(static_cast<void*>(nullptr));
}

// Safe to call twice: the shutdown flag first ends any wait on the ring so the thread can reach
// its end, and clearing _serverStarted keeps the destructor's call from joining again.
void DCHipc::stopServerThread() {
  _stopping = true;
  ipc_shutdown();
  if (_serverStarted) {
    interruptServer();
    pthread_join(_serverThread, nullptr);
    _serverStarted = false;
  }
}

int DCHipc::ipc_new_cb() {
  QTR1_FUNCTION("DCHipc::ipc_new_cb");
  // Zeroing leaves an empty ring (no slot buffers, zero capacities and counts, start index 0, no
  // shutdown) before the lock and conditions are set up.
  auto* q = new (std::nothrow) ipcCircularBuffer;
  if (!q) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: failed to allocate a circular buffer.");
    _error = 1;
    QTR1_RETURN(1);
  }
  memset(q, 0, sizeof *q);
  YQZ0_InitializeMutex(&q->lock);
  YQZ0_InitializeCondVar(&q->spaceFree);
  YQZ0_InitializeCondVar(&q->dataReady);
  _queue = q;
  QTR1_RETURN(0);
}

// Slot buffers come from malloc in ipc_put_data, hence free; this must run only once no thread
// uses the ring.
void DCHipc::ipc_delete_cb() {
  if (!_queue) return;
  pthread_mutex_destroy(&_queue->lock);
  pthread_cond_destroy(&_queue->spaceFree);
  pthread_cond_destroy(&_queue->dataReady);
  for (char* b : _queue->buffers) free(b);
  delete _queue;
  _queue = nullptr;
}

void DCHipc::ipc_shutdown() {
  if (!_queue) return;
  if (YQZA_GetLock(&_queue->lock, this) != 0) return;
  // Set under the lock, so a thread between its check of the flag and its condition wait cannot
  // miss the broadcast; the release store also reaches the lock-free watchers.
  __atomic_store_n(&_queue->shutdown, true, __ATOMIC_RELEASE);
  // Both conditions are broadcast, so a blocked producer and a blocked consumer both wake and see
  // the flag.
  pthread_cond_broadcast(&_queue->spaceFree);
  pthread_cond_broadcast(&_queue->dataReady);
  YQZA_ReleaseLock(&_queue->lock, this);
}

namespace {

// Returns when `ready` holds for the number of queued messages, the queue is
// shut down, or the watch is over; takes no lock. The dispatcher watches for a
// message, the server thread for room: each side has one thread.
template <typename Ready>
void watchQueue(const ipcCircularBuffer* q, Ready ready) {
  dchWatch([&] {
    // Each call probes up to 64 times, pausing the CPU between probes on x86, and tells dchWatch
    // whether the wait is over.
    for (int i = 0; i < 64; ++i) {
      if (ready(__atomic_load_n(&q->num_full, __ATOMIC_ACQUIRE)) || __atomic_load_n(&q->shutdown, __ATOMIC_ACQUIRE))
        return true;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    return false;
  });
}

void awaitMessage(const ipcCircularBuffer* q) {
  watchQueue(q, [](int held) { return held != 0; });
}

// A full queue usually has room again within one request's processing;
// caught while watching, the server thread costs the dispatcher no wake-up.
void awaitSpace(const ipcCircularBuffer* q) {
  // Room means fewer than IPC_QSIZE - 1 held; with an IPC_QSIZE of 8 the ring holds at most 7
  // messages.
  watchQueue(q, [](int held) { return held != IPC_QSIZE - 1; });
}

}  // namespace

// Reports through _error only. Rejects a negative length or a null message with a positive length.
// Without a ring it returns with _error left 0.
void DCHipc::ipc_put_data(int length, const char* message, const void* address,
                          int addressLength, const char* clientName, int connectedSockFD,
                          bool control) {
  QTR1_FUNCTION("DCHipc::ipc_put_data");
  _error = 0;
  ipcCircularBuffer* q = _queue;
  if (!q) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: ipcCircularBuffer has not been allocated");
    QTR1_RETURN_VOID();
  }
  if (length < 0 || (length > 0 && !message)) {
    _error = 1;
    QTR1_RETURN_VOID();
  }
  // Only a hint: the watch may end without room, so the loop below repeats the check under the
  // lock.
  awaitSpace(q);
  if (YQZA_GetLock(&q->lock, this) != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: unable to acquire ipcCircularBuffer lock");
    _error = 1;
    QTR1_RETURN_VOID();
  }
  bool waitFailed = false;
  // Rechecked after each wake-up, since a wait can end without a freed slot; the producerWaiting
  // count lets the consumer skip signalling when nobody waits.
  while (q->num_full == IPC_QSIZE - 1 && !q->shutdown) {
    QTR1_TRACE_IF(QTR1_FLOW, "Waiting for circular buffers to be freed.");
    ++q->producerWaiting;
    const int rc = pthread_cond_wait(&q->spaceFree, &q->lock);
    --q->producerWaiting;
    if (rc != 0) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: pthread_cond_wait failed. rc=%d errno=%d", rc, errno);
      _error = 1;
      waitFailed = true;
      break;
    }
  }
  // Shutdown wins even when room appeared: the message is dropped and _error set.
  if (q->shutdown) {
    _error = 1;
    YQZA_ReleaseLock(&q->lock, this);
    QTR1_RETURN_VOID();
  }
  bool wake = false;
  if (!waitFailed) {
    // The slot after the last held one; with start_idx 6, three held and an IPC_QSIZE of 8, (6 +
    // 3) % 8 gives slot 1.
    const int slot = (q->start_idx + q->num_full) % IPC_QSIZE;
    bool stored = true;
    // Capacity must exceed the length, keeping a zero byte after the message. Taking IPC_QCHUNK as
    // 4096: a new slot gets 4096, or 5001 for a 5000-byte message; an existing 4096-byte slot
    // grows to 8192 for 5000 bytes.
    if (!q->buffers[slot] || q->capacities[slot] <= length) {
      int capacity;
      if (!q->buffers[slot]) {
        capacity = length >= IPC_QCHUNK ? length + 1 : IPC_QCHUNK;
      } else {
        capacity = q->capacities[slot];
        while (capacity <= length) capacity += IPC_QCHUNK;
      }
      char* fresh = static_cast<char*>(malloc(static_cast<size_t>(capacity)));
      // On failure the old buffer stays and the message is dropped; num_full is not raised.
      if (!fresh) {
        QTR1_TRACE_IF(QTR1_ERROR, "Error: allocating %d bytes for circular buffer slot %d", capacity, slot);
        _error = 1;
        stored = false;
      } else {
        free(q->buffers[slot]);
        memset(fresh, 0, static_cast<size_t>(capacity));
        q->buffers[slot] = fresh;
        q->capacities[slot] = capacity;
        q->dirty[slot] = 0;
      }
    }
    if (stored) {
      // The buffer stays zero beyond the message: only what the previous
      // message left there needs clearing.
      char* b = q->buffers[slot];
      // Previous message of 100 bytes, new one of 40: bytes 40 to 99 are zeroed, so the buffer is
      // zero from `length` to its end again.
      if (q->dirty[slot] > length) memset(b + length, 0, static_cast<size_t>(q->dirty[slot] - length));
      if (length > 0) memcpy(b, message, static_cast<size_t>(length));
      q->dirty[slot] = length;
      q->lengths[slot] = length;
      ipcQueueSlot& s = q->slots[slot];
      // The address length is clamped to 0 to IPC_ADDRSIZE; a null address stores that many zero
      // bytes.
      if (addressLength < 0) addressLength = 0;
      if (addressLength > IPC_ADDRSIZE) addressLength = IPC_ADDRSIZE;
      // Zero beyond the address, as a whole fresh slot would be.
      const int oldAddressLength = s.addressLength;
      if (address) memcpy(s.address, address, static_cast<size_t>(addressLength));
      else memset(s.address, 0, static_cast<size_t>(addressLength));
      if (oldAddressLength > addressLength)
        memset(s.address + addressLength, 0, static_cast<size_t>(oldAddressLength - addressLength));
      s.addressLength = addressLength;
      // The name is cut to IPC_NAMESIZE - 1 characters and terminated; strncpy pads a shorter name
      // with zeros. Without a name the field holds spaces.
      if (clientName) {
        strncpy(s.clientName, clientName, IPC_NAMESIZE - 1);
        s.clientName[IPC_NAMESIZE - 1] = '\0';
      } else {
        memset(s.clientName, ' ', IPC_NAMESIZE - 1);
        s.clientName[IPC_NAMESIZE - 1] = '\0';
      }
      s.connectedSockFD = connectedSockFD;
      s.control = control;
      // A release store after the slot is filled, because awaitMessage reads num_full without the
      // lock.
      __atomic_store_n(&q->num_full, q->num_full + 1, __ATOMIC_RELEASE);
    }
    // Signalled after the lock is let go, so that the woken dispatcher does
    // not block on it at once; nobody to wake when it is not waiting.
    wake = q->consumerWaiting > 0;
  }
  // A failed release sets _error, yet a waiting dispatcher is still signalled.
  if (YQZA_ReleaseLock(&q->lock, this) != 0) _error = 1;
  if (wake) {
    const int rc = pthread_cond_signal(&q->dataReady);
    if (rc != 0) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: pthread_cond_signal failed. rc=%d errno=%d", rc, errno);
      _error = 1;
    }
  }
  QTR1_RETURN_VOID();
}

// Returns the message length, or -1 on a bad argument, shutdown or failure. *buffer must be null
// or from malloc, since it is freed when replaced; addressOut and clientNameOut need IPC_ADDRSIZE
// and IPC_NAMESIZE bytes.
int DCHipc::ipc_get_data(char** buffer, int* bufferSize, void* addressOut, int* addressLength,
                         char* clientNameOut, int* connectedSockFD, bool* control) {
  QTR1_FUNCTION("DCHipc::ipc_get_data");
  _error = 0;
  ipcCircularBuffer* q = _queue;
  if (!q || !buffer || !bufferSize) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: ipcCircularBuffer has not been allocated");
    _error = 1;
    QTR1_RETURN(-1);
  }
  awaitMessage(q);
  if (YQZA_GetLock(&q->lock, this) != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: unable to acquire ipcCircularBuffer lock");
    _error = 1;
    QTR1_RETURN(-1);
  }
  int length = -1;
  bool waitFailed = false;
  while (q->num_full == 0 && !q->shutdown) {
    QTR1_TRACE_IF(QTR1_FLOW, "Waiting for circular buffers to be populated.");
    ++q->consumerWaiting;
    const int rc = pthread_cond_wait(&q->dataReady, &q->lock);
    --q->consumerWaiting;
    if (rc != 0) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: pthread_cond_wait failed. rc=%d errno=%d", rc, errno);
      waitFailed = true;
      break;
    }
  }
  bool wake = false;
  if (waitFailed || q->shutdown) {
    _error = 1;
  } else {
    const int slot = q->start_idx;
    const int capacity = q->capacities[slot];
    bool fits = true;
    // Sized to the slot's capacity, not the message, so the copy always ends in at least one zero
    // byte.
    if (!*buffer || *bufferSize < capacity) {
      char* fresh = static_cast<char*>(malloc(static_cast<size_t>(capacity)));
      if (!fresh) {
        QTR1_TRACE_IF(QTR1_ERROR, "Error: allocating %d bytes for the request buffer", capacity);
        _error = 1;
        fits = false;
      } else {
        free(*buffer);
        *buffer = fresh;
        *bufferSize = capacity;
      }
    }
    if (fits) {
      // The whole buffer is cleared each time, so nothing of a longer earlier message remains.
      memset(*buffer, 0, static_cast<size_t>(*bufferSize));
      length = q->lengths[slot];
      memcpy(*buffer, q->buffers[slot], static_cast<size_t>(length));
      const ipcQueueSlot& s = q->slots[slot];
      if (clientNameOut) memcpy(clientNameOut, s.clientName, IPC_NAMESIZE);
      if (addressLength) *addressLength = s.addressLength;
      if (addressOut) memcpy(addressOut, s.address, static_cast<size_t>(s.addressLength));
      if (connectedSockFD) *connectedSockFD = s.connectedSockFD;
      if (control) *control = s.control;
      QTR1_TRACE_IF(QTR1_FLOW, ">> clientName set to <%s>", s.clientName);
      QTR1_TRACE_IF(QTR1_FLOW, "connectedSockFD set to <%d>", s.connectedSockFD);
    }
    // A message that could not be delivered is dropped all the same: the
    // producer must not stay blocked behind it.
    q->start_idx = (q->start_idx + 1) % IPC_QSIZE;
    // A release store, because awaitSpace reads num_full without the lock.
    __atomic_store_n(&q->num_full, q->num_full - 1, __ATOMIC_RELEASE);
    wake = q->producerWaiting > 0;
  }
  if (YQZA_ReleaseLock(&q->lock, this) != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: unable to release ipcCircularBuffer lock");
    _error = 1;
  }
  if (wake) pthread_cond_signal(&q->spaceFree);
  QTR1_RETURN(length);
}
