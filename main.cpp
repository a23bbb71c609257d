/*
 * picoamp: one measurement with the picoammeter and its voltage source at GPIB address 22 on board 0.
 *
 * The run zeroes the meter, switches the source on, sets it to 0.300 V between two operator pauses,
 * takes one reading and prints the raw reply and the value cut out of it. Any failure is reported with
 * the driver's status word and error code, the instrument is released, and the exit status is 1.
 */
#include <cstdio>

#include "console/console.h"
#include "gpib/gpib.h"

int Dev;
char ReadBuffer[101]; /* the read asks for 100 bytes at most, so the last byte stays NUL */
float V;
char Vchar[40];
int delkaVchar;
char Ichar[12] = {0};
int i;

void GPIBCleanup(int ud, const char *ErrorMsg)
{
    printf("Error : %s\nibsta = 0x%x iberr = %d\n", ErrorMsg, (unsigned)ibsta, iberr);
    if (ud == -1)
        return;
    puts("Cleanup: Taking device offline");
    ibonl(ud, 0);
}

int main()
{
    Dev = ibdev(0, 22, 0, T10s, 1, 0);
    if (ibsta & ERR) {
        GPIBCleanup(Dev, "Unable to open device");
        return 1;
    }

    ibclr(Dev);
    if (ibsta & ERR) {
        GPIBCleanup(Dev, "Unable to clear device");
        return 1;
    }

    /* Each write is checked on its own: a command the meter never got would otherwise give a reading
       without auto range, without zero correction or with the source off, and the run would still
       end as a success. */
    ibwrt(Dev, "R0X", 3);
    if (ibsta & ERR) {
        GPIBCleanup(Dev, "Error zerocheck the device");
        return 1;
    }
    puts("Probiha nulovani pikoampermetru");
    ibwrt(Dev, "C2X", 3);
    if (ibsta & ERR) {
        GPIBCleanup(Dev, "Error zerocheck the device");
        return 1;
    }
    ibwrt(Dev, "C0X", 3);
    if (ibsta & ERR) {
        GPIBCleanup(Dev, "Error zerocheck the device");
        return 1;
    }
    ibwrt(Dev, "O1X", 3);
    if (ibsta & ERR) {
        GPIBCleanup(Dev, "Error zerocheck the device");
        return 1;
    }

    OperatorPause();

    V = 0.3f;
    delkaVchar = snprintf(Vchar, sizeof Vchar, "V%2.3fX", V);
    printf("Vchar je %s", Vchar);
    /* An unset source voltage would make the reading meaningless, so this write is checked too. */
    ibwrt(Dev, Vchar, delkaVchar);
    if (ibsta & ERR) {
        GPIBCleanup(Dev, "Unable to set voltage");
        return 1;
    }
    Sleep(50);

    OperatorPause();

    ibrd(Dev, ReadBuffer, 100);
    if (ibsta & ERR) {
        GPIBCleanup(Dev, "Unable to read data from device");
        return 1;
    }
    printf("Returned string:  %s\n", ReadBuffer);

    /* The value lies between a four-byte lead and a two-byte end. One longer than Ichar holds is no
       reading of this meter; cutting it short would print a wrong number as if it were right. */
    if (ibcnt - 6 > (int)sizeof Ichar - 1) {
        GPIBCleanup(Dev, "Reply too long for a reading");
        return 1;
    }
    for (i = 4; i < ibcnt - 2; i++)
        Ichar[i - 4] = ReadBuffer[i];
    printf("Ichar je %s\n", Ichar);

    ibonl(Dev, 0);
    return 0;
}
