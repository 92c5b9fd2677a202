# SPDX-License-Identifier: MIT
# A signed release names its maintainer as the supplier and author whom
# its users write to, so the address must be one that can receive mail:
# none under a name that RFC 2606 and RFC 6761 reserve, where the
# placeholder lies.

# ten_program_maintainer_problem(MAINTAINER OUT): OUT gets why MAINTAINER,
# "Name <address>", cannot be a signed release's maintainer, or is empty.
function(ten_program_maintainer_problem maintainer out)
    set(problem "")
    if(NOT maintainer MATCHES "<[^<>@ ]+@([^<> ]+)>$")
        set(problem "is not \"Name <address>\"")
    else()
        string(TOLOWER "${CMAKE_MATCH_1}" domain)
        string(REGEX REPLACE "\\.$" "" domain "${domain}")
        if(domain MATCHES "(^|\\.)((invalid|example|test|localhost)|example\\.(com|net|org))$")
            set(problem "its address is under ${CMAKE_MATCH_2}, a name reserved so that no mail reaches it")
        endif()
    endif()
    set(${out} "${problem}" PARENT_SCOPE)
endfunction()
