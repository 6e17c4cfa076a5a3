#include "arm4_writer.h"

#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int g_fd = -1;
static int64_t g_fileSecond;  /* the time in the current file's name */
static char g_path[PATH_MAX];
/* The name time of a file given up because a failed record could not be
 * cut off again: no record may go into a file of that name. */
static int64_t g_abandonedSecond = INT64_MIN;

static int g_clockFixed;
static struct timespec g_fixedTime;

void arm4_clock_now(struct timespec* now) {
  if (g_clockFixed) {
    *now = g_fixedTime;
    return;
  }
  clock_gettime(CLOCK_REALTIME, now);
}

void arm4_clock_fix(int64_t seconds, int32_t nanoseconds) {
  g_clockFixed = 1;
  g_fixedTime.tv_sec = (time_t)seconds;
  g_fixedTime.tv_nsec = nanoseconds;
}

void arm4_clock_release(void) { g_clockFixed = 0; }

void arm4_writer_close(void) {
  if (g_fd >= 0) close(g_fd);
  g_fd = -1;
  g_path[0] = '\0';
}

const char* arm4_writer_path(void) { return g_path; }

static arm_error_t openFile(const struct arm4_settings* settings, int64_t now) {
  struct stat st;
  if (settings->data_dir[0] == '\0' || stat(settings->data_dir, &st) != 0 || !S_ISDIR(st.st_mode))
    return ARM4_ERR_NO_DATA_DIR;
  if (now == g_abandonedSecond) return ARM4_ERR_WRITE_FAILED;
  char path[PATH_MAX];
  if ((size_t)snprintf(path, sizeof path, "%s/ARM_%d_%" PRId64 ".dat", settings->data_dir,
                       (int)getpid(), now) >= sizeof path)
    return ARM4_ERR_NO_DATA_DIR;
  /* The data folder is writable by every instrumented application: a link
   * or a fifo planted at the name is never written through (O_NONBLOCK
   * only for the open, so that a fifo does not hold it). */
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? ARM4_ERR_NO_DATA_DIR : ARM4_ERR_WRITE_FAILED;
  const int status = fcntl(fd, F_GETFL);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || status < 0 ||
      fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    close(fd);
    return ARM4_ERR_WRITE_FAILED;
  }
  g_fd = fd;
  g_fileSecond = now;
  memcpy(g_path, path, sizeof path);
  return 0;
}

/* After a write of `written` bytes of a record: cuts them off again, so that
 * the next record does not follow a fragment. When that fails, the file is
 * given up. */
static void cutFragment(ssize_t written) {
  struct stat st;
  if (fstat(g_fd, &st) == 0 && st.st_size >= written && ftruncate(g_fd, st.st_size - written) == 0)
    return;
  g_abandonedSecond = g_fileSecond;
  arm4_writer_close();
}

arm_error_t arm4_writer_append(const struct arm4_settings* settings, const char* record,
                               size_t length, int64_t now) {
  if (g_fd >= 0 && now - g_fileSecond >= settings->file_seconds) arm4_writer_close();
  if (g_fd < 0) {
    const arm_error_t rc = openFile(settings, now);
    if (rc != 0) return rc;
  }
  for (;;) {
    const ssize_t n = write(g_fd, record, length);
    if (n == (ssize_t)length) return 0;
    if (n < 0 && errno == EINTR) continue;
    /* Only line ends missing: the reader takes the record as whole, it may
     * already have read it, and a next record frames after it anyway. */
    if (n > 0 && (size_t)n + 2 >= length && length >= 2 &&
        memcmp(record + length - 2, "\r\n", 2) == 0) {
      if (write(g_fd, record + n, length - (size_t)n) < 0) {
        /* nothing to undo */
      }
      return 0;
    }
    if (n > 0) cutFragment(n);
    return ARM4_ERR_WRITE_FAILED;
  }
}
