# Registers a Catch executable's test cases with CTest. Cases tagged [posix]
# need what only POSIX systems have (named pipes, /dev/full, symbolic links
# made by the standard library, descriptors); they carry the label "posix",
# which the Windows test preset leaves out. Cases tagged [concurrency] share
# one archive among threads; they carry the label "concurrency", which the
# ThreadSanitizer preset selects.
include(Catch)
function(brackwater_discover_tests target)
  catch_discover_tests(${target} TEST_SPEC "~[posix]~[concurrency]" ${ARGN})
  catch_discover_tests(${target} TEST_SPEC "[posix]~[concurrency]" ${ARGN}
                       PROPERTIES LABELS posix)
  catch_discover_tests(${target} TEST_SPEC "[concurrency]~[posix]" ${ARGN}
                       PROPERTIES LABELS concurrency)
  catch_discover_tests(${target} TEST_SPEC "[concurrency][posix]" ${ARGN}
                       PROPERTIES LABELS "posix;concurrency")
endfunction()
