/*
 * Copies and prints request-list records, reads and writes them in the wire form the request-list
 * stubs use, and converts the Register_Ex_v1 work array between the manager's form and its
 * transmit form. Stored copies, transmit forms and work areas all come from the ogx heap and are
 * zeroed before use. The reader, writer and size bound must describe the same field order. Sizes
 * and lengths are checked before any allocation or copy, and bad bounds raise 0x1c000007.
 */
#include "OGX_RequestList.h"

#include <cstring>

#include "OGX_NcsWire.h"
#include "ogx_heap.h"
#include "qtr1.h"
#include "qyogx_ras.h"

QTR1_UNIT("ygwbrpcl", "01.00");

namespace {

// Copies a name into its field, cut and terminated.
void copyName(char* destination, const char* source, size_t field) {
  // At most field - 1 characters are copied, so the result is always terminated even when the
  // source is not.
  size_t n = strnlen(source, field - 1);
  memcpy(destination, source, n);
  destination[n] = 0;
}

}  // namespace

OGX_NCS_RequestList_t* OGX_NcsToStoredRequest(const OGX_NCS_RequestList_t* records, int count) {
  QTR1_FUNCTION("OGX_NcsToStoredRequest");
  QTR1_TRACE_IF(QTR1_DETAIL, "Creating array for %d items", count);
  // Returns null for a zero or negative count, a null list or a failed allocation; callers cannot
  // tell these apart by the result.
  if (count <= 0) {
    QTR1_TRACE_IF(QTR1_DETAIL, "Nothing to do");
    QTR1_RETURN(static_cast<OGX_NCS_RequestList_t*>(nullptr));
  }
  if (records == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Input list pointer is NULL");
    QTR1_RETURN(static_cast<OGX_NCS_RequestList_t*>(nullptr));
  }
  auto* copy = static_cast<OGX_NCS_RequestList_t*>(
      ogx::heapAlloc(static_cast<size_t>(count) * sizeof(OGX_NCS_RequestList_t)));
  if (copy == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Unable to allocate StoredRequest array.");
    QTR1_RETURN(copy);
  }
  for (int i = 0; i < count; ++i) {
    const OGX_NCS_RequestList_t& in = records[i];
    OGX_NCS_RequestList_t& out = copy[i];
    // Zeroing first leaves every byte past each copied name at zero.
    memset(&out, 0, sizeof out);
    out.handle[0] = in.handle[0];
    out.handle[1] = in.handle[1];
    out.state = in.state;
    out.type = in.type;
    out.snapshotUpdates = in.snapshotUpdates;
    copyName(out.application, in.application, sizeof out.application);
    copyName(out.table, in.table, sizeof out.table);
    copyName(out.situation, in.situation, sizeof out.situation);
    copyName(out.lastDate, in.lastDate, sizeof out.lastDate);
    copyName(out.ruleRoot, in.ruleRoot, sizeof out.ruleRoot);
    copyName(out.ruleName, in.ruleName, sizeof out.ruleName);
  }
  QTR1_RETURN(copy);
}

int PrintRequestList(const OGX_NCS_RequestList_t* records, int count) {
  QTR1_FUNCTION("PrintRequestList");
  QTR1_Printf(&qtr1_entry, "%d request list entries: ", count);
  int printed = 0;
  // Stops at count and never reads a null list; the result is the number of records printed, 0 for
  // null.
  for (int i = 0; records != nullptr && i < count; ++i, ++printed) {
    const OGX_NCS_RequestList_t& r = records[i];
    // The precisions match the field widths, so an unterminated field is never read past its end.
    QTR1_Printf(&qtr1_entry, "APPL: %.11s, TABLE: %.11s, SIT: %.33s", r.application, r.table,
                r.situation);
    QTR1_Printf(&qtr1_entry, "RuleRoot: %.33s, RuleName: %.33s", r.ruleRoot, r.ruleName);
    QTR1_Printf(&qtr1_entry, "ST: %d, TYPE: %d, LSTDATE: %.16s <%u, %u> SNUPD: %u", r.state,
                r.type, r.lastDate, r.handle[0], r.handle[1], r.snapshotUpdates);
  }
  QTR1_RETURN(printed);
}

// ---- wire form --------------------------------------------------------------

