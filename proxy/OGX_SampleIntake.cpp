// Intake of sampled rows from the proxy interface's Sample stub. The
// sender's row size and count, checked against the chunks that really
// arrived, decide how many rows are taken; they are widened to the row size
// of the request's table description and translated when the sender's data
// representation is not this machine's.
#include "OGX_SampleIntake.h"

#include <cstring>
#include <new>

#include "DSTable.h"
#include "ProxyRequest.h"
#include "RequestImp.h"
#include "qtr1.h"
#include "qyogx_ras.h"
#include "yrp.h"

QTR1_UNIT("ypzsampl", "01.00");

namespace {

constexpr const char kHeartbeatTable[] = "RNODESTS";
constexpr char kBlank = ' ';

struct ColumnRule {
  uint32_t count;     // items converted
  uint32_t kind;      // YRPR1_ConvertArray kind
  char fill;          // for a column the source row does not cover
  bool raw;           // copied as is for an internationalised node
  bool supported;
};

uint32_t itemSize(uint32_t kind) {
  switch (kind) {
    case YRPR1_KIND_INT16:
      return 2;
    case YRPR1_KIND_INT32:
    case YRPR1_KIND_FLOAT:
      return 4;
    case YRPR1_KIND_DOUBLE:
      return 8;
    default:
      return 1;
  }
}

ColumnRule ruleFor(const DSColumn& c, bool heartbeat) {
  uint32_t length = c.length > 0 ? uint32_t(c.length) : 0;
  switch (c.type) {
    case DSCOL_BYTES:
    case DSCOL_BYTES3:
    case DSCOL_BITSTRING:
      return {length, YRPR1_KIND_BYTE, 0, false, true};
    case DSCOL_INT16:
    case DSCOL_INT16_500:
    case DSCOL_INT16_501:
      return {1, YRPR1_KIND_INT16, 0, false, true};
    case DSCOL_INT32:
    case DSCOL_INT32_456:
    case DSCOL_INT32_457:
    case DSCOL_INT32_496:
    case DSCOL_INT32_497:
      return {1, YRPR1_KIND_INT32, 0, false, true};
    case DSCOL_DOUBLE_460:
    case DSCOL_DOUBLE_461:
      return {1, YRPR1_KIND_DOUBLE, 0, false, true};
    case DSCOL_FLOAT_480:
    case DSCOL_FLOAT_481:
      return {1, YRPR1_KIND_FLOAT, 0, false, true};
    case DSCOL_CHAR_448:
    case DSCOL_CHAR_449:
    case DSCOL_CHAR_452:
    case DSCOL_CHAR_453:
      return {length, YRPR1_KIND_CHAR, heartbeat ? '\0' : kBlank, false, true};
    case DSCOL_UTF8_1018:
    case DSCOL_UTF8_1019:
    case DSCOL_UTF8_1022:
    case DSCOL_UTF8_1023:
      return {length, YRPR1_KIND_CHAR, kBlank, true, true};
    default:  // 450, 451, 1020, 1021 and unknown types
      return {length, YRPR1_KIND_BYTE, 0, false, false};
  }
}

bool sameRepresentation(uint32_t label) {
  uint32_t local = YRPR1_StaticData()->localLabel;
  return rpc__label_int(label) == rpc__label_int(local) &&
         rpc__label_char(label) == rpc__label_char(local) &&
         rpc__label_float(label) == rpc__label_float(local);
}

}  // namespace

void OGX_NCS_TranslateSample(uint32_t label, const char* source, char* destination,
                             uint32_t rowCount, uint32_t sourceRowSize, const DSTable* table,
                             bool international) {
  QTR1_FUNCTION("OGX_NCS_TranslateSample");
  uint64_t tableRow = table->RowSize() > 0 ? uint64_t(table->RowSize()) : 0;
  uint64_t destRowSize = sourceRowSize > tableRow ? sourceRowSize : tableRow;
  bool heartbeat = strcmp(table->Name(), kHeartbeatTable) == 0;
  for (const auto& column : table->Columns()) {
    const DSColumn& c = *column;
    ColumnRule rule = ruleFor(c, heartbeat);
    if (!rule.supported)
      QTR1_TRACE_IF(QTR1_ERROR, "Unsupported type %d in %s.%s", c.type, table->Name(), c.name);
    else if (c.type == DSCOL_BITSTRING && c.length != 1)
      QTR1_TRACE_IF(QTR1_ERROR, "Unsupported bitstring type %d, length %d, in %s.%s", c.type,
                    c.length, table->Name(), c.name);
    if (c.offset < 0 || c.length <= 0) continue;
    uint64_t end = uint64_t(c.offset) + uint64_t(c.length);
    if (end > destRowSize) continue;  // never written outside the row
    bool inside = end <= sourceRowSize && uint64_t(rule.count) * itemSize(rule.kind) <= uint64_t(c.length);
    bool raw = international && rule.raw;
    if (!inside && heartbeat && rule.fill == '\0' && rule.kind == YRPR1_KIND_CHAR)
      QTR1_TRACE_IF(QTR1_DETAIL, "Padding RNODESTS with '\\0' char");
    for (uint32_t r = 0; r < rowCount; ++r) {
      char* d = destination + r * destRowSize + uint64_t(c.offset);
      if (inside) {
        const char* s = source + uint64_t(r) * sourceRowSize + uint64_t(c.offset);
        if (raw) {
          memcpy(d, s, size_t(c.length));
          continue;
        }
        if (YRPR1_ConvertArray(label, rule.kind, s, d, rule.count) == 0) continue;
      }
      memset(d, rule.fill, size_t(c.length));
    }
  }
}

