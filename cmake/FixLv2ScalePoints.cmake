# Rewrites the scale points of the generated LV2 plug-in description to plain values.
#
# The framework's LV2 wrapper declares every parameter's range in plain units
# (lv2:minimum 0, lv2:maximum 5 for a six-way choice) and exchanges plain values
# with the host, but it writes the scale points of a discrete parameter at
# normalised positions (0, 0.2, ... 1). A host then labels plain value 1 of o1wave
# with the point nearest to 1, "METAL", instead of "PULSE", and choosing "PULSE"
# from the host's menu sends 0.2, which the plug-in reads as "SAW".
#
# The points are written in index order, so point k gets the plain value
# minimum + k. Only integer ranges with one point per step are rewritten; anything
# else stops the build rather than writing wrong labels. Rewriting plain points
# again changes nothing.
#
# Usage: cmake -DTTL=<bundle>/dsp.ttl -P FixLv2ScalePoints.cmake
#
# The description holds semicolons, which CMake would read as list separators,
# so the text is only ever handled as one quoted string.

cmake_minimum_required(VERSION 3.22)

if(NOT EXISTS "${TTL}")
    message(FATAL_ERROR "No LV2 plug-in description at '${TTL}'")
endif()

file(READ "${TTL}" original)
set(rest "${original}")
set(result "")
set(marker "lv2:portProperty lv2:enumeration")

while(TRUE)
    string(FIND "${rest}" "${marker}" at)
    if(at EQUAL -1)
        break()
    endif()

    # The parameter's range comes just before its enumeration property.
    string(SUBSTRING "${rest}" 0 ${at} head)
    string(FIND "${head}" "lv2:minimum " minAt REVERSE)
    string(FIND "${head}" "lv2:maximum " maxAt REVERSE)
    string(FIND "${head}" "\nplug:" nameAt REVERSE)
    if(minAt EQUAL -1 OR maxAt EQUAL -1 OR minAt LESS nameAt OR maxAt LESS nameAt)
        message(FATAL_ERROR "${TTL}: an enumeration without its own lv2:minimum and lv2:maximum")
    endif()
    string(SUBSTRING "${head}" ${nameAt} 80 nameText)
    string(REGEX MATCH "plug:([^\n\t ]+)" unused "${nameText}")
    set(name "${CMAKE_MATCH_1}")
    string(SUBSTRING "${head}" ${minAt} 40 minText)
    string(SUBSTRING "${head}" ${maxAt} 40 maxText)
    string(REGEX MATCH "^lv2:minimum (-?[0-9]+)[\t ]*[;.\n]" unused "${minText}")
    set(minimum "${CMAKE_MATCH_1}")
    string(REGEX MATCH "^lv2:maximum (-?[0-9]+)[\t ]*[;.\n]" unused "${maxText}")
    set(maximum "${CMAKE_MATCH_1}")
    if(minimum STREQUAL "" OR maximum STREQUAL "")
        message(FATAL_ERROR "${TTL}: enumeration '${name}' has a range that is not whole numbers")
    endif()

    # Its scale points run from the marker to the "] ." that closes the last one.
    string(SUBSTRING "${rest}" ${at} -1 tail)
    string(FIND "${tail}" "] .\n" endAt)
    if(endAt EQUAL -1)
        message(FATAL_ERROR "${TTL}: unterminated scale point list of '${name}'")
    endif()
    math(EXPR endAt "${endAt} + 4")
    string(SUBSTRING "${tail}" 0 ${endAt} points)
    string(SUBSTRING "${tail}" ${endAt} -1 rest)

    set(rewritten "")
    set(index 0)
    while(TRUE)
        string(FIND "${points}" "rdf:value " valueAt)
        if(valueAt EQUAL -1)
            break()
        endif()
        math(EXPR numberAt "${valueAt} + 10")
        string(SUBSTRING "${points}" 0 ${numberAt} before)
        string(SUBSTRING "${points}" ${numberAt} -1 points)
        string(FIND "${points}" " " numberEnd)
        string(SUBSTRING "${points}" ${numberEnd} -1 points)
        math(EXPR plain "${minimum} + ${index}")
        string(APPEND rewritten "${before}${plain}")
        math(EXPR index "${index} + 1")
    endwhile()
    string(APPEND rewritten "${points}")

    math(EXPR steps "${maximum} - ${minimum} + 1")
    if(NOT index EQUAL steps)
        message(FATAL_ERROR "${TTL}: '${name}' has ${index} scale points for ${steps} whole values")
    endif()

    string(APPEND result "${head}${rewritten}")
endwhile()
string(APPEND result "${rest}")

if(NOT result STREQUAL original)
    file(WRITE "${TTL}" "${result}")
endif()
