// Checksum texts of table names and help texts.
#include <cstdio>
#include <cstring>

#include "vuvi_names.h"
#include "yqz0.h"

char* YQZA_ComputeChecksumOnAttrGroup(const char* attrGroup) {
  static thread_local char t_text[YQZA_CHECKSUM_TEXT_MAX + 1];
  if (attrGroup == nullptr) attrGroup = "";
  // The table names of earlier runs are stored (table list file): the
  // checksum algorithm must never change.
  uint16_t crc = YQZ0_ComputeCheckSum(attrGroup, static_cast<int>(strlen(attrGroup)), 0);
  snprintf(t_text, sizeof(t_text), "%05u", static_cast<unsigned>(crc));
  return t_text;
}

void YQZA_validateHelpText(char* text) {
  if (text == nullptr) return;
  for (char* p = text; *p != '\0'; ++p)
    if (*p == ',' || *p == ':' || *p == ';') *p = ' ';
}
