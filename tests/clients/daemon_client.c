// SPDX-License-Identifier: MIT
/*
 * A program that closes every descriptor it did not open itself, as a daemon does, once the GPIB
 * library has opened its own file (its transcript, or the tap's trace), then opens a data file of
 * its own, which gets the number the library's file had, and goes on calling. Whatever the library
 * writes must never land in that data file. Usage: daemon_client DATA_FILE. Says on stdout whether
 * the data file got the library's number; the exit status is 1 when something could not be done.
 */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int ibdev(int board_index, int pad, int sad, int tmo, int send_eoi, int eosmode);
int ibwrt(int ud, const void *buf, long count);
int ibrd(int ud, void *buf, long count);
int ibonl(int ud, int online);

/* Every descriptor above the standard three, closed; the lowest of them that was open, or -1. */
static int closeAll(void)
{
    int lowest = -1;
    for (int fd = 3; fd < 1024; ++fd)
        if (close(fd) == 0 && lowest < 0)
            lowest = fd;
    return lowest;
}

static int put(int fd, const char *text) { return write(fd, text, strlen(text)) == (ssize_t)strlen(text) ? 0 : 1; }

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: daemon_client DATA_FILE\n");
        return 1;
    }
    (void)closeAll(); /* nothing inherited: the library's file is the only one it opens */
    const int ud = ibdev(0, 22, 0, 11, 1, 0);
    ibwrt(ud, "C0X", 3);
    const int library = closeAll();
    const int data = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (data < 0) {
        perror(argv[1]);
        return 1;
    }
    if (data == library)
        printf("the data file has the library's descriptor\n");
    else
        printf("the data file has descriptor %d, the library's was %d\n", data, library);
    int failed = put(data, "first\n");
    char reply[100];
    ibwrt(ud, "V0.300X", 7);
    ibrd(ud, reply, sizeof reply);
    ibonl(ud, 0);
    failed |= put(data, "last\n");
    failed |= close(data) != 0;
    return failed;
}
