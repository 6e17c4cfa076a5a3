/*
 * Hands the agent interface's client stubs the blocks to send. A predicate is sent as its own
 * block, and a missing one as a shared, static empty threshold block. An instruction block is sent
 * as given, after its two leading bytes are filled with the length. The free routines do nothing
 * because no block is allocated here.
 */
#include "OGX_TransmitForms.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "OGX_Predicate.h"
#include "qtr1.h"

QTR1_UNIT("ypzxmit", "01.00");

namespace {
OGX_NCS_Thresholds_xmit g_emptyThresholds = {1, 0, 78, 0, {}};
uint8_t g_emptyInstructions[4] = {0, 0, 0, 0};
}  // namespace

const OGX_NCS_Thresholds_xmit* OGX_EmptyThresholdsBlock() { return &g_emptyThresholds; }

void OGX_NCS_Thresholds_to_xmit_rep(OGX_NCS_Thresholds* thresholds,
                                    OGX_NCS_Thresholds_xmit** xmit) {
  QTR1_FUNCTION("OGX_NCS_Thresholds_to_xmit_rep");
  const OGX_NCS_Thresholds_xmit* block = thresholds ? thresholds->TransmitBlock() : nullptr;
  // A predicate whose TransmitBlock is null is also sent as the empty block.
  if (block == nullptr) block = &g_emptyThresholds;
  // The stubs only read the block.
  *xmit = const_cast<OGX_NCS_Thresholds_xmit*>(block);
  QTR1_TRACE_IF(QTR1_STORAGE, "Thresholds: type <%d>, planLen <%d>, litLen <%d>, lastByte <%d>\n",
                block->type, block->planLen, block->litLen, block->lastByte);
  QTR1_RETURN_VOID();
}

void Thresholds_free_xmit_rep(OGX_NCS_Thresholds_xmit*) {}

void OGX_NCS_Instructions_to_xmit_rep(uint8_t* block, uint8_t** xmit) {
  QTR1_FUNCTION("OGX_NCS_Instructions_to_xmit_rep");
  uint16_t length = 0;
  if (block == nullptr) {
    *xmit = g_emptyInstructions;
  } else {
    // For example, the text "AB" gives length 2 + 3 = 5, and the stub sends 6 bytes: "AB", its
    // terminator and the three zero bytes.
    length = static_cast<uint16_t>(strlen(reinterpret_cast<const char*>(block + 2)) +
                                   OGX_INSTRUCTION_PADDING);
    memcpy(block, &length, sizeof length);
    *xmit = block;
  }
  if (qtr1_mask & QTR1_STORAGE) {
    QTR1_Printf(&qtr1_entry, "Instructions: lastByte <%d>\n", length);
    if (length != 0) {
      std::string line;
      char item[4];
      // The dump starts at the block's first byte, so the two length bytes are included.
      for (uint32_t i = 0; i < length; ++i) {
        snprintf(item, sizeof item, "%02X", (*xmit)[i]);
        line += item;
      }
      QTR1_Printf(&qtr1_entry, "%s", line.c_str());
    }
  }
  QTR1_RETURN_VOID();
}

// The block belongs to its sender, so the stub's free leaves it alone.
void Instructions_free_xmit_rep(uint8_t*) {}