void OGX_NcsWriteRequestRecord(OGX_NcsWriter& w, const OGX_NCS_RequestList_t& r) {
  // Every record starts at a 4-byte boundary, so records in an array have padding between them.
  w.Align(4);
  w.U32(r.handle[0]);
  w.U32(r.handle[1]);
  w.U32(static_cast<uint32_t>(r.state));
  w.U32(static_cast<uint32_t>(r.type));
  w.U32(r.snapshotUpdates);
  w.String(r.application, sizeof r.application);
  w.Align(2);
  w.String(r.table, sizeof r.table);
  w.Align(2);
  w.String(r.situation, sizeof r.situation);
  w.Align(2);
  w.String(r.lastDate, sizeof r.lastDate);
  w.Align(2);
  w.String(r.ruleRoot, sizeof r.ruleRoot);
  w.Align(2);
  w.String(r.ruleName, sizeof r.ruleName);
}

// Mirrors the writer field by field; any change must be made here, in the writer and in the size
// bound alike.
void OGX_NcsReadRequestRecord(OGX_NcsReader& rd, OGX_NCS_RequestList_t& r) {
  rd.Align(4);
  r.handle[0] = rd.U32();
  r.handle[1] = rd.U32();
  r.state = rd.I32();
  r.type = rd.I32();
  r.snapshotUpdates = rd.U32();
  rd.String(r.application, sizeof r.application);
  rd.Align(2);
  rd.String(r.table, sizeof r.table);
  rd.Align(2);
  rd.String(r.situation, sizeof r.situation);
  rd.Align(2);
  rd.String(r.lastDate, sizeof r.lastDate);
  rd.Align(2);
  rd.String(r.ruleRoot, sizeof r.ruleRoot);
  rd.Align(2);
  rd.String(r.ruleName, sizeof r.ruleName);
}

void OGX_NcsCheckRequestRecordCount(const OGX_NcsReader& rd, uint32_t count) {
  // The count may not exceed the bytes left divided by the smallest possible record, so storage
  // sized from it matches bytes that arrived.
  if (count > rd.Left() / OGX_NCS_REQUEST_RECORD_MIN_WIRE) OGX_NcsRaise(OGX_NCS_INVALID_BOUND);
}

size_t OGX_NcsRequestRecordSize(const OGX_NCS_RequestList_t& r) {
  // 3 bytes of alignment before the words, 1 after each of five strings.
  return 46 + 3 + 5 + strnlen(r.application, sizeof r.application) +
         strnlen(r.table, sizeof r.table) + strnlen(r.situation, sizeof r.situation) +
         strnlen(r.lastDate, sizeof r.lastDate) + strnlen(r.ruleRoot, sizeof r.ruleRoot) +
         strnlen(r.ruleName, sizeof r.ruleName);
}

// ---- work arrays --------------------------------------------------------------

void OGX_NCS_RegEx_WorkA_t_to_xmit_rep(OGX_NCS_RegEx_WorkA_t workArray,
                                       OGX_NCS_RegEx_WorkA_xmit_t** xmit) {
  QTR1_FUNCTION("OGX_NCS_RegEx_WorkA_t_to_xmit_rep");
  int32_t size = workArray.workArray_size, length = workArray.workArray_len;
  // A negative size or length, a length above size, or data missing while length is positive
  // raises before anything is allocated.
  if (size < 0 || length < 0 || length > size || (length > 0 && workArray.workArray == nullptr))
    OGX_NcsRaise(OGX_NCS_INVALID_BOUND);
  // Summed in 32 bits: a 16-bit sum would turn negative near 32767.
  uint32_t bytes = static_cast<uint32_t>(size) + 6;
  auto* form = static_cast<OGX_NCS_RegEx_WorkA_xmit_t*>(ogx::heapAlloc(bytes));
  if (form == nullptr) qyogx_ras_throw_sa(QYOGX_NO_MEMORY, __FILE__, __LINE__);
  QTR1_TRACE_IF(QTR1_DETAIL, "Allocated %d bytes @0x%p", static_cast<int>(bytes),
                static_cast<void*>(form));
  // Zeroed so the bytes between length and size go out as zeros.
  memset(form, 0, bytes);
  form->workArray_size = static_cast<uint16_t>(size);
  form->workArray_len = static_cast<uint16_t>(length);
  if (length != 0) memcpy(form->data(), workArray.workArray, static_cast<size_t>(length));
  *xmit = form;
  QTR1_RETURN_VOID();
}

void OGX_NCS_RegEx_WorkA_t_free_xmit_rep(OGX_NCS_RegEx_WorkA_xmit_t* xmit) {
  QTR1_FUNCTION("OGX_NCS_RegEx_WorkA_t_free_xmit_rep");
  if (xmit != nullptr) {
    QTR1_TRACE_IF(QTR1_DETAIL, "Deleting buffer @0x%p", static_cast<void*>(xmit));
    ogx::heapFree(xmit);
  }
  QTR1_RETURN_VOID();
}

