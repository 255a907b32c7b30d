# Writes the source revision of the build into a small C++ file, run by the build (CMakeLists.txt) before
# the engine is linked:
#   cmake -DGIT=... -DSOURCE_DIR=... -DOUTPUT=revision.cpp -DSTAMP=revision.stamp -DDEPFILE=revision.d
#         -P build_revision.cmake
# The revision is the commit checked out in SOURCE_DIR, followed by " (modified)" when a tracked file
# differs from it; "unknown" when SOURCE_DIR is not the top of a git checkout (a tree unpacked from an
# archive). OUTPUT is rewritten only when that text changes, so only its one object is compiled again.
# DEPFILE names what the text depends on (the checkout's HEAD, the branch it names, the index and every
# tracked file), so the build runs this script again when one of them changes, and only then.

function(salvor_git out)
    execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" --no-optional-locks ${ARGN}
        OUTPUT_VARIABLE text OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
    if(rc EQUAL 0)
        set(${out} "${text}" PARENT_SCOPE)
    else()
        set(${out} "" PARENT_SCOPE)
    endif()
endfunction()

set(revision "unknown")
set(inputs "")
if(GIT)
    # A tree without .git inside another checkout belongs to no commit of its own.
    salvor_git(top rev-parse --show-toplevel)
    if(top)
        file(REAL_PATH "${top}" top)
        file(REAL_PATH "${SOURCE_DIR}" source)
    endif()
    if(top AND top STREQUAL source)
        salvor_git(head rev-parse --verify HEAD)
        if(head MATCHES "^[0-9a-f]+$")
            set(revision "${head}")
            salvor_git(changes status --porcelain --untracked-files=no)
            if(NOT changes STREQUAL "")
                string(APPEND revision " (modified)")
            endif()
        endif()
        foreach(name HEAD index packed-refs)
            salvor_git(path rev-parse --path-format=absolute --git-path ${name})
            list(APPEND inputs "${path}")
        endforeach()
        salvor_git(branch symbolic-ref -q HEAD)
        if(branch)
            salvor_git(path rev-parse --path-format=absolute --git-path "${branch}")
            list(APPEND inputs "${path}")
        endif()
        salvor_git(tracked ls-files)
        string(REPLACE "\n" ";" tracked "${tracked}")
        foreach(f IN LISTS tracked)
            list(APPEND inputs "${SOURCE_DIR}/${f}")
        endforeach()
    endif()
endif()

set(text "// Written by scripts/build_revision.cmake when the build's source revision changes: do not edit.\n")
string(APPEND text "#include \"core/build_revision.h\"\n\n")
string(APPEND text "const char* salvor::buildRevision() {\n    return \"${revision}\";\n}\n")
set(old "")
if(EXISTS "${OUTPUT}")
    file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
    file(WRITE "${OUTPUT}" "${text}")
endif()

# Only files that exist: a missing one would make the build run this script every time.
set(deps "${STAMP}:")
foreach(f IN LISTS inputs)
    if(EXISTS "${f}" AND NOT IS_DIRECTORY "${f}")
        string(REPLACE " " "\\ " f "${f}")
        string(APPEND deps " \\\n  ${f}")
    endif()
endforeach()
file(WRITE "${DEPFILE}" "${deps}\n")
file(TOUCH "${STAMP}")