void OGX_NCS_Sample_Data_t_from_xmit_rep(uint32_t label, OGX_NCS_Sample_xmit* xmit,
                                         uint32_t chunkCount, OGX_NCS_Sample_Data_t* out) {
  QTR1_FUNCTION("OGX_NCS_Sample_Data_t_from_xmit_rep");
  *out = OGX_NCS_Sample_Data_t{};
  out->requestNumber = static_cast<uint32_t>(xmit->requestNumber);
  out->rowSize = xmit->rowSize;
  if (xmit->rowCount == 0) return;
  RequestImp* request = UseRequestImp(out->requestNumber);
  if (request == nullptr) return;  // the manager answers "no request"

  ProxyRequest* owner = request->owner();
  const DSTable* table = owner != nullptr ? owner->TableDescription() : nullptr;
  const char* tableName = owner != nullptr ? owner->Table() : "";
  const char* situation = owner != nullptr ? owner->Situation() : "";
  auto traceCut = [&](int64_t from, int64_t to) {
    QTR1_TRACE_IF(QTR1_ERROR, "*ERROR: Tranmission data truncated from %d rows to %d rows",
                  int(from), int(to));
    if (situation[0] != 0)
      QTR1_TRACE_IF(QTR1_ERROR, "<%u> Table %s Situation %s", out->requestNumber, tableName,
                    situation);
    else
      QTR1_TRACE_IF(QTR1_ERROR, "<%u> Table %s", out->requestNumber, tableName);
  };

  int64_t rowSize = xmit->rowSize;
  int64_t count = xmit->rowCount;
  if (rowSize <= 0 || count < 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "*ERROR: Sample of %d rows of %d bytes refused, no rows taken",
                  int(count), int(rowSize));
    BaseDrop(request);
    return;
  }
  // Never more rows than the chunks carried.
  int64_t received = int64_t(uint64_t{chunkCount} * OGX_NCS_SAMPLE_CHUNK / uint64_t(rowSize));
  if (count > received) {
    traceCut(count, received);
    count = received;
  }
  int64_t tableRow = table != nullptr && table->RowSize() > 0 ? table->RowSize() : 0;
  int64_t outRowSize = rowSize;
  if (rowSize < tableRow) {
    QTR1_TRACE_IF(QTR1_DETAIL, "Rcvd sz %d less than requested sz %d zero filling difference.",
                  int(rowSize), int(tableRow));
    outRowSize = tableRow;
  }
  // The cap holds for the sent rows and for the widened ones.
  for (int64_t size : {rowSize, outRowSize}) {
    if (size * count >= int64_t{OGX_SAMPLE_MAX_BYTES}) {
      int64_t cut = int64_t{OGX_SAMPLE_CUT_BYTES} / size - 1;
      if (cut < 0) cut = 0;
      traceCut(count, cut);
      count = cut;
    }
  }
  if (count == 0) {
    BaseDrop(request);
    return;
  }
  size_t bytes = size_t(outRowSize * count);
  char* rows = new (std::nothrow) char[bytes]();
  if (rows == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Can't allocate char array");
    BaseDrop(request);
    qyogx_ras_throw_sa(YPZ_NO_MEMORY, __FILE_NAME__, __LINE__);
  }
  const char* source = reinterpret_cast<const char*>(xmit->chunks());
  if (!sameRepresentation(label) && table != nullptr) {
    OGX_NCS_TranslateSample(label, source, rows, uint32_t(count), uint32_t(rowSize), table,
                            request->internationalised());
  } else if (outRowSize == rowSize) {
    memcpy(rows, source, bytes);
  } else {
    for (int64_t r = 0; r < count; ++r)
      memcpy(rows + r * outRowSize, source + r * rowSize, size_t(rowSize));
  }
  out->rowSize = int32_t(outRowSize);
  out->rowCount = int32_t(count);
  out->totalBytes = int32_t(bytes);
  out->rows = rows;
  BaseDrop(request);
}

// The rows pass to the request that takes them in the Sample manager.
void Sample_Data_t_free(OGX_NCS_Sample_Data_t*) {}
