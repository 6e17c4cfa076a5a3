// Request-list records and regular-expression work arrays: the two record
// types that cross the agent and proxy interfaces besides plain arguments.
#pragma once

#include <cstddef>
#include <cstdint>

class OGX_NcsReader;
class OGX_NcsWriter;

// A request (situation) an agent runs; network, stored and stub form alike.
// Names are NUL-terminated within their fields.
struct OGX_NCS_RequestList_t {
  uint32_t handle[2];
  int32_t state;
  int32_t type;
  uint32_t snapshotUpdates;
  char application[12];
  char table[12];
  char situation[34];
  char lastDate[17];
  char ruleRoot[34];
  char ruleName[34];
};
static_assert(sizeof(OGX_NCS_RequestList_t) == 164, "request-list record is 164 bytes");
static_assert(offsetof(OGX_NCS_RequestList_t, application) == 20, "application at 20");
static_assert(offsetof(OGX_NCS_RequestList_t, table) == 32, "table at 32");
static_assert(offsetof(OGX_NCS_RequestList_t, situation) == 44, "situation at 44");
static_assert(offsetof(OGX_NCS_RequestList_t, lastDate) == 78, "last date at 78");
static_assert(offsetof(OGX_NCS_RequestList_t, ruleRoot) == 95, "rule root at 95");
static_assert(offsetof(OGX_NCS_RequestList_t, ruleName) == 129, "rule name at 129");

// A copy of `count` records, or null (count <= 0, null input, no memory).
// The caller releases it with ogx::heapFree.
OGX_NCS_RequestList_t* OGX_NcsToStoredRequest(const OGX_NCS_RequestList_t* records, int count);
// Traces the records whatever the trace mask; returns the number traced.
int PrintRequestList(const OGX_NCS_RequestList_t* records, int count);

// Wire form of one record: (align 4) five int32, six strings with a 2-byte
// alignment after each of the first five. Strings too long for their field
// raise 0x1c010015 either way.
void OGX_NcsWriteRequestRecord(OGX_NcsWriter& writer, const OGX_NCS_RequestList_t& record);
void OGX_NcsReadRequestRecord(OGX_NcsReader& reader, OGX_NCS_RequestList_t& record);
// The worst-case wire size of a record: 46 + the six name lengths + alignment.
size_t OGX_NcsRequestRecordSize(const OGX_NCS_RequestList_t& record);
// The fewest bytes a record takes on the wire: five words and six empty
// strings with the alignment between them.
constexpr size_t OGX_NCS_REQUEST_RECORD_MIN_WIRE = 43;
// Raises 0x1c000007, before anything is sized from it, when the rest of the
// body cannot hold `count` records.
void OGX_NcsCheckRequestRecordCount(const OGX_NcsReader& reader, uint32_t count);

// Regular-expression work array, passed by value; owns its work area.
struct OGX_NCS_RegEx_WorkA_t {
  int16_t workArray_size;  // capacity of the work area in bytes
  int16_t workArray_len;   // bytes in use
  uint8_t* workArray;
};

// Transmit form: one allocation of size + 6 bytes, the two fields (local
// order) followed by the work-area bytes.
struct OGX_NCS_RegEx_WorkA_xmit_t {
  uint16_t workArray_size;
  uint16_t workArray_len;
  // The workArray_size + 2 data bytes behind the two fields.
  uint8_t* data() { return reinterpret_cast<uint8_t*>(this) + 4; }
  const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(this) + 4; }
};
static_assert(sizeof(OGX_NCS_RegEx_WorkA_xmit_t) == 4, "two 16-bit fields before the data");

// Builds the transmit form. Raises 0x21020002 without memory and 0x1c000007
// for a negative size or length, or a length above the size.
void OGX_NCS_RegEx_WorkA_t_to_xmit_rep(OGX_NCS_RegEx_WorkA_t workArray,
                                       OGX_NCS_RegEx_WorkA_xmit_t** xmit);
void OGX_NCS_RegEx_WorkA_t_free_xmit_rep(OGX_NCS_RegEx_WorkA_xmit_t* xmit);
// Builds a work array from a received transmit form of which `dataBytes`
// bytes of data arrived behind the two fields. Raises 0x1c000007 when the
// length field exceeds the size field or `dataBytes`.
void OGX_NCS_RegEx_WorkA_t_from_xmit_rep(uint32_t label, const OGX_NCS_RegEx_WorkA_xmit_t* xmit,
                                         uint32_t dataBytes, OGX_NCS_RegEx_WorkA_t* workArray);
void OGX_NCS_RegEx_WorkA_t_free(OGX_NCS_RegEx_WorkA_t* workArray);
