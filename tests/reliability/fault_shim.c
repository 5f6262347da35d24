/* A preloaded library that makes chosen system calls of a program fail, come
 * up short, or end the program, so that the tests can watch how romtrim copes.
 *
 * Up to two rules, each set by environment variables with the prefix FAULT_
 * or FAULT2_:
 *   OP      pread (also pread64), read, write, copy_file_range, fdatasync,
 *           fsync, ftruncate, rename, close, open (also open64)
 *   AT      the first matching call to act on, counting from 1 (default 1)
 *   COUNT   how many matching calls from AT on (default 1; 0 = all of them)
 *   ERRNO   the error to fail with: a name such as EIO, or a number
 *   PATH    act only on calls whose file (the descriptor's path, or the path
 *           argument) contains this text; without it any descriptor >= 3
 *   ACTION  fail (default), short (move at most half the bytes asked),
 *           kill-before or kill-after (SIGKILL the process around the call),
 *           stop-before (SIGSTOP the process just before the call, so that
 *           a test can change files at that moment and then SIGCONT it)
 * When both rules would act on one call, the FAULT2_ rule does.
 * And for every rule:
 *   FAULT_LOG       append one line per act, and at exit one line of call
 *                   counts ("calls pread=9 write=4 ...") and one of the bytes
 *                   those calls moved ("bytes pread=9437184 ..."), to this file
 *   FAULT_SLEEP_US  sleep this long in each read, write and copy on a
 *                   descriptor >= 3, and move at most FAULT_CHUNK bytes
 *                   (default 262144) per call
 *   FAULT_TRACE     append one byte to this file at the start of each read,
 *                   write and copy on a descriptor >= 3, so that a watcher
 *                   can tell how far the program has gone
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

enum Op { OP_PREAD, OP_READ, OP_WRITE, OP_COPY, OP_FDATASYNC, OP_FSYNC, OP_FTRUNCATE, OP_RENAME,
          OP_CLOSE, OP_OPEN, OP_COUNT };
static const char* const kOpNames[OP_COUNT] = {"pread", "read", "write", "copy_file_range",
                                               "fdatasync", "fsync", "ftruncate", "rename",
                                               "close", "open"};

enum Action { ACT_FAIL, ACT_SHORT, ACT_KILL_BEFORE, ACT_KILL_AFTER, ACT_STOP_BEFORE };

struct Rule {
  int op; /* -1: rule unused */
  long at;
  long count;
  int error;
  int action;
  char path[512];
  long seen;
};

static struct Rule rules[2] = {{-1, 0, 0, 0, 0, "", 0}, {-1, 0, 0, 0, 0, "", 0}};
static long calls[OP_COUNT];
static long long moved[OP_COUNT]; /* bytes, by the calls that move them */
static char logPath[1024];
static long sleepMicros;
static size_t chunkLimit = 262144;
static int traceFd = -1;

static const struct {
  const char* name;
  int value;
} kErrors[] = {{"EIO", EIO},       {"ENOSPC", ENOSPC},   {"EDQUOT", EDQUOT},
               {"EXDEV", EXDEV},   {"ENOSYS", ENOSYS},   {"EOPNOTSUPP", EOPNOTSUPP},
               {"EINTR", EINTR},   {"EACCES", EACCES},   {"EROFS", EROFS},
               {"EBADF", EBADF},   {"EINVAL", EINVAL},   {"EPERM", EPERM},
               {"EFBIG", EFBIG},   {"ENOMEM", ENOMEM},   {"ENAMETOOLONG", ENAMETOOLONG},
               {"EAGAIN", EAGAIN}, {"ETXTBSY", ETXTBSY}, {"EBUSY", EBUSY},
               {"EEXIST", EEXIST}, {"ENOENT", ENOENT},   {"ELOOP", ELOOP},
               {"EMFILE", EMFILE}, {"ENFILE", ENFILE},   {"ESTALE", ESTALE}};

static int ParseErrno(const char* text) {
  if (!text || !*text) return EIO;
  for (size_t i = 0; i < sizeof kErrors / sizeof kErrors[0]; ++i)
    if (strcmp(text, kErrors[i].name) == 0) return kErrors[i].value;
  return atoi(text);
}

