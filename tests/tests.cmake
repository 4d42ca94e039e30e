# The test binary, korvanth_tests, made of every folder's tests (the lists
# korvanth_tests_FOLDER that CMakeLists.txt sets beside each library, and
# tests/'s own below), and the benchmark's helpers. Included by CMakeLists.txt
# when BUILD_TESTING is on; paths are from the repository's root.
find_package(GTest REQUIRED)
# The Windows build (scripts/build-windows.sh) whose updater the end-to-end
# tests also run under wine; empty: those runs are skipped.
set(KORVANTH_WINDOWS_BUILD_DIR "" CACHE PATH "Windows build folder for the tests under wine")
set(KORVANTH_REFERENCE_UPDATER "" CACHE FILEPATH
    "An updater built before binary patches, with the tests' key (scripts/build-reference-updater.sh)")

# tests/: the test servers, the harness of the built programs, and the tests
# that run them.
set(korvanth_tests_tests
  tests/apache_server.cc
  tests/apache_server_test.cc
  tests/catch_up_program_test.cc
  tests/fake_remote.cc
  tests/fault_server.cc
  tests/files_in_use_program_test.cc
  tests/install_test.cc
  tests/interrupted_run_program_test.cc
  tests/key_change_test.cc
  tests/names_and_https_program_test.cc
  tests/patch_program_test.cc
  tests/nginx_edge.cc
  tests/player_messages_test.cc
  tests/program_harness.cc
  tests/signed_update_program_test.cc
  tests/temp_dir.cc
  tests/test_process.cc
  tests/unfinished_upload_program_test.cc
  tests/whole_update_program_test.cc
)
korvanth_add_executable(korvanth_tests
  ${korvanth_tests_formats} ${korvanth_tests_os} ${korvanth_tests_crypto} ${korvanth_tests_disk}
  ${korvanth_tests_remote} ${korvanth_tests_categories} ${korvanth_tests_driver}
  ${korvanth_tests_publish} ${korvanth_tests_tests})
target_include_directories(korvanth_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
# zstd: the patch tests write frames of their own.
target_link_libraries(korvanth_tests PRIVATE korvanth_driver korvanth_publish zstd::zstd
                      GTest::gtest GTest::gtest_main Threads::Threads)
add_dependencies(korvanth_tests korvanth-updater-for-tests korvanth-updater-one-at-a-time
                 korvanth-updater-signed korvanth-updater-next-key)
target_compile_definitions(korvanth_tests PRIVATE
  KORVANTH_UPDATER_BINARY="$<TARGET_FILE:korvanth-updater-for-tests>"
  KORVANTH_ONE_AT_A_TIME_BINARY="$<TARGET_FILE:korvanth-updater-one-at-a-time>"
  KORVANTH_SIGNED_BINARY="$<TARGET_FILE:korvanth-updater-signed>"
  KORVANTH_NEXT_KEY_BINARY="$<TARGET_FILE:korvanth-updater-next-key>"
  KORVANTH_TEST_KEYS="${CMAKE_CURRENT_SOURCE_DIR}/tests/keys"
  KORVANTH_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests"
  KORVANTH_WINDOWS_BUILD_DIR="${KORVANTH_WINDOWS_BUILD_DIR}"
  KORVANTH_REFERENCE_BINARY="${KORVANTH_REFERENCE_UPDATER}"
  KORVANTH_WINE_PREFIX="${CMAKE_CURRENT_BINARY_DIR}/wine-prefix"
  KORVANTH_TEST_USER="${KORVANTH_TEST_USER}"
  KORVANTH_TEST_PASSWORD="${KORVANTH_TEST_PASSWORD}")
# The benchmark's web servers and its link with a round-trip time; run by
# scripts/bench.sh, not by ctest.
korvanth_add_executable(korvanth_bench tests/download_bench.cc tests/apache_server.cc
                        tests/temp_dir.cc tests/test_process.cc)
target_include_directories(korvanth_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
target_link_libraries(korvanth_bench PRIVATE korvanth_remote)
korvanth_add_executable(korvanth-delay-proxy tests/delay_proxy.cc)

# Each test case is a test of its own; the web servers take free ports, so
# they run side by side.
include(GoogleTest)
gtest_discover_tests(korvanth_tests DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 300)
