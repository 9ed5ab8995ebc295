/* A local attacker for the registration tool's tests, run as a user of its
 * own while the tool runs as root. For a bounded time it keeps doing one
 * thing to paths it owns, and then says how often that succeeded:
 *
 *   attacker swap A B MILLISECONDS    exchanges the entries A and B (a
 *                                     directory and a link) atomically
 *   attacker chmod PATH MODE,MODE MILLISECONDS
 *                                     sets the mode of PATH to each of the
 *                                     two (octal) in turn
 *
 * Linux only: the exchange is renameat2's. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

static long long nowMs(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const long long end = nowMs() + atoll(argv[4]);
  char* second = NULL;
  const mode_t modes[2] = {(mode_t)strtol(argv[3], &second, 8),
                           (mode_t)strtol(*second == ',' ? second + 1 : argv[3], NULL, 8)};
  long done = 0;
  for (long turn = 0; nowMs() < end; ++turn) {
    int ok;
    if (argv[1][0] == 's') {
      ok = renameat2(AT_FDCWD, argv[2], AT_FDCWD, argv[3], RENAME_EXCHANGE) == 0;
    } else {
      ok = chmod(argv[2], modes[turn & 1]) == 0;
    }
    done += ok;
  }
  printf("%ld\n", done);
  return 0;
}
