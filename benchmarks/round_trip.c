/* SPDX-License-Identifier: MIT */
/*
 * The floor under a call on the shared bench: one small message to another process over a Unix
 * socket and one back, as a call and its reply travel (no bench in it). Usage: round_trip ROUNDS
 */
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? atoi(argv[1]) : 100000;
    int ends[2];
    char message[64] = {0};
    struct timespec start, end;
    pid_t echo;
    int k;
    if (rounds < 1 || socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0)
        return 1;
    echo = fork();
    if (echo == 0) {
        close(ends[0]);
        while (recv(ends[1], message, sizeof message, 0) > 0)
            if (send(ends[1], message, sizeof message, 0) <= 0)
                break;
        _exit(0);
    }
    close(ends[1]);
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (k = 0; k < rounds; ++k)
        if (send(ends[0], message, sizeof message, 0) <= 0 || recv(ends[0], message, sizeof message, MSG_WAITALL) <= 0)
            return 2;
    clock_gettime(CLOCK_MONOTONIC, &end);
    close(ends[0]);
    waitpid(echo, NULL, 0);
    printf("%.0f ns per round trip (%d rounds)\n",
           ((double)(end.tv_sec - start.tv_sec) * 1e9 + (double)(end.tv_nsec - start.tv_nsec)) / rounds, rounds);
    return 0;
}
