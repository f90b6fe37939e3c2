# The table of name pairs (windows_name_pairs.json), which the publisher's
# process test reads directly, as a string literal for the unit tests:
# <build>/generated-tests/windows_name_pairs.inc, in ZELTAR_TEST_GENERATED_DIR.
set(ZELTAR_TEST_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated-tests")
set(name_pairs_json "${CMAKE_CURRENT_LIST_DIR}/windows_name_pairs.json")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${name_pairs_json}")
file(READ "${name_pairs_json}" ZELTAR_NAME_PAIRS_TEXT)
file(CONFIGURE OUTPUT "${ZELTAR_TEST_GENERATED_DIR}/windows_name_pairs.inc"
     CONTENT "R\"zeltar_pairs(@ZELTAR_NAME_PAIRS_TEXT@)zeltar_pairs\"\n" @ONLY)
