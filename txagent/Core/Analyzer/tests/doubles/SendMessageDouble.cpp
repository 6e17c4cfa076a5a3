#include "SendMessageDouble.h"

#include <mutex>

#include "SendMessage.h"

namespace {
std::mutex g_lock;
std::vector<SentMessage> g_sent;
}  // namespace

void sendMessage(const char* key, int severity, const icu::Formattable* args, int count,
                 const char* /*sourceFile*/, const char* function, int /*line*/) {
  SentMessage message{key != nullptr ? key : "", severity, {}, function != nullptr ? function : ""};
  for (int i = 0; args != nullptr && i < count; ++i) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString text = args[i].getString(status);
    std::string utf8;
    text.toUTF8String(utf8);
    message.args.push_back(utf8);
  }
  std::lock_guard<std::mutex> hold(g_lock);
  g_sent.push_back(message);
}

std::vector<SentMessage> takeSentMessages() {
  std::lock_guard<std::mutex> hold(g_lock);
  std::vector<SentMessage> out;
  out.swap(g_sent);
  return out;
}
