# The upper-case table of the one name rule (src/files/windows_names.cpp),
# generated into the build tree from the Unicode Character Database of
# Debian's unicode-data package, which tools/bootstrap.sh installs. The
# setup's build and the publisher's each include this file and compile the
# table into their copy of the rule: ZELTAR_UPPER_CASE_TABLE is its source.
set(ZELTAR_UNICODE_DATA_DIR /usr/share/unicode CACHE PATH
    "The Unicode Character Database the name rule's upper-case table is made from")
find_program(ZELTAR_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
set(upper_case_generator "${CMAKE_CURRENT_LIST_DIR}/make_windows_upper_case.py")
set(upper_case_inputs "${ZELTAR_UNICODE_DATA_DIR}/UnicodeData.txt"
                      "${ZELTAR_UNICODE_DATA_DIR}/DerivedAge.txt")
foreach(input IN LISTS upper_case_inputs)
  if(NOT EXISTS "${input}")
    message(FATAL_ERROR "${input} missing: run tools/bootstrap.sh (Debian's unicode-data)")
  endif()
endforeach()
set(ZELTAR_UPPER_CASE_TABLE "${CMAKE_BINARY_DIR}/generated/windows_upper_case_table.cpp")
add_custom_command(OUTPUT "${ZELTAR_UPPER_CASE_TABLE}"
                   COMMAND "${ZELTAR_PYTHON}" "${upper_case_generator}" ${upper_case_inputs}
                           "${ZELTAR_UPPER_CASE_TABLE}"
                   DEPENDS "${upper_case_generator}" ${upper_case_inputs}
                   COMMENT "Generating the Windows upper-case table")
