/* SPDX-License-Identifier: MIT */
/* The floor of a process start: the same two write calls and exit, made
   directly, with no C library and no start files.  Whatever a static C
   program costs beyond this is its C library's own start. */

static const char first[] = "Ten program dzia\xB3" "a\n";
static const char second[] = "Drugi fragment tekstu";

#if defined(__x86_64__)
static long call3(long number, long a, long b, long c)
{
    long result;
    __asm__ volatile("syscall"
                     : "=a"(result)
                     : "a"(number), "D"(a), "S"(b), "d"(c)
                     : "rcx", "r11", "memory");
    return result;
}
enum { sys_write = 1, sys_exit_group = 231 };
#elif defined(__aarch64__)
static long call3(long number, long a, long b, long c)
{
    register long x8 __asm__("x8") = number;
    register long x0 __asm__("x0") = a;
    register long x1 __asm__("x1") = b;
    register long x2 __asm__("x2") = c;
    __asm__ volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2) : "memory");
    return x0;
}
enum { sys_write = 64, sys_exit_group = 94 };
#else
#error "no system-call sequence for this architecture"
#endif

void _start(void)
{
    int status = call3(sys_write, 1, (long)first, sizeof first - 1) < 0 ||
                 call3(sys_write, 1, (long)second, sizeof second - 1) < 0;
    call3(sys_exit_group, status, 0, 0);
    for (;;) {
    }
}
