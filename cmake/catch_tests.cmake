# Registers a Catch executable's test cases with CTest. Cases tagged [posix]
# need what only POSIX systems have (named pipes, /dev/full, symbolic links
# made by the standard library, descriptors); they carry the label "posix",
# which the Windows test preset leaves out. Cases tagged [concurrency] share
# one archive among threads; they carry the label "concurrency", which the
# ThreadSanitizer preset selects.
include(Catch)
#
#   brackwater_discover_tests(TARGET [TAGS posix concurrency] [catch_discover_tests options])
#
# TAGS names the tags the target's cases use: each is discovered with a test
# filter of its own, and a filter that would match no case (which CMake warns
# about) is never given. No case carries both.
function(brackwater_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "TAGS")
  catch_discover_tests(${target} TEST_SPEC "~[posix]~[concurrency]" ${ARG_UNPARSED_ARGUMENTS})
  if("posix" IN_LIST ARG_TAGS)
    catch_discover_tests(${target} TEST_SPEC "[posix]~[concurrency]" ${ARG_UNPARSED_ARGUMENTS}
                         PROPERTIES LABELS posix)
  endif()
  if("concurrency" IN_LIST ARG_TAGS)
    catch_discover_tests(${target} TEST_SPEC "[concurrency]~[posix]" ${ARG_UNPARSED_ARGUMENTS}
                         PROPERTIES LABELS concurrency)
  endif()
endfunction()
