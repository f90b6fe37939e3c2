# Signed variants of the WebView2 installer stand-in, for the signature
# tests here and the provisioning tests in test_webview.py.
set(signed_programs "${CMAKE_BINARY_DIR}/signed-programs")
add_custom_command(OUTPUT "${signed_programs}/signed.exe" "${signed_programs}/tampered.exe"
                          "${signed_programs}/untrusted.exe" "${signed_programs}/unchained.exe"
                          "${signed_programs}/renewed.exe" "${signed_programs}/other-publisher.exe"
                   COMMAND "${PYTHON}" "${CMAKE_CURRENT_SOURCE_DIR}/driver/make_signed_programs.py"
                           "${CMAKE_BINARY_DIR}/certificates" $<TARGET_FILE:webview2_standin>
                           "${signed_programs}"
                   DEPENDS webview2_standin "${CMAKE_CURRENT_SOURCE_DIR}/driver/make_signed_programs.py"
                           "${CMAKE_CURRENT_SOURCE_DIR}/support/test_certificates.py"
                   COMMENT "Signing the WebView2 installer stand-in with osslsigncode")
add_custom_target(signed_programs ALL DEPENDS "${signed_programs}/signed.exe")
add_dependencies(driver_unittests signed_programs)
target_compile_definitions(driver_unittests PRIVATE
                           ZELTAR_SIGNED_PROGRAMS="${signed_programs}")

# The detection tests take the prefix's registered WebView2 runtime away for a
# moment; the process tests that rely on it hold this same lock.
set_tests_properties(driver_unittests PROPERTIES RESOURCE_LOCK test_server)
