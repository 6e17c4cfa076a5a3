// Provider requests: online (0x1015), data (0x1030), offline (0x1025).
#include <cstdlib>
#include <cstring>

#include "hub_exchange.h"
#include "hub_message.h"
#include "qtr1.h"
#include "vuvi.h"
#include "yqz0.h"

QTR1_UNIT("vuvi", "06.10");

namespace vuvi {
namespace {

// The request header that dp_actionData puts before a row: request type,
// handle and control field.
enum : size_t { kDataHeaderBytes = 3 * YQZ0_FIELD_HEADER + 2 + 4 + 2 };
// A row may grow to this many bytes (with its own 4-byte length).
enum : size_t { kMaxRowBytes = kMaxRequestBytes - kDataHeaderBytes };
// The longest attribute name dp_formatData accepts.
enum : size_t { kMaxAttrName = 201 };

// Sends the request and reads the status reply. `reply` keeps the reply for
// fields after the status.
int statusExchange(const RequestBuilder& request, int* status, std::vector<char>* reply) {
  QTR1_FUNCTION("vuvi::statusExchange");
  // Without a reply, status becomes DP_STATUS_TIMEOUT or -1, and the return code tells which case
  // it was.
  switch (exchange(request, reply)) {
    case Exchange::kReply:
      break;
    case Exchange::kTimeout:
      *status = DP_STATUS_TIMEOUT;
      QTR1_RETURN(int(DP_TIMEOUT));
    default:
      *status = -1;
      QTR1_RETURN(int(DP_FAILED));
  }
  FieldReader reader(reply->data(), reply->size());
  Field field = reader.expect(DCH_status);
  // A reply must hold a 4-byte DCH_status; otherwise the call fails as if no reply had come.
  // Status 0 gives DP_OK, and any other value gives DP_REFUSED with that status kept.
  if (field.code == 0 || field.length != 4) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: DCH_status missing in reply to request %#x",
                  request.requestType());
    *status = -1;
    QTR1_RETURN(int(DP_FAILED));
  }
  *status = fieldInt32(field);
  QTR1_RETURN(int(*status == 0 ? DP_OK : DP_REFUSED));
}

// These letters mark integer values, which must be 2 or 4 bytes.
bool isIntegerLetter(char letter) {
  return letter == 'A' || letter == 'C' || letter == 'G' || letter == 'S';
}

// The zero check keeps strchr from matching the list's own terminating zero.
bool isAcceptedLetter(char letter) {
  return letter != '\0' && strchr("ACDGIKLNORSTUZ", letter) != nullptr;
}

// Frees a row that cannot be completed.
int dropRow(int* status, char** row, int result) {
  // Used on every refused row, so after a failure the caller's row pointer is null and must not be
  // freed again.
  free(*row);
  *row = nullptr;
  *status = -1;
  return result;
}

}  // namespace
}  // namespace vuvi

using namespace vuvi;

int dp_online(int* status, unsigned int* handle, const char* applName, const char* attrGroup,
              const char* sourceName) {
  QTR1_FUNCTION("dp_online");
  int localStatus;
  if (status == nullptr) status = &localStatus;
  *status = -1;
  // The handle is cleared first, so a failed call leaves 0; a null handle pointer is refused.
  if (handle != nullptr) *handle = 0;
  size_t applLen = applName != nullptr ? strlen(applName) : 0;
  size_t groupLen = attrGroup != nullptr ? strlen(attrGroup) : 0;
  if (handle == nullptr || applLen < 3 || applLen > 20 || groupLen < 1 || groupLen > 32) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: dp_online with invalid applName <%s> or attrGroup <%s>",
                  applName != nullptr ? applName : "(null)",
                  attrGroup != nullptr ? attrGroup : "(null)");
    QTR1_RETURN(int(DP_FAILED));
  }
  RequestBuilder request(DCH_dp_online);
  request.addText(DCH_applName, applName);
  request.addText(DCH_attrGroup, attrGroup);
  // An empty source name sends no field.
  if (sourceName != nullptr && sourceName[0] != '\0') request.addText(DCH_sourceName, sourceName);

  std::vector<char> reply;
  int rc = statusExchange(request, status, &reply);
  if (rc == DP_OK) {
    FieldReader reader(reply.data(), reply.size());
    // Reads past the status field before reading the handle.
    reader.expect(DCH_status);
    Field h = reader.expect(DCH_handle);
    *handle = fieldUInt32(h);
    // A handle of 0 counts as missing: the reply said status 0, yet the call returns DP_FAILED
    // with status -1.
    if (*handle == 0) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: DCH_handle missing in dp_online reply for <%s/%s>",
                    applName, attrGroup);
      *status = -1;
      rc = DP_FAILED;
    }
  }
  QTR1_TRACE_IF(QTR1_FLOW, "dp_online <%s/%s/%s>: rc %d status %d handle %u", applName,
                attrGroup, sourceName != nullptr ? sourceName : "", rc, *status, *handle);
  QTR1_RETURN(rc);
}

