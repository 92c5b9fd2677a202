# SPDX-License-Identifier: MIT
# A plain configure needs only what building needs (a compiler, CMake and
# a build program): a test whose tool is missing is left out, with one line
# that says so.  The developers' presets turn TEN_PROGRAM_REQUIRE_TEST_TOOLS
# on, so that there a missing tool stops the configure instead of quietly
# thinning the suite.

option(TEN_PROGRAM_REQUIRE_TEST_TOOLS
    "Stop configuring when a tool the tests need is missing, instead of leaving those tests out" OFF)

# ten_program_tool_missing(TOOL CONSEQUENCE): TOOL was not found, which
# means CONSEQUENCE.
function(ten_program_tool_missing tool consequence)
    if(TEN_PROGRAM_REQUIRE_TEST_TOOLS)
        message(FATAL_ERROR "${tool} not found, and TEN_PROGRAM_REQUIRE_TEST_TOOLS is on: "
                            "install it (tools/install-deps.sh does), or configure without the "
                            "preset to leave out what needs it (${consequence})")
    endif()
    message(STATUS "${tool} not found: ${consequence}")
endfunction()

# The tools the tests run, each looked up once here.
if(BUILD_TESTING)
    find_program(TEN_PROGRAM_STRACE strace DOC "strace, to observe the program's write calls")
    find_program(TEN_PROGRAM_GROFF groff DOC "groff, to check the man page")
    find_program(TEN_PROGRAM_READELF readelf DOC "readelf, to check the ELF headers")
    find_program(TEN_PROGRAM_VALGRIND valgrind
        DOC "valgrind, for the benchmark's instruction count and the data the start-up order records and checks")
    find_program(TEN_PROGRAM_MINGW_OBJDUMP x86_64-w64-mingw32-objdump DOC "MinGW-w64 objdump, to check the PE headers")
    find_program(TEN_PROGRAM_MINGW_WINDRES x86_64-w64-mingw32-windres
        DOC "MinGW-w64 windres, to read the .exe's resources back")
    find_program(TEN_PROGRAM_OPENSSL openssl DOC "openssl, to make the signing test's certificate")
    find_program(TEN_PROGRAM_LINTIAN lintian DOC "lintian, to check the .deb packages")
    find_program(TEN_PROGRAM_SQV sqv DOC "sqv, to check the signature of SHA256SUMS as a user might")
    find_program(TEN_PROGRAM_DISORDERFS disorderfs DOC "disorderfs, to build in a folder that lists its files in a shuffled order")
    find_program(TEN_PROGRAM_FUSERMOUNT NAMES fusermount3 fusermount DOC "fusermount, to unmount that folder")
    find_program(TEN_PROGRAM_UNZIP unzip DOC "unzip, to read the ZIP as its users do")
    find_program(TEN_PROGRAM_GDB gdb DOC "gdb, to find the program's debug symbols as a developer does")
    find_program(TEN_PROGRAM_NODE node DOC "Node.js, to run CycloneDX's own checks on the SBOM")
    find_program(TEN_PROGRAM_GPGCONF gpgconf DOC "gpgconf, to stop the agent of the signature tests' gpg homes")
    find_program(TEN_PROGRAM_APT_GET apt-get DOC "apt-get, to install and upgrade the release from its apt repository")
    find_program(TEN_PROGRAM_DPKG_GENBUILDINFO dpkg-genbuildinfo
        DOC "dpkg-genbuildinfo, to write the .buildinfo's fields as dpkg does, for comparison")
endif()
