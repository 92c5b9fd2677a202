#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

// The texts are Windows-1250 / ISO 8859-2 bytes, not UTF-8: 0xB3 is the
// letter l with stroke.  The escape keeps the byte independent of the
// compiler's source and execution character sets, and the string is split
// after it because the following 'a' would otherwise extend the hex escape.
int main(int, char**)
{
    std::cout << "Ten program dzia\xB3" "a" << std::endl;
    int write_errno = std::cout ? 0 : errno;

    std::cout << "Drugi fragment tekstu";

    // Left alone, the second text would reach the system only while the
    // process is already exiting, where a failed write can no longer be
    // reported.  Flushing it here keeps the exit status truthful.
    if (write_errno == 0 && !std::cout.flush())
        write_errno = errno;

    if (write_errno != 0) {
        std::fprintf(stderr, "ten-program: write error: %s\n", std::strerror(write_errno));
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
