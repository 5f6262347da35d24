// Runs one command and prints its wall time, peak memory and the bytes it
// read:
//
//   timeit [--out FILE] -- CMD [ARG...]
//
// prints "SECONDS MAXRSS_KIB STATUS READ_BYTES" on stdout (READ_BYTES is the
// command's own "rchar" of /proc/PID/io, -1 where that is not available),
// so that the caller can capture it while the command's own stdout goes to
// FILE (created or cut to zero; /dev/null by default). The command's stderr
// is passed through.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

int main(int argc, char** argv) {
  const char* out = "/dev/null";
  int i = 1;
  if (i + 1 < argc && std::strcmp(argv[i], "--out") == 0) {
    out = argv[i + 1];
    i += 2;
  }
  if (i < argc && std::strcmp(argv[i], "--") == 0) ++i;
  if (i >= argc) {
    std::fprintf(stderr, "usage: timeit [--out FILE] -- CMD [ARG...]\n");
    return 2;
  }
  std::fflush(stdout);
  timespec t0{}, t1{};
  clock_gettime(CLOCK_MONOTONIC, &t0);
  pid_t pid = fork();
  if (pid < 0) {
    std::perror("timeit: fork");
    return 1;
  }
  if (pid == 0) {
    int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, 1) < 0) {
      std::perror("timeit: stdout");
      _exit(127);
    }
    close(fd);
    execvp(argv[i], argv + i);
    std::perror("timeit: exec");
    _exit(127);
  }
  // Wait without reaping first, so that the command's read count can still
  // be read; then reap it with its resource use.
  siginfo_t info{};
  long long readBytes = -1;
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/io", static_cast<int>(pid));
    if (std::FILE* io = std::fopen(path, "r")) {
      char line[128];
      while (std::fgets(line, sizeof line, io)) {
        if (std::strncmp(line, "rchar: ", 7) == 0) readBytes = std::atoll(line + 7);
      }
      std::fclose(io);
    }
  }
  clock_gettime(CLOCK_MONOTONIC, &t1);
  int status = 0;
  rusage ru{};
  if (wait4(pid, &status, 0, &ru) < 0) {
    std::perror("timeit: wait4");
    return 1;
  }
  const double seconds = double(t1.tv_sec - t0.tv_sec) + double(t1.tv_nsec - t0.tv_nsec) / 1e9;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::printf("%.6f %ld %d %lld\n", seconds, ru.ru_maxrss, code, readBytes);
  return 0;
}
