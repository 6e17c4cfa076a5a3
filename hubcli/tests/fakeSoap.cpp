/*
 * Stands in for YSZ1_HTTPRequest. Each call is recorded as a Post holding the URL, the body and
 * the time-out (-1 without params). The responder then supplies the result code and a body; an
 * empty body leaves *response null and its length 0. reset empties the record and restores the
 * success responder, and urls lists the posted URLs in order.
 */
#include "fakeSoap.h"

#include <cstdlib>
#include <cstring>

#include "ysz1.h"

namespace fakesoap {

std::vector<Post> posts;
std::function<int(const Post&, std::string*)> responder;

void reset() {
  posts.clear();
  responder = [](const Post&, std::string* answer) {
    *answer = "<r>SOAP-CHK:Success</r>";
    return 0;
  };
}

std::vector<std::string> urls() {
  std::vector<std::string> out;
  for (const Post& p : posts) out.push_back(p.url);
  return out;
}

}  // namespace fakesoap

int YSZ1_HTTPRequest(const char* url, const char* body, size_t length, char** response,
                     size_t* responseLength, const HttpRequestParams* params) {
  fakesoap::Post post{url, std::string(body, length), params != nullptr ? params->timeoutSeconds : -1};
  fakesoap::posts.push_back(post);
  std::string answer;
  // With no responder set, the post succeeds with no body.
  int rc = fakesoap::responder ? fakesoap::responder(post, &answer) : 0;
  *response = nullptr;
  *responseLength = 0;
  if (!answer.empty()) {
    *response = strdup(answer.c_str());
    *responseLength = answer.size();
  }
  return rc;
}
