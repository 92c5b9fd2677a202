/* SPDX-License-Identifier: MIT */
/* The least a program can do to write the same bytes: two write calls and
   no C runtime set-up worth the name.  Linked statically. */
#include <unistd.h>

int main(void)
{
    static const char first[] = "Ten program dzia\xB3" "a\n";
    static const char second[] = "Drugi fragment tekstu";
    if (write(1, first, sizeof first - 1) < 0 || write(1, second, sizeof second - 1) < 0)
        return 1;
    return 0;
}
