/* A stand-in for the game that tests start as a real program.
 *
 * It writes one record about how it was started into the file (or named pipe) that
 * QUARN_TEST_GAME_RECORD names, in a single write so that a reader never sees half of it:
 *
 *   pid 1234
 *   cwd /its/working/folder
 *   fd 7              one line per descriptor it found open above the standard streams
 *   ignored 13        one line per signal that it found ignored
 *   blocked 10        one line per signal that it found blocked
 *   arg -TavoServer=127.0.0.1:7777     one line per argument after its name, in order
 *   end
 *
 * When QUARN_TEST_GAME_HOLD names a named pipe, it opens the pipe before it writes the record
 * and then stays running until no writer is left on it, so a test decides when it ends. It exits
 * with the code that QUARN_TEST_GAME_EXIT gives (0 when unset).
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static char record[65536];
static size_t used;

static void add(const char* key, const char* value) {
    int n = snprintf(record + used, sizeof record - used, "%s %s\n", key, value);
    if (n < 0 || (size_t)n >= sizeof record - used) exit(90);
    used += (size_t)n;
}

static void add_number(const char* key, long value) {
    char text[32];
    snprintf(text, sizeof text, "%ld", value);
    add(key, text);
}

/* Every descriptor above the standard streams, before the program opens any of its own. */
static void add_inherited_descriptors(void) {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == NULL) exit(91);
    int own = dirfd(dir);
    struct dirent* e;
    while ((e = readdir(dir)) != NULL) {
        if (e->d_name[0] == '.') continue;
        long fd = strtol(e->d_name, NULL, 10);
        if (fd > 2 && fd != own) add_number("fd", fd);
    }
    closedir(dir);
}

static void add_signal_state(void) {
    sigset_t blocked;
    sigprocmask(SIG_BLOCK, NULL, &blocked);
    for (int sig = 1; sig < SIGRTMIN; ++sig) {
        struct sigaction action;
        if (sigaction(sig, NULL, &action) == 0 && action.sa_handler == SIG_IGN) {
            add_number("ignored", sig);
        }
        if (sigismember(&blocked, sig) == 1) add_number("blocked", sig);
    }
}

int main(int argc, char** argv) {
    add_number("pid", (long)getpid());
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == NULL) exit(92);
    add("cwd", cwd);
    add_inherited_descriptors();
    add_signal_state();
    for (int i = 1; i < argc; ++i) add("arg", argv[i]);
    if (used + 4 > sizeof record) exit(90);
    memcpy(record + used, "end\n", 4);
    used += 4;

    /* Opened without blocking, so that a pipe whose writer has already gone cannot keep the
     * program waiting in open(); the reads below then block as usual. */
    int hold = -1;
    const char* hold_path = getenv("QUARN_TEST_GAME_HOLD");
    if (hold_path != NULL) {
        hold = open(hold_path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (hold < 0) exit(93);
        fcntl(hold, F_SETFL, fcntl(hold, F_GETFL) & ~O_NONBLOCK);
    }

    const char* record_path = getenv("QUARN_TEST_GAME_RECORD");
    if (record_path != NULL) {
        int out = open(record_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (out < 0) exit(94);
        if (write(out, record, used) != (ssize_t)used) exit(95);
        close(out);
    }

    if (hold >= 0) {
        char buf[64];
        for (;;) {
            ssize_t n = read(hold, buf, sizeof buf);
            if (n > 0 || (n < 0 && errno == EINTR)) continue;
            break;
        }
    }

    const char* code = getenv("QUARN_TEST_GAME_EXIT");
    return code != NULL ? atoi(code) : 0;
}