static const char* Env(const char* prefix, const char* key) {
  char name[64];
  snprintf(name, sizeof name, "%s%s", prefix, key);
  return getenv(name);
}

static void ParseRule(struct Rule* r, const char* prefix) {
  const char* op = Env(prefix, "OP");
  if (!op) return;
  for (int i = 0; i < OP_COUNT; ++i)
    if (strcmp(op, kOpNames[i]) == 0) r->op = i;
  if (strcmp(op, "pread64") == 0) r->op = OP_PREAD;
  if (strcmp(op, "open64") == 0) r->op = OP_OPEN;
  const char* at = Env(prefix, "AT");
  r->at = at ? atol(at) : 1;
  const char* count = Env(prefix, "COUNT");
  r->count = count ? atol(count) : 1;
  r->error = ParseErrno(Env(prefix, "ERRNO"));
  const char* action = Env(prefix, "ACTION");
  r->action = ACT_FAIL;
  if (action && strcmp(action, "short") == 0) r->action = ACT_SHORT;
  if (action && strcmp(action, "kill-before") == 0) r->action = ACT_KILL_BEFORE;
  if (action && strcmp(action, "kill-after") == 0) r->action = ACT_KILL_AFTER;
  if (action && strcmp(action, "stop-before") == 0) r->action = ACT_STOP_BEFORE;
  const char* path = Env(prefix, "PATH");
  if (path) snprintf(r->path, sizeof r->path, "%s", path);
}