void OGX_NCS_RegEx_WorkA_t_from_xmit_rep(uint32_t label, const OGX_NCS_RegEx_WorkA_xmit_t* xmit,
                                         uint32_t dataBytes, OGX_NCS_RegEx_WorkA_t* out) {
  QTR1_FUNCTION("OGX_NCS_RegEx_WorkA_t_from_xmit_rep");
  QTR1_TRACE_IF(QTR1_DETAIL, "Input xmit_workA->workArray_len is %d bytes",
                static_cast<int16_t>(xmit->workArray_len));
  // Read as signed 16 bits: a size above 32767 turns negative and raises below.
  int32_t size = static_cast<int16_t>(xmit->workArray_size);
  int32_t length = static_cast<int16_t>(xmit->workArray_len);
  // A length under 1 gives an empty work array without reading any data.
  if (length < 1) {
    out->workArray_size = 0;
    out->workArray_len = 0;
    out->workArray = nullptr;
    QTR1_RETURN_VOID();
  }
  // length may not exceed dataBytes, so only bytes that arrived are read.
  if (size < 0 || length > size || static_cast<uint32_t>(length) > dataBytes)
    OGX_NcsRaise(OGX_NCS_INVALID_BOUND);
  uint32_t bytes = static_cast<uint32_t>(size) + 8;
  auto* area = static_cast<uint8_t*>(ogx::heapAlloc(bytes));
  if (area == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Unable to allocate %d bytes for work buffer!",
                  static_cast<int>(bytes));
    // On failure only the pointer is set; the size and length fields keep what they held.
    out->workArray = nullptr;
    QTR1_RETURN_VOID();
  }
  QTR1_TRACE_IF(QTR1_DETAIL, "Allocated %d bytes @0x%p", static_cast<int>(bytes),
                static_cast<void*>(area));
  memset(area, 0, bytes);
  out->workArray_size = static_cast<int16_t>(size);
  out->workArray_len = static_cast<int16_t>(length);
  out->workArray = area;
  // With matching labels the bytes are copied without conversion.
  if (OGX_NcsSameLabel(label)) {
    memcpy(area, xmit->data(), static_cast<size_t>(length));
    QTR1_RETURN_VOID();
  }
  const uint8_t* in = xmit->data();
  YRPR1_ConvertArray(label, YRPR1_KIND_BYTE, in, area, 1);
  // Bytes 0 and 1 are converted as single bytes; a length of 1 converts only byte 0.
  if (length > 1) YRPR1_ConvertArray(label, YRPR1_KIND_BYTE, in + 1, area + 1, 1);
  // With fewer than 4 bytes there is no reserve length word, and the rest stays zero.
  if (length < 4) QTR1_RETURN_VOID();
  YRPR1_ConvertArray(label, YRPR1_KIND_INT16, in + 2, area + 2, 1);
  int16_t reserve;
  memcpy(&reserve, area + 2, 2);
  QTR1_TRACE_IF(QTR1_DETAIL, "Data length from local data is %d", reserve);
  // The reserve data must lie within the size and within what arrived.
  if (reserve > size || reserve < 0 || reserve > length - 4) {
    QTR1_TRACE_IF(QTR1_ERROR, "Invalid reserve data length found (%d)! Ignoring reserve data!",
                  reserve);
    reserve = 0;
  }
  // The reserve bytes from offset 4 are converted as characters; bytes after them stay zero.
  if (reserve > 0)
    YRPR1_ConvertArray(label, YRPR1_KIND_CHAR, in + 4, area + 4, static_cast<uint32_t>(reserve));
  QTR1_RETURN_VOID();
}

void OGX_NCS_RegEx_WorkA_t_free(OGX_NCS_RegEx_WorkA_t* workArray) {
  QTR1_FUNCTION("OGX_NCS_RegEx_WorkA_t_free");
  if (workArray != nullptr && workArray->workArray != nullptr) {
    QTR1_TRACE_IF(QTR1_DETAIL, "Deleting buffer @0x%p", static_cast<void*>(workArray->workArray));
    ogx::heapFree(workArray->workArray);
    // Clearing the pointer makes a second free of the same work array do nothing.
    workArray->workArray = nullptr;
  }
  QTR1_RETURN_VOID();
}
