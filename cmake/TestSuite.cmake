# The functions that every folder of tests/ uses to declare its tests.
# Included once from tests/CMakeLists.txt; the folders call them.
#
#   quillmoor_unit(UNIT)          at the head of a folder's CMakeLists.txt:
#                                 every test the folder declares carries
#                                 the CTest label UNIT (ctest -L UNIT)
#   quillmoor_test(NAME SOURCES... [OBJECTS...] LIBS...)
#                                 a GoogleTest program, its cases CTest tests
#   quillmoor_test_objects(NAME SOURCES... LIBS...)
#                                 test sources that several programs share,
#                                 compiled once
#   quillmoor_test_cases(OUT DEFINITION...)
#                                 a source of definitions (a program's cases)
#   add_nes_fixture(NAME CONFIG SOURCE...)
#                                 a 6502 program assembled into
#                                 ${FIXTURE_DIR}/NAME.nes (tests/fixtures/)

set(QUILLMOOR_TEST_SUPPORT ${CMAKE_SOURCE_DIR}/tests/support)
set(QUILLMOOR_FIXTURE_SOURCES ${CMAKE_SOURCE_DIR}/tests/fixtures)

# The unit label goes on at the end of the folder, so that it also reaches
# the tests of included tables and those whose labels the folder sets
# itself (set_tests_properties(... LABELS ...) replaces the list).
function(quillmoor_unit unit)
  set_property(DIRECTORY PROPERTY QUILLMOOR_TEST_UNIT ${unit})
  cmake_language(DEFER CALL _quillmoor_label_unit_tests)
endfunction()

function(_quillmoor_label_unit_tests)
  get_property(unit DIRECTORY PROPERTY QUILLMOOR_TEST_UNIT)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(t IN LISTS tests)
    get_test_property(${t} LABELS labels)
    if(NOT labels)
      set(labels "")
    endif()
    if(NOT unit IN_LIST labels)
      set_property(TEST ${t} APPEND PROPERTY LABELS ${unit})
    endif()
  endforeach()
endfunction()

# quillmoor_test(NAME LIBS... SOURCES...): a GoogleTest executable. The
# sources are named relative to the calling folder; the folders of the
# sources, the calling folder and tests/support/ are on the include path,
# so a test that links another unit's helper also sees its header. Every
# test process gets a temporary folder of its own (support/test_tmpdir.cpp).
#
# The folder's code is compiled once, as an object library whose object
# every test program links (an object, not an archive member: nothing calls
# into its start-up code, which a static library would leave out).
add_library(quillmoor_test_tmpdir OBJECT ${QUILLMOOR_TEST_SUPPORT}/test_tmpdir.cpp)
target_include_directories(quillmoor_test_tmpdir PUBLIC ${QUILLMOOR_TEST_SUPPORT})
target_link_libraries(quillmoor_test_tmpdir PRIVATE quillmoor_warnings)
# _quillmoor_test_flags(TARGET SCOPE SOURCES...): the include path and the
# definitions that every test source is compiled with.
function(_quillmoor_test_flags target scope)
  set(dirs ${CMAKE_CURRENT_SOURCE_DIR} ${QUILLMOOR_TEST_SUPPORT})
  foreach(src ${ARGN})
    get_filename_component(dir ${src} DIRECTORY)
    if(dir)
      get_filename_component(dir ${dir} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
      list(APPEND dirs ${dir})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  target_include_directories(${target} ${scope} ${dirs})
  target_compile_definitions(${target} ${scope}
    FIXTURE_DIR="${FIXTURE_DIR}" TESTROM_DIR="${QUILLMOOR_TESTROMS}")
endfunction()

# quillmoor_test_objects(NAME SOURCES... LIBS...): test sources that several
# test programs share (a harness run over many programs), compiled once as
# an object library; each program links it with quillmoor_test's OBJECTS
# and gets what differs between them (its cases) from a source of its own
# (quillmoor_test_cases). LIBS give the include paths and definitions only.
function(quillmoor_test_objects name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} OBJECT ${T_SOURCES})
  _quillmoor_test_flags(${name} PUBLIC ${T_SOURCES})
  target_link_libraries(${name} PUBLIC ${T_LIBS} GTest::gtest)
  target_link_libraries(${name} PRIVATE quillmoor_warnings)
