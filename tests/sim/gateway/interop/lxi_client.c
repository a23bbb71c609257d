// SPDX-License-Identifier: MIT
// A C program on liblxi (Debian's liblxi-dev), as lxi-tools' users write them, at the bench as a
// LAN/GPIB gateway: a device name of its own (gpib0,22), writes with END and waitlock (liblxi's
// flags 0x09), reads until END. Prints FAIL and exits 1 when the reply is not the instrument's.
#include <lxi.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv)
{
    const char *host = argc > 1 ? argv[1] : "127.0.0.1";
    if (lxi_init() != LXI_OK) {
        puts("FAIL lxi_init");
        return 1;
    }
    const int device = lxi_connect(host, 0, "gpib0,22", 5000, VXI11);
    if (device == LXI_ERROR) {
        puts("FAIL lxi_connect to gpib0,22");
        return 1;
    }
    const char *commands[] = {"R0X", "C2X", "C0X", "O1X", "V0.200X"};
    for (size_t k = 0; k < sizeof commands / sizeof commands[0]; ++k)
        if (lxi_send(device, commands[k], (int)strlen(commands[k]), 5000) != (int)strlen(commands[k])) {
            printf("FAIL lxi_send %s\n", commands[k]);
            return 1;
        }
    char reply[256];
    const int n = lxi_receive(device, reply, sizeof reply - 1, 5000);
    if (n < 0) {
        puts("FAIL lxi_receive");
        return 1;
    }
    reply[n] = '\0';
    lxi_disconnect(device);
    if (strcmp(reply, "NDCA+2.00000E-10\r\n") != 0) {
        printf("FAIL the reading: \"%s\"\n", reply);
        return 1;
    }
    puts("PASS the reading at 0.200 V through liblxi");
    return 0;
}
