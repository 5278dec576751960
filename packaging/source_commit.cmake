# The commit that the source tree is, for the last line of --version and for NOTICES.md: worked
# out on every build, so that a commit made since configuring is seen, and again when the
# Windows sources archive is packed, which must find what was built.
#
#   cmake -DSOURCE_DIR= -DHEADER= -DSTATE= -DNOTICES_IN= -DNOTICES= -P source_commit.cmake
#
# writes HEADER (RSAENCRYPT_COMMIT_LINE: "commit: TEXT\n", or nothing), STATE (TEXT and the
# changes' digest, for packing) and NOTICES (NOTICES_IN with what it was built from), each only
# when its content changes, so that nothing is compiled again for a build of the same commit.
#
# TEXT is the commit's hash, followed by ", with uncommitted changes" when a tracked file differs
# from it (untracked files are not the source). A git checkout, SOURCE_DIR being its top, names
# its HEAD; any other tree the hash in packaging/source_commit.txt, which git archive writes there
# (export-subst) and the sources archive too; else TEXT is empty and nothing is said.

cmake_minimum_required(VERSION 3.25)

# source_commit(SOURCE_DIR TEXT DIGEST CHECKOUT): TEXT as above; DIGEST the SHA-256 of the
# changes (git diff against the commit), empty when there are none; CHECKOUT true for a git
# checkout.
function(source_commit source_dir text_out digest_out checkout_out)
    set(text "")
    set(digest "")
    set(checkout FALSE)
    find_program(git_command git)
    if(git_command)
        # A tree unpacked inside some other checkout (a build folder) is not that checkout.
        execute_process(COMMAND ${git_command} -C ${source_dir} rev-parse --show-toplevel HEAD
                        OUTPUT_VARIABLE lines RESULT_VARIABLE failed ERROR_QUIET
                        OUTPUT_STRIP_TRAILING_WHITESPACE)
        file(REAL_PATH ${source_dir} real_source)
        if(NOT failed AND lines MATCHES "^([^\n]+)\n([0-9a-f]+)$")
            set(head ${CMAKE_MATCH_2})
            file(REAL_PATH ${CMAKE_MATCH_1} top)
            if(top STREQUAL real_source)
                set(checkout TRUE)
                # Never the index's lock: a build must not get in the way of a git command.
                execute_process(COMMAND ${git_command} --no-optional-locks -C ${source_dir}
                                        diff --binary --no-color --no-ext-diff --no-textconv
                                        --no-renames ${head}
                                OUTPUT_VARIABLE changes RESULT_VARIABLE failed ERROR_QUIET)
                if(failed)
                    # Whether it has changes is unknown: better no commit than a wrong one.
                    message(WARNING "git diff failed in ${source_dir}: no commit is named")
                    set(head "")
                endif()
                set(text ${head})
                if(head AND NOT changes STREQUAL "")
                    string(SHA256 digest "${changes}")
                    string(APPEND text ", with uncommitted changes")
                endif()
            endif()
        endif()
    endif()
    if(NOT checkout AND EXISTS ${source_dir}/packaging/source_commit.txt)
        file(STRINGS ${source_dir}/packaging/source_commit.txt archived LIMIT_COUNT 1)
        if(archived MATCHES "^[0-9a-f]+(, with uncommitted changes)?$")
            set(text "${archived}")
        endif()
    endif()
    set(${text_out} "${text}" PARENT_SCOPE)
    set(${digest_out} "${digest}" PARENT_SCOPE)
    set(${checkout_out} ${checkout} PARENT_SCOPE)
endfunction()

function(write_if_changed path content)
    if(EXISTS ${path})
        file(READ ${path} old)
        if(old STREQUAL content)
            return()
        endif()
    endif()
    file(WRITE ${path} "${content}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    source_commit(${SOURCE_DIR} text digest checkout)
    set(line "")
    if(text)
        set(line "commit: ${text}\\n")
    endif()
    string(CONCAT header "// The last line of --version: the commit built, or nothing.\n"
                         "#define RSAENCRYPT_COMMIT_LINE \"${line}\"\n")
    write_if_changed(${HEADER} "${header}")
    write_if_changed(${STATE} "${text}\n${digest}\n")
    set(versions "`rsaseal --version`, `rsakeygen --version` and `rsadecrypt --version`")
    if(text MATCHES "^([0-9a-f]+), with uncommitted changes$")
        string(CONCAT built_from "These programs were built from rsaencrypt's git commit "
                                 "`${CMAKE_MATCH_1}` with uncommitted changes, as the last line of "
                                 "${versions} says too: a developer's build, not a release.")
    elseif(text)
        string(CONCAT built_from "These programs were built from rsaencrypt's git commit `${text}`, "
                                 "which the last line of ${versions} names too.")
    else()
        string(CONCAT built_from "These programs were built from a copy of rsaencrypt's source that "
                                 "names no commit: neither a git checkout nor an archive of one.")
    endif()
    file(READ ${NOTICES_IN} notices)
    string(REPLACE "@RSAENCRYPT_BUILT_FROM@" "${built_from}" notices "${notices}")
    write_if_changed(${NOTICES} "${notices}")
endif()
