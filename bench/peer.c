/* SPDX-License-Identifier: MIT */
/* What most would write in C for the same output: stdio, linked
   dynamically as usual. */
#include <stdio.h>

int main(void)
{
    puts("Ten program dzia\xB3" "a");
    fflush(stdout);
    fputs("Drugi fragment tekstu", stdout);
    return 0;
}
