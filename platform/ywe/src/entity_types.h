// Entity type codes and their media types; shared by the files of the
// library, not for callers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ywe_internal {

// The Content-Type an entity type sends; null when the code has none.
const char* contentType(int type);
// The code of a Content-Type value (its parameters and letter case aside);
// 0 when it has none.
uint32_t entityType(const char* value, size_t length);

}  // namespace ywe_internal
