// Why an operation of the patch installer failed. Operations take a record
// by optional pointer (null: the caller does not want the reason), set both
// fields on failure and return a flag; a later failure overwrites an earlier
// one. The code of the last failure becomes the exit code of `qormpatch`.
#pragma once

#include <cstdint>
#include <string>

struct StatusRecord {
  int32_t code = 0;     // 0 for success
  std::string message;  // the catalogue text, already formatted; empty on success

  void set(int32_t newCode, const std::string& newMessage) {
    code = newCode;
    message = newMessage;
  }
};

// Sets `status` when the caller gave one.
inline void setStatus(StatusRecord* status, int32_t code, const std::string& message) {
  if (status != nullptr) status->set(code, message);
}
