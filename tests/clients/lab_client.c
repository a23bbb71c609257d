// SPDX-License-Identifier: MIT
/*
 * A lab user's own GPIB program, written against the classic C interface and linked at build time
 * against the GPIB library (here the simulated one) like any program linked against the real one:
 * no loader of ours in between. It talks to the picoammeter at address 22 and checks what each call
 * it uses is documented to do. Prints one line per check; the exit status is the number that failed.
 */
#include <stdio.h>
#include <string.h>

/* The interface as a driver's header declares it. */
extern int ibsta, iberr, ibcnt;
extern long ibcntl;
int ibfind(const char *name);
int ibdev(int board_index, int pad, int sad, int tmo, int send_eoi, int eosmode);
int ibtmo(int ud, int v);
int ibwrt(int ud, const void *buf, long count);
int ibrd(int ud, void *buf, long count);
int ibrsp(int ud, char *spr);
int ibwait(int ud, int mask);
int ibln(int ud, int pad, int sad, short *found_listener);
int ibask(int ud, int option, int *value);
int ibtrg(int ud);
int ibclr(int ud);
int ibonl(int ud, int online);
int ThreadIbsta(void);
int ThreadIberr(void);
long ThreadIbcntl(void);

#define ERR 0x8000
#define TIMO 0x4000
#define END 0x2000
#define RQS 0x0800
#define CMPL 0x0100
#define EARG 4
#define T1s 11
#define T10s 13
#define IbcPAD 0x1

static int checks, failures;

static void check(int ok, const char *what)
{
    printf("%s %s\n", ok ? "ok  " : "FAIL", what);
    checks++;
    if (!ok)
        failures++;
}

int main(void)
{
    char reply[101];
    char poll = 0;
    short found = 0;
    int value = -1;
    int ud, board, k;

    board = ibfind("gpib0");
    check(board == 0 && !(ibsta & ERR), "ibfind(\"gpib0\") gives board descriptor 0");
    ibask(board, IbcPAD, &value);
    check(!(ibsta & ERR) && value == 0, "ibask(board, PAD) is the controller's own address, 0");
    ibask(1, IbcPAD, &value);
    check((ibsta & ERR) != 0, "ibask on board 1, which is not there, fails");

    ud = ibdev(0, 22, 0, T10s, 1, 0);
    check(ud >= 16 && ibsta == CMPL, "ibdev opens the instrument: descriptor 16 or more, status CMPL");
    ibtmo(ud, T1s);
    check(!(ibsta & ERR) && iberr == 0, "ibtmo sets the timeout, leaving iberr 0 as the open driver's library does");
    ibtmo(ud, 18);
    check((ibsta & ERR) && iberr == EARG, "ibtmo refuses a code past T1000s with EARG");
    check(ThreadIberr() == EARG, "ThreadIberr is this thread's last error");

    for (k = 0; k <= 30; k++) {
        ibln(board, k, 0, &found);
        if (found != (k == 22))
            break;
    }
    check(k == 31, "ibln finds a listener at address 22 and nowhere else");

    ibwrt(ud, "F0R0C2XC0XM8X", 13);
    check(ibsta == (END | CMPL) && ibcnt == 13, "ibwrt with END returns END|CMPL and counts the bytes");
    check(ThreadIbsta() == (END | CMPL) && ThreadIbcntl() == 13, "ThreadIbsta and ThreadIbcntl agree");

    /* M8: a service request when a reading is done. A trigger in talk mode is the read itself. */
    memset(reply, 0, sizeof reply);
    ibrd(ud, reply, 100);
    check(!(ibsta & ERR) && (ibsta & END) && ibcntl == (long)strlen(reply) && strncmp(reply, "NDCA", 4) == 0,
          "ibrd reads one reading, ended by END, ibcntl its length");
    printf("     reading: %s", reply);

    ibwait(ud, RQS | TIMO);
    check((ibsta & RQS) != 0, "ibwait returns on RQS once a reading is done (M8)");
    ibrsp(ud, &poll);
    check(!(ibsta & ERR) && (poll & 0x40) && (poll & 0x08), "ibrsp returns the status byte: RQS and reading done");
    ibwait(ud, RQS | TIMO);
    check((ibsta & TIMO) && !(ibsta & RQS), "after the poll, ibwait on RQS ends by its timeout");

    ibwrt(ud, "E1X", 3); /* E is no command of this instrument */
    ibrsp(ud, &poll);
    check((poll & 0x20) != 0, "an invalid command shows as the error bit of the serial poll");

    ibclr(ud);
    check((ibsta & ~END) == CMPL, "ibclr clears the device (END stays from the last read, as in the real library)");
    ibtrg(ud);
    check(!(ibsta & ERR), "ibtrg sends the trigger");
    ibonl(ud, 0);
    check(!(ibsta & ERR), "ibonl frees the descriptor");
    ibwrt(ud, "R0X", 3);
    check((ibsta & ERR) != 0, "a freed descriptor is refused");

    printf("%d passed, %d failed\n", checks - failures, failures);
    return failures;
}