int dp_formatData(int* status, char** row, int* fill, const char* attrName, const void* value,
                  int length, char typeLetter) {
  QTR1_FUNCTION("dp_formatData");
  int localStatus;
  if (status == nullptr) status = &localStatus;
  if (row == nullptr || fill == nullptr) {
    *status = -1;
    QTR1_RETURN(int(DP_FAILED));
  }
  size_t nameLen = attrName != nullptr ? strlen(attrName) : 0;
  bool integer = isIntegerLetter(typeLetter);
  // For other letters, a zero length means the value is a zero-terminated text: "abc" gives 3. A
  // null value keeps length 0 and becomes an empty value.
  if (length == 0 && !integer && value != nullptr)
    length = static_cast<int>(strlen(static_cast<const char*>(value)));
  // Refused here: an empty name or one over 201 characters, an unknown letter, a negative length,
  // bytes promised without a value, or an integer that is not 2 or 4 bytes. Any row built so far
  // is freed.
  if (nameLen == 0 || nameLen > kMaxAttrName || !isAcceptedLetter(typeLetter) || length < 0 ||
      (length > 0 && value == nullptr) || (integer && length != 2 && length != 4)) {
    QTR1_TRACE_IF(QTR1_ERROR,
                  "Error: dp_formatData refused attrName <%s> type <%c> length %d",
                  attrName != nullptr ? attrName : "(null)", typeLetter ? typeLetter : '?',
                  length);
    QTR1_RETURN(dropRow(status, row, DP_FAILED));
  }
  // The first field allocates a zeroed row of kMaxRowBytes plus one byte. Filling starts after the
  // 4 bytes that hold the row's length.
  if (*row == nullptr) {
    *row = static_cast<char*>(calloc(1, kMaxRowBytes + 1));
    if (*row == nullptr) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: allocating %d bytes.", static_cast<int>(kMaxRowBytes));
      *status = -1;
      QTR1_RETURN(int(DP_FAILED));
    }
    *fill = 4;
  }
  // A field costs two field headers plus its name and value bytes. One that would take the fill
  // past kMaxRowBytes, or a fill below 4, drops the whole row.
  size_t needed = 2 * YQZ0_FIELD_HEADER + nameLen + static_cast<size_t>(length);
  if (*fill < 4 || static_cast<size_t>(*fill) + needed > kMaxRowBytes) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: attrName <%s> does not fit into the row (%d + %d > %d)",
                  attrName, *fill, static_cast<int>(needed), static_cast<int>(kMaxRowBytes));
    QTR1_RETURN(dropRow(status, row, DP_FAILED));
  }
  // Integers travel little-endian, as the rows that receive them.
  unsigned char le[4];
  // Goes through 32 unsigned bits, so a 2-byte value keeps its 16 bits: int16 -2 gives 0xFFFE and
  // the bytes FE FF.
  if (integer) {
    uint32_t v = 0;
    if (length == 2) {
      int16_t s;
      memcpy(&s, value, 2);
      v = static_cast<uint16_t>(s);
    } else {
      int32_t i;
      memcpy(&i, value, 4);
      v = static_cast<uint32_t>(i);
    }
    for (int b = 0; b < length; ++b) le[b] = static_cast<unsigned char>((v >> (8 * b)) & 0xFF);
    value = le;
  }
  char* pos = *row + *fill;
  // Each call's return value moves `pos` forward, and the new fill is taken from `pos`.
  pos += YQZ0_FormatDataField(*row, pos, DCH_attrName, attrName, static_cast<int>(nameLen), 0);
  // A zero-length value is written with no data pointer.
  pos += YQZ0_FormatDataField(*row, pos, DCH_attrValue, length > 0 ? value : nullptr, length, 0);
  *fill = static_cast<int>(pos - *row);
  *status = 0;
  QTR1_RETURN(int(DP_OK));
}

int dp_actionData(int* status, unsigned int handle, short controlField, char** row,
                  int rowCount, int /*reserved*/) {
  QTR1_FUNCTION("dp_actionData");
  int localStatus;
  if (status == nullptr) status = &localStatus;
  *status = -1;
  // rowCount is only checked to be at least 1; the single row at *row is what gets sent.
  if (row == nullptr || *row == nullptr || rowCount < 1) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: dp_actionData without a row for handle %u", handle);
    if (row != nullptr) dropRow(status, row, DP_FAILED);
    QTR1_RETURN(int(DP_FAILED));
  }
  uint32_t rowLength = YQZ0_MessageLength(*row);
  // The row's length is read from its first 4 bytes. Under 4 or over kMaxRowBytes, the row is
  // dropped.
  if (rowLength < 4 || rowLength > kMaxRowBytes) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: dp_actionData row of %u bytes for handle %u", rowLength,
                  handle);
    QTR1_RETURN(dropRow(status, row, DP_FAILED));
  }
  RequestBuilder request(DCH_dp_data);
  request.addInt32(DCH_handle, static_cast<int32_t>(handle));
  request.addInt16(DCH_controlField, controlField);
  // Only the fields go into the request; the row's 4-byte length prefix is left out.
  request.addCoded(*row + 4, rowLength - 4);
  // The row is freed before the exchange, so the caller's pointer is null whatever the reply; the
  // next row starts again with dp_formatData.
  free(*row);
  *row = nullptr;

  std::vector<char> reply;
  int rc = statusExchange(request, status, &reply);
  QTR1_TRACE_IF(QTR1_FLOW, "dp_actionData handle %u controlField %02x: rc %d status %d", handle,
                static_cast<unsigned>(controlField) & 0xFFFF, rc, *status);
  QTR1_RETURN(rc);
}

int dp_offline(int* status, unsigned int handle) {
  QTR1_FUNCTION("dp_offline");
  int localStatus;
  if (status == nullptr) status = &localStatus;
  RequestBuilder request(DCH_dp_offline);
  // The handle is not checked here; whatever is passed is sent, and the hub's status decides.
  request.addInt32(DCH_handle, static_cast<int32_t>(handle));
  std::vector<char> reply;
  int rc = statusExchange(request, status, &reply);
  QTR1_TRACE_IF(QTR1_FLOW, "dp_offline handle %u: rc %d status %d", handle, rc, *status);
  QTR1_RETURN(rc);
}
