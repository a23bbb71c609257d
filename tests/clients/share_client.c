/* SPDX-License-Identifier: MIT */
/*
 * A lab user's small C program for the shared-bench tests: it opens the picoammeter at 22 and does
 * what its arguments say, one line of output per step, so that a test can run two of them on one
 * bench, hold one between its calls, or kill one in the middle of a call.
 *   w:TEXT    write TEXT                 r       read a reply and print it
 *   clr       device clear               hold    print "holding" and wait for a line on stdin
 *   waitsrq   print "waiting", then wait for a service request that never comes (TNONE)
 *   writes    write V1.000X for ever
 *   reopen:F  close every descriptor above 2, as a daemon does, and open F, which takes the lowest
 *             (not on Windows, where the same program is built for the tests under Wine)
 *   daemon    fork; the parent takes the descriptor offline and ends at once, and the child goes on
 *             with the steps that follow once its parent has gone (not on Windows)
 *   orphan    a thread waits for a service request for ever; then fork a child that prints
 *             "child PID" and sleeps, and print "forked" and wait for a line on stdin (not on Windows)
 *   rdf:F     read a message into file F         wrtf:F   write file F as a message
 *   umask:M   set the file-creation mask to octal M (not on Windows)
 *   pairs:N   N times: switch the source to 1 V and read; print how many replies were not whole
 *   cd:DIR    as the first argument: go to DIR before the first call, as a program that changes
 *             folder before it opens a device (not on Windows)
 * Exit status: the number of calls that failed.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifndef _WIN32
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

int ibdev(int board_index, int pad, int sad, int tmo, int send_eoi, int eosmode);
int ibwrt(int ud, const void *buf, long count);
int ibrd(int ud, void *buf, long count);
int ibclr(int ud);
int ibtmo(int ud, int v);
int ibwait(int ud, int mask);
int ibonl(int ud, int online);
int ibrdf(int ud, const char *file_path);
int ibwrtf(int ud, const char *file_path);
long ThreadIbcntl(void);
int ThreadIberr(void);

#define ERR 0x8000
#define RQS 0x0800
#define T3s 12
#define TNONE 0

static int failures;

#ifndef _WIN32
static int waiter;

static void *waitForever(void *unused)
{
    (void)unused;
    ibtmo(waiter, TNONE);
    ibwait(waiter, RQS);
    return NULL;
}
#endif

static void report(const char *what, int sta)
{
    printf("%s: sta 0x%x err %d cnt %ld\n", what, (unsigned)sta, ThreadIberr(), ThreadIbcntl());
    fflush(stdout);
    failures += (sta & ERR) != 0;
}

int main(int argc, char **argv)
{
    int k = 1;
    int ud;
#ifndef _WIN32
    if (argc > 1 && strncmp(argv[1], "cd:", 3) == 0) {
        if (chdir(argv[1] + 3) != 0)
            return 1;
        k = 2;
    }
#endif
    ud = ibdev(0, 22, 0, T3s, 1, 0);
    report("ibdev", ud < 0 ? ERR : 0);
    if (ud < 0)
        return 1;
    for (; k < argc; ++k) {
        const char *step = argv[k];
        if (strncmp(step, "w:", 2) == 0) {
            report(step, ibwrt(ud, step + 2, (long)strlen(step + 2)));
        } else if (strcmp(step, "r") == 0) {
            char reply[256] = {0};
            const int sta = ibrd(ud, reply, sizeof reply - 1);
            long n = ThreadIbcntl();
            reply[n >= 0 && n < (long)sizeof reply ? n : 0] = '\0';
            reply[strcspn(reply, "\r\n")] = '\0';
            printf("reply %s\n", reply);
            report("r", sta);
        } else if (strncmp(step, "rdf:", 4) == 0) {
            report(step, ibrdf(ud, step + 4));
        } else if (strncmp(step, "wrtf:", 5) == 0) {
            report(step, ibwrtf(ud, step + 5));
        } else if (strcmp(step, "clr") == 0) {
            report("clr", ibclr(ud));
        } else if (strcmp(step, "hold") == 0) {
            char line[16];
            printf("holding\n");
            fflush(stdout);
            if (fgets(line, sizeof line, stdin) == NULL)
                return 1;
        } else if (strcmp(step, "waitsrq") == 0) {
            ibtmo(ud, TNONE);
            printf("waiting\n");
            fflush(stdout);
            report("waitsrq", ibwait(ud, RQS));
        }
#ifndef _WIN32
        else if (strncmp(step, "umask:", 6) == 0) {
            umask((mode_t)strtol(step + 6, NULL, 8));
        } else if (strcmp(step, "daemon") == 0) {
            const pid_t parent = getpid();
            const pid_t child = fork();
            int waited;
            if (child < 0)
                return 1;
            if (child > 0) {
                report("parent ibonl", ibonl(ud, 0));
                _exit(0);
            }
            for (waited = 0; getppid() == parent && waited < 500; ++waited)
                usleep(10000);
        } else if (strcmp(step, "orphan") == 0) {
            pthread_t thread;
            char line[16];
            pid_t child;
            waiter = ud;
            if (pthread_create(&thread, NULL, waitForever, NULL) != 0)
                return 1;
            usleep(200000);
            child = fork();
            if (child == 0) {
                printf("child %d\n", (int)getpid());
                fflush(stdout);
                sleep(60);
                _exit(0);
            }
            printf("forked\n");
            fflush(stdout);
            if (fgets(line, sizeof line, stdin) == NULL)
                return 1;
        } else if (strncmp(step, "reopen:", 7) == 0) {
            int fd;
            for (fd = 3; fd < 1024; ++fd)
                close(fd);
            if (open(step + 7, O_WRONLY | O_CREAT | O_TRUNC, 0600) < 0)
                return 1;
        }
#endif
        else if (strncmp(step, "pairs:", 6) == 0) {
            const int n = atoi(step + 6);
            int j, torn = 0;
            for (j = 0; j < n; ++j) {
                char reply[64] = {0};
                const int wrote = ibwrt(ud, "C0XO1XV1.000X", 13);
                const int read = ibrd(ud, reply, sizeof reply - 1);
                torn +=
                    (wrote & ERR) || (read & ERR) || ThreadIbcntl() != 18 || strcmp(reply, "NDCA+1.00400E-09\r\n") != 0;
            }
            printf("pairs %d torn %d\n", n, torn);
            failures += torn;
        } else if (strcmp(step, "writes") == 0) {
            for (;;)
                if (ibwrt(ud, "V1.000X", 7) & ERR)
                    return 1;
        } else {
            fprintf(stderr, "share_client: unknown step '%s'\n", step);
            return 2;
        }
    }
    report("ibonl", ibonl(ud, 0));
    return failures;
}
