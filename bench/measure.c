/*
 * Tiny process launcher used by bench/run.py.
 *
 *   measure TIMEOUT_SECONDS STDIN STDOUT STDERR CWD PROGRAM [ARGS...]
 *
 * Runs PROGRAM with the given files as its standard streams and CWD as its
 * working directory, waits for it and prints one line on stdout:
 *
 *   <wall seconds> <peak RSS KiB> <exit code, or 128+signal> <1 if timed out else 0>
 *
 * Why a separate launcher: Linux carries a process's peak RSS across exec(),
 * and a child forked from the (large) Python benchmark driver would report
 * the driver's memory as its own peak.  This launcher is small, so the peak
 * that wait4() reports for its child is the child's own.
 */
/* A C program, named in the C way: the naming rule of the C++ code does not apply. */
/* NOLINTBEGIN(readability-identifier-naming) */
#define _GNU_SOURCE  // NOLINT(bugprone-reserved-identifier): asks glibc for wait4()
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

static volatile sig_atomic_t timed_out = 0;
static volatile pid_t child = 0;

static void on_alarm(int sig) {
    (void)sig;
    timed_out = 1;
    if (child > 0) {
        kill(child, SIGKILL);
    }
}

static int open_or_die(const char* path, int flags) {
    int fd = open(path, flags, 0644);
    if (fd < 0) {
        fprintf(stderr, "measure: cannot open %s: %s\n", path, strerror(errno));
        _exit(127);
    }
    return fd;
}

int main(int argc, char** argv) {
    if (argc < 7) {
        fprintf(stderr, "usage: measure TIMEOUT STDIN STDOUT STDERR CWD PROGRAM [ARGS...]\n");
        return 2;
    }
    double timeout = atof(argv[1]);
    struct timeval t0;
    struct timeval t1;
    gettimeofday(&t0, NULL);
    pid_t pid = fork();
    if (pid < 0) {
        perror("measure: fork");
        return 2;
    }
    if (pid == 0) {
        int in = open_or_die(argv[2], O_RDONLY);
        int out = open_or_die(argv[3], O_WRONLY | O_CREAT | O_TRUNC);
        int err = open_or_die(argv[4], O_WRONLY | O_CREAT | O_TRUNC);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        close(in);
        close(out);
        close(err);
        if (chdir(argv[5]) != 0) {
            fprintf(stderr, "measure: cannot enter %s: %s\n", argv[5], strerror(errno));
            _exit(127);
        }
        execv(argv[6], &argv[6]);
        fprintf(stderr, "measure: cannot run %s: %s\n", argv[6], strerror(errno));
        _exit(127);
    }
    child = pid;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_alarm;
    sigaction(SIGALRM, &sa, NULL);
    if (timeout > 0) {
        struct itimerval it;
        memset(&it, 0, sizeof it);
        it.it_value.tv_sec = (time_t)timeout;
        it.it_value.tv_usec = (suseconds_t)((timeout - (double)(time_t)timeout) * 1e6);
        setitimer(ITIMER_REAL, &it, NULL);
    }
    int status = 0;
    struct rusage ru;
    memset(&ru, 0, sizeof ru);
    while (wait4(pid, &status, 0, &ru) < 0) {
        if (errno != EINTR) {
            perror("measure: wait4");
            return 2;
        }
    }
    gettimeofday(&t1, NULL);
    double secs = (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_usec - t0.tv_usec) / 1e6;
    int code = WIFEXITED(status)     ? WEXITSTATUS(status)
               : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                     : 255;
    printf("%.6f %ld %d %d\n", secs, (long)ru.ru_maxrss, code, timed_out ? 1 : 0);
    return 0;
}
/* NOLINTEND(readability-identifier-naming) */
