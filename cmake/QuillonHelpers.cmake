# quillon_layer(NAME [VELDRIN] SOURCES... [DEPS ...] [PUBLIC_DEPS ...])
# A layer is a static, position-independent library whose objects end up in
# one of the deliverables. Tests link the layer directly. VELDRIN marks a
# layer that is linked whole into libveldrin.so (the device module and the
# platform stand-ins it needs); define such layers before device/.
function(quillon_layer name)
  cmake_parse_arguments(L "VELDRIN" "" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
  if(L_VELDRIN)
    set_property(GLOBAL APPEND PROPERTY QUILLON_VELDRIN_LAYERS ${name})
  endif()
  add_library(${name} STATIC ${L_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE VELDRIN_BUILDING=1)
  if(L_PUBLIC_DEPS)
    target_link_libraries(${name} PUBLIC ${L_PUBLIC_DEPS})
  endif()
  if(L_DEPS)
    target_link_libraries(${name} PRIVATE ${L_DEPS})
  endif()
endfunction()

# quillon_test(NAME SOURCES... LIBS ...)
# One GoogleTest executable registered with CTest, test by test.
function(quillon_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QUILLON_TEST_SCALE=0.05")
endfunction()

# quillon_fuzzer(NAME SOURCE LIBS ...)
function(quillon_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()
