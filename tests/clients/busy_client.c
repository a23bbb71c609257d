/* SPDX-License-Identifier: MIT */
/*
 * A lab program that leaves threads inside the GPIB library: one that returns from main while a
 * worker still reads and writes ("exit"), and one that forks while a worker does ("fork"). The
 * library must stay sound: the process ends cleanly, and the child's own calls work.
 */
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

int ibdev(int board_index, int pad, int sad, int tmo, int send_eoi, int eosmode);
int ibwrt(int ud, const void *buf, long count);
int ibrd(int ud, void *buf, long count);
int ibonl(int ud, int online);

#define ERR 0x8000
#define T10s 13

static int ud;

static void *worker(void *unused)
{
    char reply[100];
    (void)unused;
    for (;;) {
        ibwrt(ud, "R0X", 3);
        ibrd(ud, reply, sizeof reply);
    }
    return NULL;
}

int main(int argc, char **argv)
{
    pthread_t thread;
    int k;
    if (argc != 2)
        return 2;
    ud = ibdev(0, 22, 0, T10s, 1, 0);
    if (ud < 0 || pthread_create(&thread, NULL, worker, NULL) != 0)
        return 3;
    usleep(2000);
    if (strcmp(argv[1], "exit") == 0)
        return 0; /* the worker is still inside the library */
    for (k = 0; k < 20; ++k) {
        int status = 0;
        const pid_t child = fork();
        if (child == 0) {
            char reply[100];
            const int mine = ibdev(0, 22, 0, T10s, 1, 0);
            const int wrote = ibwrt(mine, "R0X", 3);
            const int read = ibrd(mine, reply, sizeof reply);
            _exit(mine >= 0 && !(wrote & ERR) && !(read & ERR) ? 0 : 1);
        }
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            printf("FAIL child %d of 20\n", k + 1);
            return 1;
        }
    }
    printf("ok   20 children forked while a thread was inside the library could use it\n");
    return 0;
}
