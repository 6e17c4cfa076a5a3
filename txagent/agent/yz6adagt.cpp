// The hand-written half of the Z6AGNTDTS agent: one row per entry of the
// agent's property map, for every sample type.
#include <cstring>

#include "PropertyFileMap.h"
#include "RowText.h"
#include "qkv1.h"
#include "stubs/ygwz6adb.h"
#include "yz2util.h"

QTR1_UNIT(nullptr, nullptr);

namespace {
const char kMaskedValue[] = "********";
}  // namespace

// Left empty because TakeSample gathers everything it needs on each call.
void yz6_z6agntdts_agent::TakeSampleConstructor() {
  QTR1_FUNCTION("yz6_z6agntdts_agent::TakeSampleConstructor");
  QTR1_RETURN_VOID();
}

void yz6_z6agntdts_agent::TakeSampleDestructor() {
  QTR1_FUNCTION("yz6_z6agntdts_agent::TakeSampleDestructor");
  QTR1_RETURN_VOID();
}

unsigned long yz6_z6agntdts_agent::TakeSample() {
  QTR1_FUNCTION("yz6_z6agntdts_agent::TakeSample");
  YCQ::Array<YCQ::String> names = getAgentPropertyNames();
  for (unsigned i = 0; i < names.getSize(); i++) {
    YCQ::String value = getAgentProperty(names[i]);
    // The time is read once per row, so the rows of one sample may carry different timestamps.
    time_t now = QKV1_GetTime();
    tblagntdts_t row;
    YZ2_CopyPad(row.originnode, sizeof row.originnode, OGX_GetOriginnode());
    formatTimestamp(now, row.timestamp);
    YZ2_CopyPad(row.property, sizeof row.property, names[i].c_str());
    // For a name that isSecretProperty accepts, the column shows the fixed mask instead of the
    // value.
    YZ2_CopyPad(row.value, sizeof row.value,
                isSecretProperty(names[i].c_str()) ? kMaskedValue : static_cast<char*>(value.c_str()));
    // Copies the leading bytes of timestamp, so both columns hold the same moment.
    memcpy(row.sampletime, row.timestamp, sizeof row.sampletime);
    // Hands over one row per property name; an empty name list adds no rows.
    AddData(reinterpret_cast<char*>(&row), 1);
  }
  // Returns 0 however many rows were added.
  QTR1_RETURN(0ul);
}
