# Registers a folder of pytest files with CTest, one test for each file, so
# that `ctest -j` spreads them and a failure names the file:
#
#   brackwater_pytest_files(NAME PYTHON FOLDER ENVIRONMENT [LABELS labels...])
#
# Each test is "NAME: test_x.py", run with ENVIRONMENT (a CTest ENVIRONMENT
# list) from FOLDER, so the folder's conftest.py applies.
function(brackwater_pytest_files name python folder environment)
  cmake_parse_arguments(PARSE_ARGV 4 ARG "" "" "LABELS")
  file(GLOB files CONFIGURE_DEPENDS ${folder}/test_*.py)
  foreach(path IN LISTS files)
    get_filename_component(file ${path} NAME)
    add_test(NAME "${name}: ${file}"
             COMMAND ${python} -m pytest -q -p no:cacheprovider ${path}
             WORKING_DIRECTORY ${folder})
    set_tests_properties("${name}: ${file}" PROPERTIES ENVIRONMENT "${environment}")
    if(ARG_LABELS)
      set_tests_properties("${name}: ${file}" PROPERTIES LABELS "${ARG_LABELS}")
    endif()
  endforeach()
endfunction()
