// History-warehouse client: the mail sender and the warehouse export of the
// web service.
//
// Mail goes by plain SMTP (no TLS, no authentication) to the server named by
// the caller. The warehouse is a folder named by the setting
// YWH_WAREHOUSE_DIR: one folder per hub, holding each exported table's
// records appended to a file of the table's name, with the table's ".hdr"
// meta-file beside it.
#pragma once

#include <cstdint>

enum : int {
  YWH_OK = 0,
  YWH_BAD_ARGUMENT = 1,   // a missing or malformed argument, an unset setting
  YWH_NOT_CONNECTED = 2,  // refused connection, unknown host
  YWH_TIMED_OUT = 3,
  YWH_REFUSED = 4,        // the mail server refused a command
  YWH_FAILED = 5,         // broken connection, or any other failure
  YWH_FILE_ERROR = 8,     // a file that cannot be read or written
};

// Sends one mail from `sender` to `receiver` (several separated by "," or
// ";") through `server` ("host" or "host:port"; port 25 by default): the
// text `message` (may be null) and, when `length` > 0, `length` bytes of
// `output` as an attachment named `attachmentTitle` (default "output.xml").
// A line end in a sender, receiver, subject or title is refused, so that no
// header can be forged; so is a sender or receiver that is not one address
// (bare or in one pair of angle brackets, without blanks, brackets or
// control characters inside), so that no SMTP parameter can be added. `flags` is accepted for the callers' form and
// ignored. Waits at most YWH_MAIL_TIMEOUT seconds (default 30) in all.
// Returns YWH_OK or one of the failures above.
[[nodiscard]] int YWH_SendMail(int flags, const char* server, const char* receiver,
                               const char* sender, const char* subject, const char* message,
                               const char* attachmentTitle, const char* output, int32_t length);

// Appends the records of the history file `table` of the current folder to
// <YWH_WAREHOUSE_DIR>/<hubName>/<table> and copies `table`.hdr beside it
// (replacing the one there). The folder of the hub is created when missing.
// `table` and `hubName` are plain names (no "/", not "." or ".."). `names`
// is a list of zero-terminated names ended by an empty one, the hosting
// hub's warehouse names; it is not read here, nor are the zero words.
// Returns YWH_OK, YWH_BAD_ARGUMENT (unset setting, bad name) or
// YWH_FILE_ERROR.
[[nodiscard]] int YWH_ExportHistory(uint32_t flags, const char* table, uint32_t zero1,
                                    uint32_t zero2, uint32_t zero3, uint32_t zero4,
                                    uint32_t zero5, uint32_t zero6, const char* hubName,
                                    uint32_t zero7, uint32_t zero8, uint32_t zero9,
                                    const char* names, uint32_t zero10, uint32_t zero11);
