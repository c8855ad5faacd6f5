// Preloaded into the installed hub by its test: the hub's wall clock runs ahead by the seconds
// written in SHIFT_FILE (text, changed in place), so times of a day pass without waiting for
// them. Other programs and the monotonic clock are left alone.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

enum { kShiftBytes = 32 };

static int (*real_clock_gettime)(clockid_t, struct timespec*);
static const char* shift_text;  // the file mapped, so that a read costs no system call
static pthread_once_t once = PTHREAD_ONCE_INIT;

static void init(void) {
  real_clock_gettime = (int (*)(clockid_t, struct timespec*))dlsym(RTLD_NEXT, "clock_gettime");
  char exe[4096];
  ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (length <= 0) return;
  exe[length] = '\0';
  const char* name = strrchr(exe, '/');
  if (strcmp(name != NULL ? name + 1 : exe, "ostrel-server") != 0) return;
  int fd = open(SHIFT_FILE, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  void* map = mmap(NULL, kShiftBytes, PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  if (map != MAP_FAILED) shift_text = map;
}

int clock_gettime(clockid_t id, struct timespec* now) {
  pthread_once(&once, init);
  int result = real_clock_gettime(id, now);
  if (result == 0 && id == CLOCK_REALTIME && shift_text != NULL) {
    char text[kShiftBytes + 1];
    memcpy(text, shift_text, kShiftBytes);
    text[kShiftBytes] = '\0';
    now->tv_sec += strtol(text, NULL, 10);
  }
  return result;
}
