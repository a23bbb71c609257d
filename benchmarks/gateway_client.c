/* SPDX-License-Identifier: MIT */
/*
 * What a VXI-11 write and read cost a C program at the bench as a gateway, through liblxi (as
 * lxi-tools' users write them), against their floor: two TCP round trips of the same sizes on
 * loopback to a process that only answers (a device_write's call of "R0X" and its reply are 68
 * and 36 bytes with their record marks, a device_read's of a reading 68 and 60). The median over
 * batches. Usage: gateway_client lxi HOST BATCHES PAIRS | gateway_client tcp BATCHES PAIRS
 */
#include <arpa/inet.h>
#include <lxi.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { kCall = 68, kWriteReply = 36, kReadReply = 60 };

static int compare(const void *a, const void *b)
{
    const double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

static int exactly(int fd, char *bytes, size_t n, int receiving)
{
    size_t done = 0;
    while (done < n) {
        const ssize_t k = receiving ? recv(fd, bytes + done, n - done, 0) : send(fd, bytes + done, n - done, 0);
        if (k <= 0)
            return -1;
        done += (size_t)k;
    }
    return 0;
}

/* A loopback listener whose one connection is answered call by call, write's then read's sizes. */
static int answering(pid_t *child)
{
    struct sockaddr_in at;
    socklen_t length = sizeof at;
    const int on = 1;
    int listener = socket(AF_INET, SOCK_STREAM, 0), client;
    memset(&at, 0, sizeof at);
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener < 0 || bind(listener, (struct sockaddr *)&at, sizeof at) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, (struct sockaddr *)&at, &length) != 0)
        return -1;
    *child = fork();
    if (*child == 0) {
        char bytes[kCall];
        int server = accept(listener, NULL, NULL), k;
        setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        for (k = 0; exactly(server, bytes, kCall, 1) == 0; ++k)
            if (exactly(server, bytes, k % 2 == 0 ? kWriteReply : kReadReply, 0) != 0)
                break;
        _exit(0);
    }
    close(listener);
    client = socket(AF_INET, SOCK_STREAM, 0);
    if (client < 0 || connect(client, (struct sockaddr *)&at, sizeof at) != 0)
        return -1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return client;
}

int main(int argc, char **argv)
{
    const int lxi = argc > 1 && strcmp(argv[1], "lxi") == 0, first = lxi ? 3 : 2;
    const int batches = argc > first ? atoi(argv[first]) : 21, pairs = argc > first + 1 ? atoi(argv[first + 1]) : 1000;
    double *each = calloc((size_t)(batches > 0 ? batches : 1), sizeof *each);
    char bytes[256] = "R0X";
    pid_t child = 0;
    int device = -1, b, k;
    if (each == NULL || batches < 1 || pairs < 1)
        return 1;
    if (lxi) {
        lxi_init();
        device = lxi_connect(argv[2], 0, "gpib0,22", 5000, VXI11);
    } else {
        device = answering(&child);
    }
    if (device < 0)
        return 2;
    for (b = 0; b < batches; ++b) {
        struct timespec start, end;
        clock_gettime(CLOCK_MONOTONIC, &start);
        for (k = 0; k < pairs; ++k) {
            if (lxi ? lxi_send(device, "R0X", 3, 5000) != 3 || lxi_receive(device, bytes, 100, 5000) <= 0
                    : exactly(device, bytes, kCall, 0) || exactly(device, bytes, kWriteReply, 1) ||
                          exactly(device, bytes, kCall, 0) || exactly(device, bytes, kReadReply, 1))
                return 3;
        }
        clock_gettime(CLOCK_MONOTONIC, &end);
        each[b] = ((double)(end.tv_sec - start.tv_sec) * 1e9 + (double)(end.tv_nsec - start.tv_nsec)) / pairs;
    }
    if (lxi) {
        lxi_disconnect(device);
    } else {
        close(device);
        waitpid(child, NULL, 0);
    }
    qsort(each, (size_t)batches, sizeof *each, compare);
    printf("%.0f ns per write+read (median of %d batches of %d; fastest %.0f, slowest %.0f)\n", each[batches / 2],
           batches, pairs, each[0], each[batches - 1]);
    free(each);
    return 0;
}
