# Shared build settings and helpers for the project's libraries, programs and tests.

set(LC_WARNINGS -Wall -Wextra -Wpedantic -Wno-unused-parameter)

if(LC_SANITIZE AND LC_TSAN)
  message(FATAL_ERROR "LC_SANITIZE and LC_TSAN cannot be combined")
endif()
if(LC_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(LC_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# lc_add_library(<name> SOURCES ... [LIBS ...])
# A static library for one folder of the source tree; the folder's parent is on
# the include path so that code includes "network/HttpResponse.h" and the like.
function(lc_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${LC_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# lc_add_program(<name> SOURCES ... [LIBS ...])
function(lc_add_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${LC_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
endfunction()

# lc_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s] [SERIAL])
# A Qt Test executable registered with CTest. Tests run under the environment
# that scripts/test.sh prepares (Xvfb, PulseAudio, nginx-rtmp, secret service);
# the offscreen platform is used unless a test asks for xcb itself.
function(lc_add_test name)
  cmake_parse_arguments(ARG "SERIAL" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE ${LC_WARNINGS})
  target_link_libraries(${name} PRIVATE Qt5::Test ${ARG_LIBS})
  if(LC_SANITIZE)
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/common/KeepGlDriverLoaded.cpp)
    target_link_libraries(${name} PRIVATE ${CMAKE_DL_LIBS})
  endif()
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}"
    ENVIRONMENT "LC_SOURCE_DIR=${CMAKE_SOURCE_DIR};LC_BINARY_DIR=${CMAKE_BINARY_DIR}")
  if(ARG_SERIAL)
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()

# Tests that make their window the active one share the display's single input
# focus: run in parallel, one would take it from another's window mid-test.
# They run one at a time (tests marked SERIAL run alone anyway).
function(lc_test_uses_input_focus)
  set_tests_properties(${ARGN} PROPERTIES RESOURCE_LOCK x11_input_focus)
endfunction()
