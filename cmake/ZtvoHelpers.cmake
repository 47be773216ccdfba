# ztvo_component(NAME <target> DIRS <folder>... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...]
#                [INTERNAL_HEADERS <header>...])
# Builds one shared library from every .cpp in the given folders (relative to the
# current source dir), exports it as ZTVO360::<target> and installs its headers
# under include/ztvo360 with the source tree's layout, except the internal ones (pieces
# that only the component's sources include, relative to the current source dir);
# installed, it finds the other libraries of the package through its run path ($ORIGIN).
function(ztvo_component)
  cmake_parse_arguments(C "" "NAME" "DIRS;PUBLIC_LIBS;PRIVATE_LIBS;INTERNAL_HEADERS" ${ARGN})
  set(sources)
  set(headers)
  foreach(d ${C_DIRS})
    file(GLOB s CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp)
    file(GLOB h CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.h)
    list(APPEND sources ${s})
    list(APPEND headers ${h})
  endforeach()
  if(NOT sources)
    message(STATUS "component ${C_NAME}: no sources yet")
    return()
  endif()
  add_library(${C_NAME} SHARED ${sources})
  add_library(ZTVO360::${C_NAME} ALIAS ${C_NAME})
  # Installed libraries find each other beside themselves.
  set_target_properties(${C_NAME} PROPERTIES OUTPUT_NAME ztvo360_${C_NAME} EXPORT_NAME ${C_NAME}
    INSTALL_RPATH "$ORIGIN")
  target_include_directories(${C_NAME} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
    $<INSTALL_INTERFACE:include/ztvo360>)
  target_link_libraries(${C_NAME} PUBLIC ${C_PUBLIC_LIBS} PRIVATE ${C_PRIVATE_LIBS})
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  list(TRANSFORM C_INTERNAL_HEADERS PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  foreach(h ${C_INTERNAL_HEADERS})
    if(NOT h IN_LIST headers)
      message(FATAL_ERROR "component ${C_NAME}: internal header ${h} not found")
    endif()
  endforeach()
  list(REMOVE_ITEM headers ${C_INTERNAL_HEADERS})
  foreach(h ${headers})
    file(RELATIVE_PATH hrel ${PROJECT_SOURCE_DIR} ${h})
    get_filename_component(hdir ${hrel} DIRECTORY)
    install(FILES ${h} DESTINATION include/ztvo360/${hdir})
  endforeach()
  install(TARGETS ${C_NAME} EXPORT ZTVO360Targets
    LIBRARY DESTINATION lib ARCHIVE DESTINATION lib RUNTIME DESTINATION bin)
  set_property(GLOBAL APPEND PROPERTY ZTVO_COMPONENTS ${C_NAME})
endfunction()

# ztvo_tests(LIBS <libs>... [LABELS <label>...] [TIMEOUT <seconds>] [PROCESSORS <n>])
# One GoogleTest program per test_*.cpp of the current folder. PROCESSORS tells ctest how
# many cores each test keeps busy, so heavy tests do not all run at once. TIMEOUT is each
# test's limit in ctest, a wide margin over its time in the slowest tree (the sanitizer tree
# on two busy cores); the programs' watchdog (tests/support/TestWatchdog.cpp) ends a test at
# two thirds of it with a report of where it was.
function(ztvo_tests)
  cmake_parse_arguments(T "" "TIMEOUT;PROCESSORS" "LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  math(EXPR watchdog "${T_TIMEOUT} * 2 / 3")
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support_*.cpp)
  list(APPEND support ${PROJECT_SOURCE_DIR}/tests/support/TestWatchdog.cpp)
  if(ZTVO_SANITIZE)
    list(APPEND support ${PROJECT_SOURCE_DIR}/tests/support/LeakSuppressions.cpp)
  endif()
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" prefix ${rel})
  foreach(t ${tests})
    get_filename_component(n ${t} NAME_WE)
    set(exe ${prefix}_${n})
    add_executable(${exe} ${t} ${support})
    target_link_libraries(${exe} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
    target_include_directories(${exe} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_BINARY_DIR}/tests)
    target_compile_definitions(${exe} PRIVATE
      ZTVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ZTVO_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
      ZTVO_TEST_WATCHDOG_SECONDS=${watchdog})
    set(props TIMEOUT ${T_TIMEOUT})
    if(T_LABELS)
      list(APPEND props LABELS "${T_LABELS}")
    endif()
    if(T_PROCESSORS)
      list(APPEND props PROCESSORS ${T_PROCESSORS})
    endif()
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  endforeach()
endfunction()

# ztvo_bench(NAME <exe> SOURCES <files>... LIBS <libs>...)
function(ztvo_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark)
endfunction()
