/* Names and the text of one ARM record. */
#ifndef ARM4_RECORD_H
#define ARM4_RECORD_H

#include <stddef.h>
#include <stdint.h>

#include "arm4.h"

/* 0 when `name` can stand in a record field in `charset` (3 or 106): 1 to
 * ARM4_NAME_MAX bytes (0 too with `allow_empty`), no "^", "<", ">" or
 * control character, and well formed in the character set; else
 * ARM4_ERR_BAD_NAME. */
arm_error_t arm4_check_name(const char* name, int32_t charset, int allow_empty);

/* Five names, two numbers of 20 characters, three correlators and the
 * frame fit many times over. */
#define ARM4_RECORD_MAX 4096

/* A record being built: "<BOR>" kind, then "^" and each field, then
 * "</EOR>\r\n". Fields were checked before, so the text always fits. */
struct arm4_record {
  char text[ARM4_RECORD_MAX];
  size_t length;
};

void arm4_record_begin(struct arm4_record* r, const char* kind);
void arm4_record_text(struct arm4_record* r, const char* text);
void arm4_record_int(struct arm4_record* r, int64_t value);
void arm4_record_end(struct arm4_record* r);

#endif /* ARM4_RECORD_H */
