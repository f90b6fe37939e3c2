# Fuzz targets of the portable code, one tests/fuzz/<name>_fuzzer.cpp each,
# included by src/publisher/CMakeLists.txt. In the ordinary build of the build
# machine's tools every target becomes a plain replay program
# (fuzz/replay-<name>) that the test command runs over the committed inputs
# in tests/fuzz/corpus/<name>. With ZELTAR_FUZZING (clang, see tools/fuzz.sh)
# every target becomes a libFuzzer program (fuzz/fuzz-<name>) and the unit
# tests of the portable code are built under the same sanitizers.

set(fuzz_dir "${CMAKE_CURRENT_LIST_DIR}")
set(tests_dir "${fuzz_dir}/..")

# Portable sources the setup alone compiles, beside the shared rules.
add_library(fuzz_portable STATIC "${source_dir}/network/redirect_trail.cpp"
                                  "${source_dir}/network/chunk_fetch_ledger.cpp"
                                  "${source_dir}/package/content_plan.cpp"
                                  "${source_dir}/package/update_way.cpp")
target_include_directories(fuzz_portable PUBLIC "${source_dir}")
target_link_libraries(fuzz_portable PUBLIC setup_rules)

# The tests' hand-made ZIP writer and file helpers, which need no Windows.
add_library(fuzz_support STATIC "${tests_dir}/support/zip_builder.cpp"
                                "${tests_dir}/support/test_files.cpp")
target_include_directories(fuzz_support PUBLIC "${tests_dir}" "${fuzz_dir}")
target_link_libraries(fuzz_support PUBLIC setup_rules ZLIB::ZLIB)

file(GLOB fuzz_sources CONFIGURE_DEPENDS "${fuzz_dir}/*_fuzzer.cpp")
foreach(source IN LISTS fuzz_sources)
  get_filename_component(file_name "${source}" NAME_WE)
  string(REGEX REPLACE "_fuzzer$" "" name "${file_name}")
  if(ZELTAR_FUZZING)
    set(program fuzz-${name})
    add_executable(${program} "${source}")
    target_link_options(${program} PRIVATE -fsanitize=fuzzer)
  else()
    set(program replay-${name})
    add_executable(${program} "${source}" "${fuzz_dir}/replay_main.cpp")
  endif()
  target_link_libraries(${program} PRIVATE fuzz_support fuzz_portable publisher_core setup_rules
                        host_minizip OpenSSL::Crypto CURL::libcurl ZLIB::ZLIB
                        nlohmann_json::nlohmann_json)
  set_target_properties(${program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzz")
endforeach()

if(ZELTAR_FUZZING)
  # The unit tests of the portable code, under the fuzzers' sanitizers.
  set(gtest_root /usr/src/googletest)
  add_library(sanitized_gtest STATIC "${gtest_root}/googletest/src/gtest-all.cc"
                                     "${gtest_root}/googlemock/src/gmock-all.cc"
                                     "${gtest_root}/googlemock/src/gmock_main.cc")
  target_include_directories(sanitized_gtest SYSTEM PUBLIC
    "${gtest_root}/googletest/include" "${gtest_root}/googlemock/include")
  target_include_directories(sanitized_gtest PRIVATE "${gtest_root}/googletest"
                             "${gtest_root}/googlemock")
  target_compile_options(sanitized_gtest PRIVATE -w)
  add_executable(portable_unittests
    "${tests_dir}/files/chunk_inflate_unittest.cpp"
    "${tests_dir}/files/content_chunker_unittest.cpp"
    "${tests_dir}/files/install_path_rules_unittest.cpp"
    "${tests_dir}/files/unpacked_tree_unittest.cpp"
    "${tests_dir}/files/windows_names_unittest.cpp"
    "${tests_dir}/network/chunk_fetch_ledger_unittest.cpp"
    "${tests_dir}/network/download_specification_unittest.cpp"
    "${tests_dir}/network/redirect_trail_unittest.cpp"
    "${tests_dir}/package/content_manifest_unittest.cpp"
    "${tests_dir}/package/content_plan_unittest.cpp"
    "${tests_dir}/package/launcher_version_unittest.cpp"
    "${tests_dir}/package/update_way_unittest.cpp"
    "${tests_dir}/trust/document_freshness_unittest.cpp")
  include("${tests_dir}/support/windows_name_pairs.cmake")
  target_include_directories(portable_unittests PRIVATE "${ZELTAR_TEST_GENERATED_DIR}")
  target_link_libraries(portable_unittests PRIVATE sanitized_gtest fuzz_support fuzz_portable
                        setup_rules nlohmann_json::nlohmann_json)
  set_target_properties(portable_unittests PROPERTIES RUNTIME_OUTPUT_DIRECTORY
                        "${CMAKE_BINARY_DIR}/fuzz")
endif()
