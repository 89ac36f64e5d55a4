# Registers a Catch executable's test cases with CTest. Cases tagged [posix]
# need what only POSIX systems have (named pipes, /dev/full, symbolic links
# made by the standard library, descriptors); they carry the label "posix",
# which the Windows test preset leaves out.
include(Catch)
function(brackwater_discover_tests target)
  catch_discover_tests(${target} TEST_SPEC "~[posix]" ${ARGN})
  catch_discover_tests(${target} TEST_SPEC "[posix]" ${ARGN} PROPERTIES LABELS posix)
endfunction()
