// SPDX-License-Identifier: MIT
/*
 * picoamp: one measurement with the picoammeter and its voltage source at GPIB address 22 on board 0.
 *
 * The run zeroes the meter, switches the source on, sets it to 0.300 V between two operator pauses,
 * takes one reading and prints the raw reply and the value cut out of it. Any failure is reported with
 * the driver's status word and error code, the instrument is released, and the exit status is 1.
 */
#include <cctype>
#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "gpib/api/gpib.h"

int Dev;
char ReadBuffer[101]; /* the read asks for 100 bytes at most, so the last byte stays NUL */
float V;
char Vchar[40];
int delkaVchar;
char Ichar[13] = {0}; /* the longest value the meter sends, +1.23456E-03, and its NUL */
int i;

/* Whether the n characters at text are a value in the meter's number format: sign, digit, point, four
   or five digits, E, sign, two digits (+3.0000E-10, +3.00000E-10). Anything else cut from a reply is no
   reading, however close it looks: a lost byte shifts the exponent by orders of magnitude. */
static int IsReading(const char *text, int n)
{
    int k;
    int digits = n - 7;
    if (digits != 4 && digits != 5)
        return 0;
    if ((text[0] != '+' && text[0] != '-') || !isdigit((unsigned char)text[1]) || text[2] != '.')
        return 0;
    for (k = 3; k < 3 + digits; k++)
        if (!isdigit((unsigned char)text[k]))
            return 0;
    text += 3 + digits;
    return text[0] == 'E' && (text[1] == '+' || text[1] == '-') && isdigit((unsigned char)text[2]) &&
           isdigit((unsigned char)text[3]);
}

/* Whether the reply's four-byte lead says it is a reading of current: a status letter the meter sends
   (N normal, O overflow, Z rel, C zero check, L source at its current limit) and the function DCA.
   The same number under any other lead is something else: ohms from a saved V/I ohms setup, or bytes
   that only look like a reading. */
static int IsCurrentLead(const char *lead)
{
    return lead[0] != '\0' && strchr("NOZCL", lead[0]) != NULL && strncmp(lead + 1, "DCA", 3) == 0;
}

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
    /* Without a console the reading could go nowhere, so the instrument is not touched at all. */
    if (!ConsoleReady())
        return 1;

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
    /* Shown before the write, which may take its whole timeout; a console that fails is reported at exit. */
    (void)fflush(stdout);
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
    /* Only the bytes this read brought are the reply; a count the read cannot have produced means the
       driver's word on the reply is not to be trusted at all. */
    if (ibcnt >= 0 && ibcnt <= 100)
        ReadBuffer[ibcnt] = '\0';
    printf("Returned string:  %s\n", ReadBuffer);
    if (ibcnt < 0 || ibcnt > 100) {
        GPIBCleanup(Dev, ibcnt > 100 ? "Reply too long for a reading" : "Reply is not a reading");
        return 1;
    }

    /* The value lies between a four-byte lead and a two-byte end. One longer than Ichar holds is no
       reading of this meter; cutting it short would print a wrong number as if it were right. A reply
       of six bytes or fewer has no value to print, whatever its lead. */
    if (ibcnt - 6 > (int)sizeof Ichar - 1) {
        GPIBCleanup(Dev, "Reply too long for a reading");
        return 1;
    }
    for (i = 4; i < ibcnt - 2; i++)
        Ichar[i - 4] = ReadBuffer[i];
    if (ibcnt > 6 && (!IsCurrentLead(ReadBuffer) || !IsReading(Ichar, ibcnt - 6))) {
        GPIBCleanup(Dev, "Reply is not a reading");
        return 1;
    }
    printf("Ichar je %s\n", Ichar);

    ibonl(Dev, 0);
    return 0;
}
