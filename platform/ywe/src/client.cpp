// The HTTP client: clients with a cookie store shared by their activities,
// activities on libcurl easy handles.
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <deque>
#include <mutex>
#include <new>
#include <string>

#include "entity_types.h"
#include "header.h"
#include "qtr1.h"
#include "ysz_curl.h"
#include "ywe1_client.h"

QTR1_UNIT("ywe", "01.00");

// One client: the curl share carries only cookies between its activities, and the proxy is copied
// into an activity when it is requested, so a later change affects only later requests.
struct YWE1_ClientRecord {
  CURLSH* share = nullptr;  // the cookie store
  std::mutex shareLock;     // taken by curl around the store
  std::mutex optionsLock;   // guards proxy
  std::string proxy;
};

// One fetch. During YWE1_RequestActivity the header and body callbacks fill headers, contentType
// and body; YWE1_Get then reads body from readOffset. contentLength stays -1 unless a transfer
// succeeded.
struct YWE1_ActivityRecord {
  YWE1_Client* client = nullptr;
  std::string url;
  int method = YWE1_METHOD_GET;
  bool requested = false;
  bool entityOpen = false;
  std::deque<YWE1_Header> headers;  // a deque keeps their addresses
  std::string contentType;
  std::string body;
  size_t readOffset = 0;
  int64_t contentLength = -1;
};

