// armprobe: generates ARM 4.0 transactions for agents that collect ARM data.
// It registers and starts an application, registers one transaction, and
// starts and stops it once ("/ap") or as often as the user asks. Every
// call's outcome is printed on standard output; the exit status is the
// number of the last call that failed (0 when none did):
//   1 register application, 2 destroy application, 3 start application,
//   4 stop application, 5 register transaction, 6 start transaction,
//   7 stop transaction.
#include <time.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "arm4.h"

namespace {

// Longest name or word kept from the console.
constexpr size_t kInputMax = 199;

enum Status {
  STATUS_OK = 0,
  STATUS_REGISTER_APPLICATION = 1,
  STATUS_DESTROY_APPLICATION = 2,
  STATUS_START_APPLICATION = 3,
  STATUS_STOP_APPLICATION = 4,
  STATUS_REGISTER_TRANSACTION = 5,
  STATUS_START_TRANSACTION = 6,
  STATUS_STOP_TRANSACTION = 7,
};

// One line of standard input: at most kInputMax characters, cut at the
// line feed; the rest of a longer line is dropped, and so is the carriage
// return of a CR LF line end. Empty at the end of input.
std::string readLine() {
  std::string line;
  int c;
  while ((c = getchar()) != EOF && c != '\n')
    if (line.size() < kInputMax) line += static_cast<char>(c);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// One blank-separated word of standard input, as scanf "%s" reads it, cut
// to kInputMax characters. False at the end of input before a word.
bool readWord(std::string* word) {
  word->clear();
  int c;
  while ((c = getchar()) != EOF && isspace(c)) {
  }
  if (c == EOF) return false;
  do {
    if (word->size() < kInputMax) *word += static_cast<char>(c);
  } while ((c = getchar()) != EOF && !isspace(c));
  if (c != EOF) ungetc(c, stdin);
  return true;
}

void prompt(const char* text) {
  fputs(text, stdout);
  fflush(stdout);
}

arm_buffer4_t* allocBuffer4(int count) {
  auto* buffer = static_cast<arm_buffer4_t*>(malloc(sizeof(arm_buffer4_t)));
  if (buffer == nullptr) {
    printf("\aERROR: allocBuffer4, failed to malloc arm_buffer4_t object.\n");
    return nullptr;
  }
  buffer->count = count;
  buffer->subbuffer_array =
      static_cast<arm_subbuffer_t**>(calloc(static_cast<size_t>(count), sizeof(arm_subbuffer_t*)));
  if (buffer->subbuffer_array == nullptr) {
    printf("\aERROR: allocBuffer4, failed to malloc subbuffer array\n");
    free(buffer);
    return nullptr;
  }
  return buffer;
}

// Releases the list, its array and every sub-buffer still attached.
void freeBuffer4(arm_buffer4_t* buffer) {
  static const char* const kName = "freeBuffer4";
  if (buffer == nullptr) {
    printf("%s, input pTemp is NULL?\n", kName);
    return;
  }
  if (buffer->subbuffer_array != nullptr) {
    for (int i = 0; i < buffer->count; ++i) free(buffer->subbuffer_array[i]);
    free(buffer->subbuffer_array);
  } else if (buffer->count > 0) {
    printf("%s, pTemp->subbuffer_array is NULL but count is > 0?\n", kName);
  }
  free(buffer);
}

void reportFailure(const char* text, arm_error_t rc) {
  arm_message_buffer_t message;
  fputs(text, stdout);
  if (arm_get_error_message(ARM_CHARSET_ASCII, rc, message) == 0)
    printf(" rc[%ld] msg[%s]\n", static_cast<long>(rc), message);
  else
    printf(" rc[%ld] Failed to find error message!\n", static_cast<long>(rc));
}

std::string hexOf(const arm_id_t& id) {
  std::string text;
  char two[3];
  for (unsigned char byte : id.id_u.uint8) {
    snprintf(two, sizeof two, "%02X", byte);
    text += two;
  }
  return text;
}

// Sleeps one second on the steady clock; a clock that fails ends the wait.
void waitOneSecond() {
  struct timespec until;
  if (clock_gettime(CLOCK_MONOTONIC, &until) != 0) return;
  until.tv_sec += 1;
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

// Steps 7 to 10: registers the transaction and starts and stops it, once in
// automatic mode, otherwise as the user asks. `status` takes the number of
// each call that fails.
void runTransactions(bool automatic, const arm_id_t& appId, arm_app_start_handle_t appHandle,
                     int* status) {
  std::string tranName = "Arm4Test_Trans";
  if (!automatic) {
    prompt("Please enter the name of your transaction:\n");
    tranName = readLine();
  }
  arm_id_t tranId = {};
  arm_error_t rc =
      arm_register_transaction(&appId, tranName.c_str(), nullptr, ARM_FLAG_NONE, nullptr, &tranId);
  if (rc != 0) {
    reportFailure("arm_register_transaction failed", rc);
    *status = STATUS_REGISTER_TRANSACTION;
    return;
  }
  printf("arm_register_transaction worked.  tran_id    [%s]\n", hexOf(tranId).c_str());

  std::string word;
  if (!automatic) {
    prompt("Type \"start\" to start the transaction\n");
    bool more;
    while ((more = readWord(&word)) && word != "start") {
    }
    if (!more) return;  // end of input: no transaction
  }
  for (bool last = false; !last;) {
    arm_tran_start_handle_t tranHandle = 0;
    rc = arm_start_transaction(appHandle, &tranId, nullptr, ARM_FLAG_NONE, nullptr, &tranHandle,
                               nullptr);
    if (rc != 0) {
      reportFailure("arm_start_transaction failed", rc);
      *status = STATUS_START_TRANSACTION;
      return;
    }
    printf("arm_start_transaction    worked.  tran_handle[%" PRId64 "]\n", tranHandle);
    if (automatic) {
      fflush(stdout);
      waitOneSecond();
      last = true;
    } else {
      prompt("Type a few characters and press ENTER.\n"
             "Or type \"end\" and press ENTER, to end the program.\n\n");
      last = !readWord(&word) || word == "end";  // the end of input ends too
    }
    rc = arm_stop_transaction(tranHandle, ARM_STATUS_GOOD, ARM_FLAG_NONE, nullptr);
    if (rc != 0) {
      reportFailure("arm_stop_transaction failed", rc);
      *status = STATUS_STOP_TRANSACTION;
    } else {
      printf("arm_stop_transaction     worked.\n");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool automatic = false;
  for (int i = 1; i < argc; ++i) automatic |= strcmp(argv[i], "/ap") == 0;
  // A help word shows the forms instead of going into the prompts.
  if (!automatic && argc == 2 &&
      (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-help") == 0 ||
       strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "-?") == 0 || strcmp(argv[1], "/?") == 0)) {
    printf("usage: armprobe /ap   one \"Arm4Test_Trans\" transaction of about a second\n"
           "       armprobe       asks for the names, then \"start\"; a transaction per line\n"
           "                      until \"end\"\n"
           "ARM data files go to ARM4_DATA_DIR, else $BRENWICK_HOME/agtqorm6/arm/log/yz6.\n");
    return STATUS_OK;
  }
  int status = STATUS_OK;

  printf("\nThis program generates transactions for ARM4 Agents.\n");
  std::string appName = "Arm4Test_App";
  if (!automatic) {
    prompt("Please enter the name of your application:\n");
    appName = readLine();
  }

  // The character set sub-buffer lives here; the list only points at it.
  static arm_subbuffer_charset_t charset = {{ARM_SUBBUFFER_CHARSET}, ARM_CHARSET_ASCII, 0};
  arm_buffer4_t* subbuffers = allocBuffer4(1);
  if (subbuffers == nullptr)
    printf("Failed to allocate a buffer4 with %d sub-buffer\n", 1);
  else
    subbuffers->subbuffer_array[0] = &charset.header;

  // Each step that worked is undone in the reverse order, whatever failed.
  arm_id_t appId = {};
  arm_error_t rc =
      arm_register_application(appName.c_str(), nullptr, ARM_FLAG_NONE, subbuffers, &appId);
  if (rc != 0) {
    reportFailure("arm_register_application failed", rc);
    status = STATUS_REGISTER_APPLICATION;
  } else {
    printf("arm_register_application worked.  app_id     [%s]\n", hexOf(appId).c_str());
    arm_app_start_handle_t appHandle = 0;
    rc = arm_start_application(&appId, nullptr, nullptr, ARM_FLAG_NONE, nullptr, &appHandle);
    if (rc != 0) {
      reportFailure("arm_start_application failed", rc);
      status = STATUS_START_APPLICATION;
    } else {
      printf("arm_start_application    worked.  app_handle [%" PRId64 "]\n", appHandle);
      runTransactions(automatic, appId, appHandle, &status);
      rc = arm_stop_application(appHandle, ARM_FLAG_NONE, nullptr);
      if (rc != 0) {
        reportFailure("arm_stop_application failed", rc);
        status = STATUS_STOP_APPLICATION;
      } else {
        printf("arm_stop_application     worked.\n");
      }
    }
    rc = arm_destroy_application(&appId, ARM_FLAG_NONE, nullptr);
    if (rc != 0) {
      reportFailure("arm_destroy_application failed", rc);
      status = STATUS_DESTROY_APPLICATION;
    } else {
      printf("arm_destroy_application  worked.\n");
    }
  }

  if (subbuffers != nullptr) {
    subbuffers->subbuffer_array[0] = nullptr;  // the program's own
    freeBuffer4(subbuffers);
  }
  return status;
}
