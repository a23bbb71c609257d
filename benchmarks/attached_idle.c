/* SPDX-License-Identifier: MIT */
/*
 * A program attached to the shared bench that calls nothing: one call to attach (its connection,
 * and with it its shared memory, stays), then SECONDS of sleep, as a lab program between
 * measurements. Usage: attached_idle SECONDS; prints "attached" once it is.
 */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int ibdev(int board_index, int pad, int sad, int tmo, int send_eoi, int eosmode);

int main(int argc, char **argv)
{
    const int seconds = argc > 1 ? atoi(argv[1]) : 10;
    if (ibdev(0, 22, 0, 13, 1, 0) < 0)
        return 1;
    printf("attached\n");
    fflush(stdout);
    sleep((unsigned)seconds);
    return 0;
}
