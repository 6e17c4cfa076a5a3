// The header record behind YWE1_Header: lists of them are kept by requests
// and activities, linked once complete.
#pragma once

#include <string>

#include "ywe1_client.h"

struct YWE1_Header {
  std::string name;
  std::string value;
  const YWE1_Header* next = nullptr;
};
