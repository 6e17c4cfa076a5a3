// A recording YSZ1_HTTPRequest for the client's in-process tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace fakesoap {

struct Post {
  std::string url;
  std::string body;
  int timeoutSeconds;
};

// Every post so far.
extern std::vector<Post> posts;
// Answers a post: the result code, and the body handed back through *answer
// (none when it stays empty). Default: 0 and "SOAP-CHK:Success".
extern std::function<int(const Post&, std::string* answer)> responder;

void reset();
std::vector<std::string> urls();

}  // namespace fakesoap
