# ndi_add_test(NAME name SOURCES ... [LIBS ...] [THREADED] [ROOT] [TIMEOUT s]
#              [ENVIRONMENT VAR=value ...])
#
# Builds one GoogleTest program, with the tests' support kit
# (tests/support), and registers it with CTest.
#   THREADED  the program exercises threads: it also runs under ThreadSanitizer
#             (label "threaded"); with NDI_SANITIZE=thread only these are built.
#   ROOT      the program makes namespaces or other root-only objects; it must
#             skip with a clear message when it cannot (label "root").
#   TIMEOUT   its time limit in a plain build (default 300 s), scaled like
#             every other (ndi_test_timeout).

# Every test's time limit is the one it needs in a plain build times this
# factor: the sanitizers slow a run several times over, and a limit that only
# suits the plain build would fail slow but sound runs, while none at all
# would leave a hung test running. A test's own limit takes precedence over
# ctest --timeout, so the flavour is accounted for here.
set(NDI_TEST_TIMEOUT_FACTOR "" CACHE STRING
  "Scales every test's time limit; empty: 3 with sanitizers or fuzzing, else 1")
if(NDI_TEST_TIMEOUT_FACTOR)
  set(ndi_test_timeout_factor ${NDI_TEST_TIMEOUT_FACTOR})
elseif(NDI_SANITIZE OR NDI_FUZZ)
  set(ndi_test_timeout_factor 3)
else()
  set(ndi_test_timeout_factor 1)
endif()

# ndi_test_timeout(TEST seconds): the test's limit, scaled for the flavour.
function(ndi_test_timeout test seconds)
  math(EXPR scaled "${seconds} * ${ndi_test_timeout_factor}")
  set_tests_properties(${test} PROPERTIES TIMEOUT ${scaled})
endfunction()

function(ndi_add_test)
  cmake_parse_arguments(T "THREADED;ROOT" "NAME;TIMEOUT" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  # Under ThreadSanitizer only the threaded tests run; the others still get a
  # target (left out of the default build) so that their CMakeLists can go on
  # configuring it.
  if(NDI_SANITIZE MATCHES "thread" AND NOT T_THREADED)
    add_executable(${T_NAME} EXCLUDE_FROM_ALL ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} ndi_test_support GTest::gtest GTest::gtest_main
      Threads::Threads)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  ndi_warnings(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} ndi_test_support GTest::gtest GTest::gtest_main
    Threads::Threads)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set(labels "")
  if(T_THREADED)
    list(APPEND labels threaded)
  endif()
  if(T_ROOT)
    list(APPEND labels root)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  ndi_test_timeout(${T_NAME} ${T_TIMEOUT})
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${labels}"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${T_ENVIRONMENT}")
endfunction()

# Tests that make Qt widgets: the sanitizers' suppressions for what they
# cannot judge inside Qt and the platform's libraries (never our code).
function(ndi_qt_widget_suppressions)
  foreach(test IN LISTS ARGN)
    if(TEST ${test})
      set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT_MODIFICATION
        "LSAN_OPTIONS=string_append::suppressions=${PROJECT_SOURCE_DIR}/tests/hostgui/lsan.supp"
        "TSAN_OPTIONS=string_append::suppressions=${PROJECT_SOURCE_DIR}/tests/hostgui/tsan.supp")
    endif()
  endforeach()
endfunction()

# ndi_add_fuzzer(NAME name SOURCES ... [LIBS ...] CORPUS dir)
# Only built with NDI_FUZZ=ON (clang). scripts/test runs each one briefly on
# its committed seed corpus; the list of fuzzers is written to fuzzers.txt.
function(ndi_add_fuzzer)
  cmake_parse_arguments(F "" "NAME;CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCES})
  ndi_warnings(${F_NAME})
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  file(APPEND ${CMAKE_BINARY_DIR}/fuzzers.txt "${F_NAME} ${F_CORPUS}\n")
endfunction()