namespace {

constexpr long kDefaultFetchTimeout = 60;

// YWE_FETCH_TIMEOUT: seconds a fetch waits for its connection or for more
// data before it fails with YWE1_ERR_TIMEOUT; read once.
long fetchTimeoutSeconds() {
  // The lambda runs at the first call only. Trailing text, zero, a negative value or one above
  // 86400 falls back to 60; "90s" gives 60.
  static const long seconds = [] {
    const char* text = getenv("YWE_FETCH_TIMEOUT");
    if (text == nullptr || *text == '\0') return kDefaultFetchTimeout;
    char* end = nullptr;
    long value = strtol(text, &end, 10);
    return (*end == '\0' && value > 0 && value <= 86400) ? value : kDefaultFetchTimeout;
  }();
  return seconds;
}

// The default proxy of new clients (client 0).
std::mutex g_defaultLock;
std::string& defaultProxy() {
  // Allocated and never freed, so the string outlives the static destruction of other objects.
  static std::string* proxy = new std::string;
  return *proxy;
}

// One mutex serves every kind of shared data and both access kinds; curl passes the client as user
// through CURLSHOPT_USERDATA.
void lockShare(CURL*, curl_lock_data, curl_lock_access, void* user) {
  static_cast<YWE1_Client*>(user)->shareLock.lock();
}

void unlockShare(CURL*, curl_lock_data, void* user) {
  static_cast<YWE1_Client*>(user)->shareLock.unlock();
}

size_t collectBody(char* data, size_t size, size_t count, void* user) {
  YWE1_Activity* a = static_cast<YWE1_Activity*>(user);
  try {
    a->body.append(data, size * count);
  } catch (const std::bad_alloc&) {
    return 0;  // ends the transfer with a write error
  }
  return size * count;
}

// Strips white space at both ends, the line's own CR LF included: "  text/html\r\n" gives
// "text/html".
std::string trimmed(const char* p, size_t n) {
  size_t b = 0, e = n;
  while (b < e && isspace(static_cast<unsigned char>(p[b]))) ++b;
  while (e > b && isspace(static_cast<unsigned char>(p[e - 1]))) --e;
  return std::string(p + b, e - b);
}

// Header lines arrive one by one; a status line starts a new response (after
// "100 Continue", or an answer of a proxy), whose headers replace the ones
// before it.
size_t collectHeader(char* data, size_t size, size_t count, void* user) {
  YWE1_Activity* a = static_cast<YWE1_Activity*>(user);
  size_t n = size * count;
  try {
    // A status line drops the headers of any earlier response in the same transfer.
    if (n >= 5 && strncmp(data, "HTTP/", 5) == 0) {
      a->headers.clear();
      a->contentType.clear();
      return n;
    }
    const char* colon = static_cast<const char*>(memchr(data, ':', n));
    if (colon == nullptr) return n;  // the blank line at the end
    YWE1_Header h;
    h.name = trimmed(data, static_cast<size_t>(colon - data));
    // A name with blanks or control characters is no header: the line is
    // dropped, so that no caller takes it for one.
    if (h.name.empty() || std::any_of(h.name.begin(), h.name.end(), [](char c) {
          return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f;
        }))
      return n;
    h.value = trimmed(colon + 1, n - static_cast<size_t>(colon - data) - 1);
    // A bare CR or LF inside a value (the line's own end is trimmed) becomes a
    // blank: a value printed or passed on must not start a line of its own.
    std::replace_if(h.value.begin(), h.value.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    // The last Content-Type line wins; its name is matched without regard to case.
    if (strcasecmp(h.name.c_str(), "Content-Type") == 0) a->contentType = h.value;
    a->headers.push_back(std::move(h));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return n;
}

// The write error raised by either callback on allocation failure is not listed here and so
// reports YWE1_ERR_TRANSFER.
uint32_t statusOfTransfer(CURLcode code) {
  switch (code) {
    case CURLE_OK: return YWE1_OK;
    case CURLE_COULDNT_CONNECT: return YWE1_ERR_CONNECT;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return YWE1_ERR_RESOLVE;
    case CURLE_OPERATION_TIMEDOUT: return YWE1_ERR_TIMEOUT;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return YWE1_ERR_URL;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION: return YWE1_ERR_TLS;
    case CURLE_OUT_OF_MEMORY: return YWE1_ERR_NO_MEMORY;
    default: return YWE1_ERR_TRANSFER;
  }
}

// Only URLs that name their scheme: curl would take "host/path" as http and
// look the host up.
bool namesHttpScheme(const char* url, uint32_t length) {
  return (length > 7 && strncasecmp(url, "http://", 7) == 0) ||
         (length > 8 && strncasecmp(url, "https://", 8) == 0);
}

// A proxy longer than YWE1_PROXY_MAX or holding a zero byte is refused, and out is then left
// untouched.
int takeProxy(const YWE1_ProxyOptions* in, std::string* out) {
  if (in->length > YWE1_PROXY_MAX || memchr(in->proxy, '\0', in->length) != nullptr)
    return static_cast<int>(YWE1_ERR_ARGUMENT);
  out->assign(in->proxy, in->length);
  return 0;
}

void giveProxy(const std::string& proxy, YWE1_ProxyOptions* out) {
  // The whole structure is zeroed first, so text shorter than the buffer is followed by zero
  // bytes.
  memset(out, 0, sizeof *out);
  out->length = static_cast<uint32_t>(proxy.size());
  memcpy(out->proxy, proxy.data(), proxy.size());
}

}  // namespace

// The last two arguments are ignored. *client is cleared once the arguments pass, so every later
// failure leaves it null.
int YWE1_NewClient(YWE1_Client** client, int kind, int, int) {
  if (client == nullptr || kind != YWE1_CLIENT_HTTP) return static_cast<int>(YWE1_ERR_ARGUMENT);
  *client = nullptr;
  YWE1_Client* c = new (std::nothrow) YWE1_Client;
  if (c == nullptr) return static_cast<int>(YWE1_ERR_NO_MEMORY);
  // A throw-away handle runs curl's global initialisation first.
  if (CURL* first = ysz_curl::newHandle("", nullptr)) curl_easy_cleanup(first);
  c->share = curl_share_init();
  if (c->share == nullptr) {
    delete c;
    return static_cast<int>(YWE1_ERR_NO_MEMORY);
  }
  // Only cookies are shared; each activity makes and cleans up its own handle.
  curl_share_setopt(c->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  curl_share_setopt(c->share, CURLSHOPT_LOCKFUNC, lockShare);
  curl_share_setopt(c->share, CURLSHOPT_UNLOCKFUNC, unlockShare);
  curl_share_setopt(c->share, CURLSHOPT_USERDATA, c);
  {
    std::lock_guard<std::mutex> hold(g_defaultLock);
    // The client starts with a copy of the default proxy; a later change of the default does not
    // reach it.
    c->proxy = defaultProxy();
  }
  *client = c;
  return 0;
}

int YWE1_DeleteClient(YWE1_Client* client) {
  if (client == nullptr) return static_cast<int>(YWE1_ERR_ARGUMENT);
  curl_share_cleanup(client->share);
  delete client;
  return 0;
}

int YWE1_ClientOptions(YWE1_Client* client, int code, const YWE1_ProxyOptions* in,
                       YWE1_ProxyOptions* out) {
  // With a null client the default proxy of new clients is read or set. out receives the value
  // before in replaces it, so one call can swap them; a bad in is rejected before the lock,
  // changing nothing.
  if (code != YWE1_OPTION_PROXY) return static_cast<int>(YWE1_ERR_ARGUMENT);
  std::string next;
  if (in != nullptr) {
    int rc = takeProxy(in, &next);
    if (rc != 0) return rc;
  }
  std::lock_guard<std::mutex> hold(client != nullptr ? client->optionsLock : g_defaultLock);
  std::string& proxy = client != nullptr ? client->proxy : defaultProxy();
  if (out != nullptr) giveProxy(proxy, out);
  if (in != nullptr) proxy = next;
  return 0;
}

int YWE1_NewActivity(YWE1_Client* client, YWE1_Activity** activity, const char* url,
                     uint32_t urlLength, int method, int, int) {
  // The last two arguments are ignored. The URL is counted, not zero-terminated, and must hold no
  // zero byte.
  if (client == nullptr || activity == nullptr || url == nullptr ||
      (method != YWE1_METHOD_GET && method != YWE1_METHOD_HEAD) ||
      memchr(url, '\0', urlLength) != nullptr)
    return static_cast<int>(YWE1_ERR_ARGUMENT);
  *activity = nullptr;
  // *activity is already cleared here, so YWE1_ERR_URL also leaves it null.
  if (!namesHttpScheme(url, urlLength)) return static_cast<int>(YWE1_ERR_URL);
  YWE1_Activity* a = new (std::nothrow) YWE1_Activity;
  if (a == nullptr) return static_cast<int>(YWE1_ERR_NO_MEMORY);
  a->client = client;
  a->url.assign(url, urlLength);
  a->method = method;
  *activity = a;
  return 0;
}

int YWE1_RequestActivity(YWE1_Activity* activity, const YWE1_Header** headers) {
  QTR1_FUNCTION("YWE1_RequestActivity");
  if (headers != nullptr) *headers = nullptr;
  if (activity == nullptr) QTR1_RETURN(static_cast<int>(YWE1_ERR_ARGUMENT));
  if (activity->requested) QTR1_RETURN(static_cast<int>(YWE1_ERR_SEQUENCE));
  // Set before the transfer, so an activity is requested once only, even when the transfer fails.
  activity->requested = true;
  std::string proxy;
  {
    std::lock_guard<std::mutex> hold(activity->client->optionsLock);
    // The proxy is copied under optionsLock so a concurrent YWE1_ClientOptions cannot change it
    // mid-read; the handle gets the copy.
    proxy = activity->client->proxy;
  }
  CURL* curl = ysz_curl::newHandle(activity->url.c_str(), proxy.c_str());
  if (curl == nullptr) QTR1_RETURN(static_cast<int>(YWE1_ERR_NO_MEMORY));
  // With the client's share attached, cookies set by one activity are sent by later ones.
  curl_easy_setopt(curl, CURLOPT_SHARE, activity->client->share);
  curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");  // the cookie engine, no file
  if (activity->method == YWE1_METHOD_HEAD) curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  // A peer that accepts and then says nothing ends the fetch at the time-out.
  const long timeout = fetchTimeoutSeconds();
  // With the default 60 the connection phase may take 30 seconds, and a transfer fails after
  // moving under 1 byte a second for 60 seconds; a setting of 10 gives 10 and 10.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, std::min(timeout, 30L));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, timeout);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, activity);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collectHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, activity);
  // Blocks until the transfer ends; the callbacks run on this thread meanwhile.
  CURLcode code = curl_easy_perform(curl);
  long http = 0;
  // Read before cleanup, which ends the handle; http stays 0 when no response came.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &http);
  curl_off_t length = -1;
  curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  curl_easy_cleanup(curl);

  uint32_t rc = statusOfTransfer(code);
  if (rc != YWE1_OK) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: %s of [%s] failed: %s",
                  activity->method == YWE1_METHOD_HEAD ? "HEAD" : "GET", activity->url.c_str(),
                  curl_easy_strerror(code));
    // On failure whatever the callbacks collected is thrown away and contentLength stays -1.
    activity->headers.clear();
    activity->body.clear();
    QTR1_RETURN(static_cast<int>(rc));
  }
  activity->contentLength = length;
  // Headers are linked only now, since a status line may clear the list during the transfer. The
  // deque keeps element addresses across push_back, so the next pointers hold until the activity
  // is deleted.
  for (size_t i = 0; i + 1 < activity->headers.size(); ++i)
    activity->headers[i].next = &activity->headers[i + 1];
  if (headers != nullptr && !activity->headers.empty()) *headers = &activity->headers.front();
  // An HTTP error status is reported as YWE1_HTTP_ERROR plus the status (404 gives YWE1_HTTP_ERROR
  // + 404), with headers and body kept for reading.
  if (http >= 400 && http <= 599) QTR1_RETURN(static_cast<int>(YWE1_HTTP_ERROR + http));
  QTR1_RETURN(0);
}

// Allowed after a failed request too, which then shows an empty body; each call rewinds reading to
// the start.
int YWE1_OpenEntity(YWE1_Activity* activity, uint32_t* type, uint32_t* length) {
  if (activity == nullptr) return static_cast<int>(YWE1_ERR_ARGUMENT);
  if (!activity->requested) return static_cast<int>(YWE1_ERR_SEQUENCE);
  activity->entityOpen = true;
  activity->readOffset = 0;
  if (type != nullptr)
    *type = ywe_internal::entityType(activity->contentType.data(), activity->contentType.size());
  if (length != nullptr) {
    // A reported length is used even when the body held differs from it, as with HEAD; otherwise
    // the body size. Either is capped at UINT32_MAX.
    int64_t n = activity->contentLength >= 0 ? activity->contentLength
                                             : static_cast<int64_t>(activity->body.size());
    *length = static_cast<uint32_t>(std::min<int64_t>(n, UINT32_MAX));
  }
  return 0;
}

int YWE1_Get(YWE1_Activity* activity, void* buffer, uint32_t* length) {
  if (activity == nullptr || length == nullptr || (buffer == nullptr && *length != 0))
    return static_cast<int>(YWE1_ERR_ARGUMENT);
  if (!activity->entityOpen) return static_cast<int>(YWE1_ERR_SEQUENCE);
  size_t left = activity->body.size() - activity->readOffset;
  if (left == 0) {
    *length = 0;
    return static_cast<int>(YWE1_END_OF_ENTITY);
  }
  // With 10 bytes held, 4 read and *length 100, 6 are copied and *length becomes 6; the next call
  // returns YWE1_END_OF_ENTITY with *length 0.
  size_t n = std::min<size_t>(left, *length);
  memcpy(buffer, activity->body.data() + activity->readOffset, n);
  activity->readOffset += n;
  *length = static_cast<uint32_t>(n);
  return 0;
}

int YWE1_DeleteActivity(YWE1_Activity* activity) {
  if (activity == nullptr) return static_cast<int>(YWE1_ERR_ARGUMENT);
  // Header pointers handed out by YWE1_RequestActivity point into this record and are invalid
  // after this.
  delete activity;
  return 0;
}