/* The shim's own file work goes straight to the kernel, past its own hooks. */
static void Log(const char* line) {
  if (!logPath[0]) return;
  int fd = (int)syscall(SYS_openat, AT_FDCWD, logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  syscall(SYS_write, fd, line, strlen(line));
  syscall(SYS_close, fd);
}

__attribute__((constructor)) static void Init(void) {
  ParseRule(&rules[0], "FAULT_");
  ParseRule(&rules[1], "FAULT2_");
  const char* log = getenv("FAULT_LOG");
  if (log) snprintf(logPath, sizeof logPath, "%s", log);
  const char* sleep = getenv("FAULT_SLEEP_US");
  if (sleep) sleepMicros = atol(sleep);
  const char* chunk = getenv("FAULT_CHUNK");
  if (chunk && atol(chunk) > 0) chunkLimit = (size_t)atol(chunk);
  const char* trace = getenv("FAULT_TRACE");
  if (trace) traceFd = (int)syscall(SYS_openat, AT_FDCWD, trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

__attribute__((destructor)) static void Report(void) {
  char line[512];
  int n = snprintf(line, sizeof line, "calls");
  for (int i = 0; i < OP_COUNT && n < (int)sizeof line; ++i)
    n += snprintf(line + n, sizeof line - (size_t)n, " %s=%ld", kOpNames[i], calls[i]);
  if (n < (int)sizeof line - 1) strcat(line, "\n");
  Log(line);
  n = snprintf(line, sizeof line, "bytes");
  for (int i = OP_PREAD; i <= OP_COPY && n < (int)sizeof line; ++i)
    n += snprintf(line + n, sizeof line - (size_t)n, " %s=%lld", kOpNames[i], moved[i]);
  if (n < (int)sizeof line - 1) strcat(line, "\n");
  Log(line);
}

static int FdMatches(int fd, const char* text) {
  if (fd < 3) return 0;
  if (!text[0]) return 1;
  char link[64], target[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n < 0) return 0;
  target[n] = '\0';
  return strstr(target, text) != NULL;
}

/* The rule that acts on this call, or NULL. `fd` < 0 means "match by the
 * path arguments" (open, rename). */
static struct Rule* Decide(int op, int fd, int fd2, const char* path, const char* path2) {
  struct Rule* hit = NULL;
  for (int i = 1; i >= 0; --i) { /* FAULT2_ first: it wins when both act */
    struct Rule* r = &rules[i];
    if (r->op != op) continue;
    int match;
    if (fd >= 0 || fd2 >= 0) {
      match = FdMatches(fd, r->path) || (fd2 >= 0 && FdMatches(fd2, r->path));
    } else {
      match = !r->path[0] || (path && strstr(path, r->path)) || (path2 && strstr(path2, r->path));
    }
    if (!match) continue;
    long n = ++r->seen;
    if (!hit && n >= r->at && (r->count == 0 || n < r->at + r->count)) {
      hit = r;
      char target[4096] = "";
      if (fd >= 0) {
        char link[64];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t len = readlink(link, target, sizeof target - 1);
        target[len > 0 ? len : 0] = '\0';
      } else if (path) {
        snprintf(target, sizeof target, "%s", path);
      }
      char line[4400];
      snprintf(line, sizeof line, "%s #%ld %s %d %s\n", kOpNames[op], n,
               r->action == ACT_FAIL ? "fail" : r->action == ACT_SHORT ? "short"
               : r->action == ACT_KILL_BEFORE ? "kill-before"
               : r->action == ACT_STOP_BEFORE ? "stop-before" : "kill-after", r->error, target);
      Log(line);
    }
  }
  return hit;
}

static void KillSelf(void) {
  syscall(SYS_kill, getpid(), SIGKILL);
  for (;;) pause();
}

static void StopSelf(void) { syscall(SYS_kill, getpid(), SIGSTOP); }

static void Slow(int fd, size_t* length) {
  if (traceFd >= 0 && fd >= 3 && fd != traceFd) syscall(SYS_write, traceFd, ".", 1);
  if (sleepMicros <= 0 || fd < 3) return;
  struct timespec t = {sleepMicros / 1000000, (sleepMicros % 1000000) * 1000};
  nanosleep(&t, NULL);
  if (*length > chunkLimit) *length = chunkLimit;
}

static size_t Shorter(size_t length) { return length > 1 ? length / 2 : length; }

#define REAL(name, type) \
  static type real_##name; \
  if (!real_##name) real_##name = (type)dlsym(RTLD_NEXT, #name)

/* Around a call that moves bytes: the rule, if any, and the slow-down. */
#define BEFORE_MOVE(op, fd, fd2, length)                       \
  const int movedOp = (fd) >= 3 ? (op) : -1;                   \
  if ((fd) >= 3) ++calls[op];                                  \
  struct Rule* rule = Decide(op, fd, fd2, NULL, NULL);         \
  Slow(fd, &(length));                                         \
  if (rule && rule->action == ACT_FAIL) {                      \
    errno = rule->error;                                       \
    return -1;                                                 \
  }                                                            \
  if (rule && rule->action == ACT_SHORT) (length) = Shorter(length); \
  if (rule && rule->action == ACT_KILL_BEFORE) KillSelf();     \
  if (rule && rule->action == ACT_STOP_BEFORE) StopSelf()

#define AFTER(result)                                                  \
  if (rule && rule->action == ACT_KILL_AFTER) KillSelf();              \
  return result

#define AFTER_MOVE(result)                                             \
  if (movedOp >= 0 && (result) > 0) moved[movedOp] += (result);        \
  AFTER(result)

typedef ssize_t (*pread_fn)(int, void*, size_t, off_t);
typedef ssize_t (*read_fn)(int, void*, size_t);
typedef ssize_t (*write_fn)(int, const void*, size_t);
typedef ssize_t (*copy_fn)(int, off_t*, int, off_t*, size_t, unsigned);
typedef int (*fd_fn)(int);
typedef int (*ftruncate_fn)(int, off_t);
typedef int (*rename_fn)(const char*, const char*);
typedef int (*open_fn)(const char*, int, ...);

ssize_t pread(int fd, void* buf, size_t length, off_t offset) {
  REAL(pread, pread_fn);
  BEFORE_MOVE(OP_PREAD, fd, -1, length);
  ssize_t r = real_pread(fd, buf, length, offset);
  AFTER_MOVE(r);
}

ssize_t pread64(int fd, void* buf, size_t length, off_t offset) {
  REAL(pread64, pread_fn);
  BEFORE_MOVE(OP_PREAD, fd, -1, length);
  ssize_t r = real_pread64(fd, buf, length, offset);
  AFTER_MOVE(r);
}

ssize_t read(int fd, void* buf, size_t length) {
  REAL(read, read_fn);
  BEFORE_MOVE(OP_READ, fd, -1, length);
  ssize_t r = real_read(fd, buf, length);
  AFTER_MOVE(r);
}

ssize_t write(int fd, const void* buf, size_t length) {
  REAL(write, write_fn);
  BEFORE_MOVE(OP_WRITE, fd, -1, length);
  ssize_t r = real_write(fd, buf, length);
  AFTER_MOVE(r);
}

ssize_t copy_file_range(int in, off_t* inOffset, int out, off_t* outOffset, size_t length,
                        unsigned flags) {
  REAL(copy_file_range, copy_fn);
  BEFORE_MOVE(OP_COPY, in, out, length);
  ssize_t r = real_copy_file_range(in, inOffset, out, outOffset, length, flags);
  AFTER_MOVE(r);
}

/* Calls that move no bytes: fail, or end the process around them. */
#define BEFORE_PLAIN(op, fd, path, path2)                              \
  if ((fd) >= 3 || (fd) == -1) ++calls[op];                            \
  struct Rule* rule = Decide(op, fd, -1, path, path2);                 \
  if (rule && rule->action == ACT_KILL_BEFORE) KillSelf();     \
  if (rule && rule->action == ACT_STOP_BEFORE) StopSelf()

int fdatasync(int fd) {
  REAL(fdatasync, fd_fn);
  BEFORE_PLAIN(OP_FDATASYNC, fd, NULL, NULL);
  if (rule && rule->action == ACT_FAIL) {
    errno = rule->error;
    return -1;
  }
  int r = real_fdatasync(fd);
  AFTER(r);
}

int fsync(int fd) {
  REAL(fsync, fd_fn);
  BEFORE_PLAIN(OP_FSYNC, fd, NULL, NULL);
  if (rule && rule->action == ACT_FAIL) {
    errno = rule->error;
    return -1;
  }
  int r = real_fsync(fd);
  AFTER(r);
}

int ftruncate(int fd, off_t length) {
  REAL(ftruncate, ftruncate_fn);
  BEFORE_PLAIN(OP_FTRUNCATE, fd, NULL, NULL);
  if (rule && rule->action == ACT_FAIL) {
    errno = rule->error;
    return -1;
  }
  int r = real_ftruncate(fd, length);
  AFTER(r);
}

int ftruncate64(int fd, off_t length) {
  REAL(ftruncate64, ftruncate_fn);
  BEFORE_PLAIN(OP_FTRUNCATE, fd, NULL, NULL);
  if (rule && rule->action == ACT_FAIL) {
    errno = rule->error;
    return -1;
  }
  int r = real_ftruncate64(fd, length);
  AFTER(r);
}

/* A failed close still lets the descriptor go, as the kernel does. */
int close(int fd) {
  REAL(close, fd_fn);
  BEFORE_PLAIN(OP_CLOSE, fd, NULL, NULL);
  int r = real_close(fd);
  if (rule && rule->action == ACT_FAIL) {
    errno = rule->error;
    return -1;
  }
  AFTER(r);
}

int rename(const char* from, const char* to) {
  REAL(rename, rename_fn);
  BEFORE_PLAIN(OP_RENAME, -1, from, to);
  if (rule && rule->action == ACT_FAIL) {
    errno = rule->error;
    return -1;
  }
  int r = real_rename(from, to);
  AFTER(r);
}

static int OpenCommon(open_fn* real, const char* name, const char* path, int flags, mode_t mode) {
  if (!*real) *real = (open_fn)dlsym(RTLD_NEXT, name);
  BEFORE_PLAIN(OP_OPEN, -1, path, NULL);
  if (rule && rule->action == ACT_FAIL) {
    errno = rule->error;
    return -1;
  }
  int r = (*real)(path, flags, mode);
  AFTER(r);
}

int open(const char* path, int flags, ...) {
  static open_fn real_open;
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = (mode_t)va_arg(ap, int);
    va_end(ap);
  }
  return OpenCommon(&real_open, "open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  static open_fn real_open64;
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = (mode_t)va_arg(ap, int);
    va_end(ap);
  }
  return OpenCommon(&real_open64, "open64", path, flags, mode);
}
