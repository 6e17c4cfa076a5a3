// The mail sender on libcurl's SMTP client: one easy handle per mail.
#include <curl/curl.h>

#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "qkv1.h"
#include "qtr1.h"
#include "ywh.h"

QTR1_UNIT("ywh", "06.10");

namespace {

// Lets curl_global_init run once per process, from the first mail, even when callers race.
std::once_flag curlInit;

// A null text counts as having no line end, so a null subject or title passes.
bool hasLineEnd(const char* text) {
  return text != nullptr && std::strpbrk(text, "\r\n") != nullptr;
}

// "smtp://host:port" for "host", "host:port" or "[v6]:port"; false for a
// server text that could change what the URL names.
bool serverUrl(const char* server, std::string* url) {
  std::string text(server);
  // Each refused character could reshape the URL: '@' adds user info, '/', '?' and '#' a path,
  // query or fragment, and blanks or line ends break the command.
  if (text.empty() || text.find_first_of("/@?#\\ \t\r\n") != std::string::npos) return false;
  std::string host = text;
  std::string port = "25";
  size_t colon = text.rfind(':');
  // A bracketed IPv6 literal keeps its brackets: "[::1]:2525" gives host "[::1]" and port "2525",
  // and "[::1]" alone keeps port 25.
  if (text[0] == '[') {
    size_t close = text.find(']');
    if (close == std::string::npos) return false;
    host = text.substr(0, close + 1);
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') return false;
      port = text.substr(close + 2);
    }
  } else if (colon != std::string::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  // Only one to five digits pass as a port; an empty one, as in "mail:", is refused.
  if (host.empty() || port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *url = "smtp://" + host + ":" + port;
  return true;
}

std::vector<std::string> splitReceivers(const char* receiver) {
  std::vector<std::string> out;
  std::string current;
  // Each ',', ';' and the closing zero end an entry, which is trimmed of blanks and tabs; empty
  // entries are dropped, so "a@x; ,b@y" yields two addresses.
  for (const char* p = receiver;; ++p) {
    if (*p == '\0' || *p == ',' || *p == ';') {
      size_t b = current.find_first_not_of(" \t");
      size_t e = current.find_last_not_of(" \t");
      if (b != std::string::npos) out.push_back(current.substr(b, e - b + 1));
      current.clear();
      if (*p == '\0') break;
    } else {
      current += *p;
    }
  }
  return out;
}

// One mailbox, bare or in one pair of angle brackets: anything else (a
// space, a bracket inside, a control character) could end the address in
// the SMTP command and add parameters of the caller's choosing after it.
bool plainAddress(const std::string& address) {
  std::string bare = address;
  // A pair of brackets is stripped only at both ends; "<>" leaves nothing and is refused, while
  // bytes above 0x7f pass.
  if (bare.size() >= 2 && bare.front() == '<' && bare.back() == '>') bare = bare.substr(1, bare.size() - 2);
  if (bare.empty()) return false;
  for (unsigned char c : bare)
    if (c <= ' ' || c == 0x7f || c == '<' || c == '>') return false;
  return true;
}

// The address as the SMTP command takes it; `address` is plainAddress.
std::string bracketed(const std::string& address) {
  if (address.front() == '<') return address;
  return "<" + address + ">";
}

long timeoutSeconds() {
  const char* text = QKV1_GetEnv("YWH_MAIL_TIMEOUT");
  if (text == nullptr) return 30;
  // strtol reads a leading number, so "5s" gives 5; an unset, zero, negative or non-numeric value
  // gives 30.
  long value = std::strtol(text, nullptr, 10);
  return value > 0 ? value : 30;
}

}  // namespace

int YWH_SendMail(int /*flags*/, const char* server, const char* receiver, const char* sender,
                 const char* subject, const char* message, const char* attachmentTitle,
                 const char* output, int32_t length) {
  QTR1_FUNCTION("YWH_SendMail");
  // subject, message and attachmentTitle may be null; an empty receiver passes here and is refused
  // once split.
  if (server == nullptr || receiver == nullptr || sender == nullptr || *sender == '\0' ||
      (output == nullptr && length > 0) || length < 0)
    QTR1_RETURN(YWH_BAD_ARGUMENT);
  // A '<' in the sender is refused here, so bracketed(sender) below always adds the brackets.
  if (hasLineEnd(sender) || hasLineEnd(receiver) || hasLineEnd(subject) ||
      hasLineEnd(attachmentTitle) || std::strchr(sender, '<') != nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Mail refused: a line end or bracket in a header value");
    QTR1_RETURN(YWH_BAD_ARGUMENT);
  }
  std::string url;
  if (!serverUrl(server, &url)) {
    QTR1_TRACE_IF(QTR1_ERROR, "Mail server \"%s\" is not host or host:port", server);
    QTR1_RETURN(YWH_BAD_ARGUMENT);
  }
  std::vector<std::string> receivers = splitReceivers(receiver);
  if (receivers.empty()) QTR1_RETURN(YWH_BAD_ARGUMENT);
  bool plain = plainAddress(sender);
  for (const std::string& r : receivers) plain = plain && plainAddress(r);
  if (!plain) {
    QTR1_TRACE_IF(QTR1_ERROR, "Mail refused: a sender or receiver that is not one plain address");
    QTR1_RETURN(YWH_BAD_ARGUMENT);
  }

  std::call_once(curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (curl == nullptr) QTR1_RETURN(YWH_FAILED);

  struct curl_slist* rcpt = nullptr;
  std::string to;
  // RCPT gets each address bracketed, while the To header shows them as given, joined by ", ".
  for (const std::string& r : receivers) {
    rcpt = curl_slist_append(rcpt, bracketed(r).c_str());
    if (!to.empty()) to += ", ";
    to += r;
  }
  char date[64];
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  // Local time with its numeric offset, such as "+0200".
  strftime(date, sizeof date, "Date: %a, %d %b %Y %H:%M:%S %z", &local);
  struct curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, date);
  headers = curl_slist_append(headers, ("From: " + std::string(sender)).c_str());
  headers = curl_slist_append(headers, ("To: " + to).c_str());
  headers = curl_slist_append(
      headers, ("Subject: " + std::string(subject != nullptr ? subject : "")).c_str());

  curl_mime* mime = curl_mime_init(curl);
  curl_mimepart* text = curl_mime_addpart(mime);
  curl_mime_data(text, message != nullptr ? message : "", CURL_ZERO_TERMINATED);
  curl_mime_type(text, "text/plain; charset=utf-8");
  curl_mime_encoder(text, "quoted-printable");
  if (length > 0) {
    std::string title = attachmentTitle != nullptr && *attachmentTitle != '\0'
                            ? attachmentTitle
                            : "output.xml";
    // Quotes and backslashes become '_' so the title cannot leave the quoted filename parameter:
    // a"b.xml gives a_b.xml.
    for (char& c : title)
      if (c == '"' || c == '\\') c = '_';
    curl_mimepart* part = curl_mime_addpart(mime);
    curl_mime_data(part, output, static_cast<size_t>(length));
    curl_mime_type(part, "text/xml");
    curl_mime_filename(part, title.c_str());
    curl_mime_encoder(part, "base64");
  }

  const std::string from = bracketed(sender);
  const long timeout = timeoutSeconds();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Only SMTP is allowed, no TLS is tried, and proxy settings from the environment are bypassed
  // for every host.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp");
  curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_NONE));
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  // Keeps libcurl from using signals for its timeouts, which matters when several threads send
  // mail.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // One limit serves both the connect and the whole session, so the total never exceeds it.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, timeout);
  curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
  QTR1_TRACE_IF(QTR1_FLOW, "Mail to %zu receiver(s) through %s, %d bytes attached",
                receivers.size(), url.c_str(), length);
  CURLcode code = curl_easy_perform(curl);
  long reply = 0;
  // The last reply code from the server, left at 0 when none was read.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply);
  // The lists and the MIME tree are freed only after perform and getinfo, because the handle uses
  // them while it runs.
  curl_mime_free(mime);
  curl_slist_free_all(headers);
  curl_slist_free_all(rcpt);
  curl_easy_cleanup(curl);

  int rc = YWH_OK;
  // Curl codes come before the reply: a timeout is YWH_TIMED_OUT whatever the server said;
  // otherwise a 4xx or 5xx reply, such as 550 to RCPT, gives YWH_REFUSED, and anything else, such
  // as a dropped connection after a 250, gives YWH_FAILED.
  if (code == CURLE_OK) {
    rc = YWH_OK;
  } else if (code == CURLE_OPERATION_TIMEDOUT) {
    rc = YWH_TIMED_OUT;
  } else if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST) {
    rc = YWH_NOT_CONNECTED;
  } else if (reply >= 400) {
    rc = YWH_REFUSED;
  } else {
    rc = YWH_FAILED;
  }
  if (rc != YWH_OK)
    QTR1_TRACE_IF(QTR1_ERROR, "Mail through %s failed: %s (reply %ld)", url.c_str(),
                  curl_easy_strerror(code), reply);
  QTR1_RETURN(rc);
}
