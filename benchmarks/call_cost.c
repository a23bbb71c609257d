/* SPDX-License-Identifier: MIT */
/*
 * What one write and one read cost a C program on the simulated bench: the median over batches of
 * "R0X" written and a reading read back, in instant time (GPIB_SIM_REAL_TIME=0: the library's own
 * cost) or in real time (the instrument's conversion is the floor). Linked against the library
 * like any lab program. Usage: call_cost BATCHES PAIRS_PER_BATCH
 */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

int ibdev(int board_index, int pad, int sad, int tmo, int send_eoi, int eosmode);
int ibwrt(int ud, const void *buf, long count);
int ibrd(int ud, void *buf, long count);

static int compare(const void *a, const void *b)
{
    const double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

int main(int argc, char **argv)
{
    const int batches = argc > 1 ? atoi(argv[1]) : 50, pairs = argc > 2 ? atoi(argv[2]) : 10000;
    const int ud = ibdev(0, 22, 0, 13, 1, 0);
    double *each = calloc((size_t)batches, sizeof *each);
    char reply[101];
    int b, k;
    if (ud < 0 || each == NULL || batches < 1 || pairs < 1)
        return 1;
    for (b = 0; b < batches; ++b) {
        struct timespec start, end;
        clock_gettime(CLOCK_MONOTONIC, &start);
        for (k = 0; k < pairs; ++k) {
            ibwrt(ud, "R0X", 3);
            if (ibrd(ud, reply, 100) & 0x8000)
                return 2;
        }
        clock_gettime(CLOCK_MONOTONIC, &end);
        each[b] = ((double)(end.tv_sec - start.tv_sec) * 1e9 + (double)(end.tv_nsec - start.tv_nsec)) / pairs;
    }
    qsort(each, (size_t)batches, sizeof *each, compare);
    printf("%.0f ns per write+read (median of %d batches of %d; fastest %.0f, slowest %.0f)\n", each[batches / 2],
           batches, pairs, each[0], each[batches - 1]);
    free(each);
    return 0;
}
