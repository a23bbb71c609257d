/* SPDX-License-Identifier: MIT */
/*
 * A lab script's kind of C program on a bench of two instruments (GPIB_SIM_BENCH): it reads the
 * signal generator's identity and sets its frequency at address 8, takes a reading from the
 * picoammeter at 22, and checks that each answered only at its own address. One line per check;
 * the exit status is the number that failed.
 */
#include <stdio.h>
#include <string.h>

int ibdev(int board_index, int pad, int sad, int tmo, int send_eoi, int eosmode);
int ibwrt(int ud, const void *buf, long count);
int ibrd(int ud, void *buf, long count);
int ibln(int ud, int pad, int sad, short *found_listener);
int ibonl(int ud, int online);
long ThreadIbcntl(void);

#define ERR 0x8000
#define T1s 11

static int failures;

static void check(int ok, const char *what)
{
    printf("%s %s\n", ok ? "ok  " : "FAIL", what);
    failures += !ok;
}

static const char *ask(int ud, const char *query, char *reply, long size)
{
    long n;
    reply[0] = '\0';
    if (ibwrt(ud, query, (long)strlen(query)) & ERR)
        return reply;
    if (ibrd(ud, reply, size - 1) & ERR)
        return reply;
    n = ThreadIbcntl();
    reply[n >= 0 && n < size ? n : 0] = '\0';
    return reply;
}

int main(void)
{
    char reply[100];
    short found = 0;
    int pad, listeners = 0;
    const int generator = ibdev(0, 8, 0, T1s, 1, 0);
    const int meter = ibdev(0, 22, 0, T1s, 1, 0);
    check(generator >= 0 && meter >= 0, "both instruments open");
    check(strcmp(ask(generator, "?IDN\n", reply, sizeof reply), "LSG Serial #1234\n") == 0,
          "the generator says who it is");
    check(strcmp(ask(generator, "!FREQ 10.3\n", reply, sizeof reply), "OK\n") == 0, "the generator takes a frequency");
    check(strcmp(ask(generator, "?FREQ\n", reply, sizeof reply), "10.30\n") == 0, "and reports it back");
    ibwrt(meter, "C2X", 3);
    ibwrt(meter, "C0X", 3);
    ibwrt(meter, "O1X", 3);
    ibwrt(meter, "V0.300X", 7);
    ibrd(meter, reply, sizeof reply - 1);
    reply[ThreadIbcntl() >= 0 && ThreadIbcntl() < (long)sizeof reply ? ThreadIbcntl() : 0] = '\0';
    check(strcmp(reply, "NDCA+3.00000E-07\r\n") == 0, "the picoammeter reads 0.3 V over the bench file's 1 MOhm");
    check(strcmp(ask(generator, "?FREQ\n", reply, sizeof reply), "10.30\n") == 0,
          "the generator heard none of the picoammeter's commands");
    for (pad = 1; pad <= 30; ++pad) {
        ibln(0, pad, 0, &found);
        listeners += found ? pad : 0;
    }
    check(listeners == 8 + 22, "listeners at 8 and 22 and nowhere else");
    ibonl(meter, 0);
    ibonl(generator, 0);
    printf("%d failed\n", failures);
    return failures;
}
