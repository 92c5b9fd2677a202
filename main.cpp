// SPDX-License-Identifier: MIT
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#ifdef _WIN32
#include <winerror.h>
#endif

// The texts are Windows-1250 / ISO 8859-2 bytes, not UTF-8: 0xB3 is the
// letter l with stroke.  The escape keeps the byte independent of the
// compiler's source and execution character sets, and the string is split
// after it because the following 'a' would otherwise extend the hex escape.
int main(int, char**)
{
    std::cout << "Ten program dzia\xB3" "a" << std::endl;
    // errno means something only once the stream has failed; it is taken
    // at once, before anything else can change it.
    int write_error = errno;

    if (std::cout) {
        std::cout << "Drugi fragment tekstu";
        // Left alone, the second text would reach the system only as the
        // process exits, too late for a failed write to change the status.
        std::cout.flush();
        write_error = errno;
    }

    if (!std::cout) {
#ifdef _WIN32
        // The C runtime reports a pipe whose reader has gone as EINVAL.  Its
        // record of the system's error, set by the same failed write and
        // untouched since, tells that case apart.
        if (write_error == EINVAL && (_doserrno == ERROR_BROKEN_PIPE || _doserrno == ERROR_NO_DATA ||
                                      _doserrno == ERROR_PIPE_NOT_CONNECTED))
            write_error = EPIPE;
#endif
        std::fprintf(stderr, "ten-program: write error: %s\n", std::strerror(write_error));
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