endfunction()

# quillmoor_test_cases(OUT DEFINITION...): writes OUT (in the calling
# folder's build folder), a source of C++ definitions, one a line, such as
#   extern const char budget_cases[] = "..."
# each given without its closing semicolon (which would split the CMake
# list); sets OUT in the caller to its path, for quillmoor_test's SOURCES.
function(quillmoor_test_cases out)
  set(text "// Written by the build (cmake/TestSuite.cmake): this test program's cases.\n")
  foreach(line ${ARGN})
    string(APPEND text "${line};\n")
  endforeach()
  set(path ${CMAKE_CURRENT_BINARY_DIR}/${out}.cpp)
  file(GENERATE OUTPUT ${path} CONTENT "${text}")
  set(${out} ${path} PARENT_SCOPE)
endfunction()

# quillmoor_test(NAME [SOURCES...] [OBJECTS...] LIBS... [COST N]): a
# GoogleTest executable of SOURCES and the object libraries OBJECTS
# (quillmoor_test_objects), its cases CTest tests. COST marks cases that
# run for long (CTest's COST, in about seconds of a case): CTest starts
# them first, so that on a machine of few cores the suite does not end
# waiting for one long case started last (a fresh tree has no timings of
# its own to order by).
function(quillmoor_test name)
  cmake_parse_arguments(T "" "COST" "SOURCES;LIBS;OBJECTS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE quillmoor_test_tmpdir ${T_OBJECTS})
  _quillmoor_test_flags(${name} PRIVATE ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main quillmoor_warnings)
  add_dependencies(${name} fixtures)
  get_property(unit DIRECTORY PROPERTY QUILLMOOR_TEST_UNIT)
  set_target_properties(${name} PROPERTIES QUILLMOOR_TEST_UNIT "${unit}")
  if(NOT CMAKE_CROSSCOMPILING)
    # Parametrised suites name their cases (a name generator each), and the
    # CTest name is the GoogleTest name alone, without the printed
    # parameter record (raw bytes, padding included, that change from build
    # to build): so ctest -R '^NAME$' runs what it names.
    set(cost)
    if(T_COST)
      set(cost COST ${T_COST})
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                         NO_PRETTY_VALUES PROPERTIES LABELS "${unit}" ${cost})
  endif()
  # A cross build runs the programs of WINDOWS_TEST_PROGRAMS under wine as
  # one CTest test each (tests/windows/).
endfunction()

# Small 6502 programs, assembled with ca65/ld65 into iNES files at build
# time, all in tests/fixtures/ (several units share them).
# add_nes_fixture(NAME CONFIG SOURCE...) writes ${FIXTURE_DIR}/NAME.nes; the
# target fixture_NAME makes it, and the target "fixtures" makes them all.
file(GLOB FIXTURE_INCLUDES ${QUILLMOOR_FIXTURE_SOURCES}/*.inc)
function(add_nes_fixture name cfg)
  set(objs)
  foreach(src ${ARGN})
    get_filename_component(base ${src} NAME_WE)
    set(obj ${FIXTURE_DIR}/${name}_${base}.o)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${CA65} -I ${QUILLMOOR_FIXTURE_SOURCES} -o ${obj} ${QUILLMOOR_FIXTURE_SOURCES}/${src}
      DEPENDS ${QUILLMOOR_FIXTURE_SOURCES}/${src} ${FIXTURE_INCLUDES}
      VERBATIM)
    list(APPEND objs ${obj})
  endforeach()
  add_custom_command(OUTPUT ${FIXTURE_DIR}/${name}.nes
    COMMAND ${LD65} -C ${QUILLMOOR_FIXTURE_SOURCES}/${cfg} -o ${FIXTURE_DIR}/${name}.nes ${objs}
    DEPENDS ${objs} ${QUILLMOOR_FIXTURE_SOURCES}/${cfg}
    VERBATIM)
  add_custom_target(fixture_${name} DEPENDS ${FIXTURE_DIR}/${name}.nes)
  add_dependencies(fixtures fixture_${name})
endfunction()
