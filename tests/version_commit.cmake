# --version ends with the commit that the programs were built from, as git itself tells it at
# test time: "commit: HEAD", with ", with uncommitted changes" after it where a tracked file
# differs from HEAD, and no such line from a tree that is no checkout nor an archive of one.
# First the programs of this build, against the source tree where it is a checkout; then, with
# -DSCRATCH_DIR=, a copy of the tracked files made a repository of its own, through a commit, a
# change, its undoing and git archive, each built again as a developer or a packager would.
# Takes -DSOURCE_DIR= -DPROGRAMS= (each with --version, '|' between) -DEMULATOR= (its words
# joined by '|'), and for the scratch builds -DSCRATCH_DIR= -DGENERATOR= -DCXX=.
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
string(REPLACE "|" ";" PROGRAMS "${PROGRAMS}")
set(failures "")

# The line git gives for the checkout at dir, or "" where dir is not the top of one.
function(expected_line dir out)
    set(${out} "" PARENT_SCOPE)
    execute_process(COMMAND git rev-parse --show-toplevel WORKING_DIRECTORY ${dir}
                    OUTPUT_VARIABLE top RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET)
    if(failed OR NOT top STREQUAL dir)
        return()
    endif()
    execute_process(COMMAND git rev-parse HEAD WORKING_DIRECTORY ${dir} OUTPUT_VARIABLE head
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND git diff --quiet HEAD WORKING_DIRECTORY ${dir} RESULT_VARIABLE changed)
    if(changed)
        set(${out} "commit: ${head}, with uncommitted changes" PARENT_SCOPE)
    else()
        set(${out} "commit: ${head}" PARENT_SCOPE)
    endif()
endfunction()

# Fails the case unless program's --version ends with the line expected, and names no other
# commit; with expected "", unless it names none.
function(expect_version case program expected)
    execute_process(COMMAND ${EMULATOR} ${program} --version OUTPUT_VARIABLE out
                    RESULT_VARIABLE status)
    string(REPLACE "\r" "" out "${out}")
    string(REGEX MATCHALL "(^|\n)commit:" named "${out}")
    list(LENGTH named count)
    if(expected STREQUAL "")
        set(right FALSE)
        if(count EQUAL 0)
            set(right TRUE)
        endif()
    else()
        string(LENGTH "${expected}\n" length)
        string(LENGTH "${out}" out_length)
        math(EXPR start "${out_length} - ${length}")
        set(tail "")
        if(start GREATER_EQUAL 0)
            string(SUBSTRING "${out}" ${start} -1 tail)
        endif()
        set(right FALSE)
        if(count EQUAL 1 AND tail STREQUAL "${expected}\n")
            set(right TRUE)
        endif()
    endif()
    if(NOT status EQUAL 0 OR NOT right)
        string(APPEND failures "\n  ${case}: ${program} --version says\n${out}  not '${expected}'")
        set(failures "${failures}" PARENT_SCOPE)
    endif()
endfunction()

# A tree that is no checkout has no git to ask: the scratch builds below stand for it.
file(REAL_PATH ${SOURCE_DIR} source)
expected_line(${source} line)
if(line)
    foreach(program IN LISTS PROGRAMS)
        expect_version("this build (made before the tree's last change? build again)" ${program}
                       "${line}")
    endforeach()
endif()

if(SCRATCH_DIR)
    # git as on a machine of its own: no one's hooks, signing or templates.
    set(ENV{GIT_CONFIG_NOSYSTEM} 1)
    set(ENV{GIT_CONFIG_GLOBAL} /dev/null)
    set(git git -c user.name=test -c user.email=test@example.org -c init.defaultBranch=main)
    file(REMOVE_RECURSE ${SCRATCH_DIR})
    set(repo ${SCRATCH_DIR}/repo)
    execute_process(COMMAND git ls-files WORKING_DIRECTORY ${source} OUTPUT_VARIABLE listed
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    string(REPLACE "\n" ";" listed "${listed}")
    foreach(name IN LISTS listed)
        if(EXISTS ${source}/${name})
            get_filename_component(folder ${repo}/${name} DIRECTORY)
            file(COPY ${source}/${name} DESTINATION ${folder})
        endif()
    endforeach()

    # Builds the program of the tree src in src/build and checks its --version.
    set(program rsakeygen)
    function(build_and_expect case src expected)
        if(NOT EXISTS ${src}/build/CMakeCache.txt)
            execute_process(COMMAND ${CMAKE_COMMAND} -S ${src} -B ${src}/build -G ${GENERATOR}
                                    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=Release
                                    -DBUILD_TESTING=OFF -DRSAENCRYPT_STATIC=OFF
                            OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
        endif()
        execute_process(COMMAND ${CMAKE_COMMAND} --build ${src}/build --target ${program}
                                --parallel 4
                        OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
        expect_version("${case}" ${src}/build/${program} "${expected}")
        set(failures "${failures}" PARENT_SCOPE)
    endfunction()
    macro(git_in dir)
        execute_process(COMMAND ${git} ${ARGN} WORKING_DIRECTORY ${dir} OUTPUT_QUIET
                        COMMAND_ERROR_IS_FATAL ANY)
    endmacro()
    macro(head_of dir out)
        execute_process(COMMAND git rev-parse HEAD WORKING_DIRECTORY ${dir} OUTPUT_VARIABLE ${out}
                        OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    endmacro()

    git_in(${repo} init -q)
    git_in(${repo} add -A)
    git_in(${repo} commit -q -m first)
    head_of(${repo} first)
    build_and_expect("a commit" ${repo} "commit: ${first}")
    # A commit made after configuring, with no change of any file the build reads.
    git_in(${repo} commit -q --allow-empty -m second)
    head_of(${repo} second)
    build_and_expect("a later commit" ${repo} "commit: ${second}")
    file(APPEND ${repo}/README.md "A change.\n")
    build_and_expect("a change" ${repo} "commit: ${second}, with uncommitted changes")
    file(READ ${repo}/build/NOTICES.md notices)
    if(NOT notices MATCHES "commit `${second}` with uncommitted changes")
        string(APPEND failures "\n  a change: NOTICES.md does not say it")
    endif()
    # Undone, with an untracked file beside it, which is no part of the source.
    git_in(${repo} checkout -q -- README.md)
    file(WRITE ${repo}/notes.txt "untracked\n")
    build_and_expect("the change undone" ${repo} "commit: ${second}")

    # The first commit as git archive writes it, unpacked inside the checkout (its build folder,
    # which git ignores), whose own commit is another.
    set(unpacked ${repo}/build/unpacked)
    file(MAKE_DIRECTORY ${unpacked})
    execute_process(COMMAND git archive ${first} COMMAND tar -x -C ${unpacked}
                    WORKING_DIRECTORY ${repo} COMMAND_ERROR_IS_FATAL ANY)
    build_and_expect("an archive" ${unpacked} "commit: ${first}")
    # A copy that git never wrote names nothing.
    file(WRITE ${unpacked}/packaging/source_commit.txt "$Format:%H$\n")
    build_and_expect("a copy" ${unpacked} "")
endif()

if(failures)
    message(FATAL_ERROR "--version and the commit:${failures}")
endif()
