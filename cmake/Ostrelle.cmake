# ost_library(TARGET ROOT [LIBS ...]): one static library of every non-test .cpp below ROOT.
# Files are found anew at every build, so adding a source needs no CMake change.
function(ost_sources out root)
  file(GLOB_RECURSE all CONFIGURE_DEPENDS "${root}/*.cpp")
  list(FILTER all EXCLUDE REGEX "_test\\.cpp$")
  list(FILTER all EXCLUDE REGEX "/testing/")
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# ost_fuzz_pch(TARGET [HEADER ...]): in the fuzz build (clang) TARGET's files start from one
# precompiled header of the standard library and the given headers, which saves a third of their
# compile time. The g++ builds go without: g++ 12 reports warnings from the system headers of a
# precompiled header when it optimises, and at -O0 with the sanitizers loading one costs as much
# as it saves.
function(ost_fuzz_pch target)
  if(OSTRELLE_FUZZ)
    target_precompile_headers(${target} PRIVATE <algorithm> <array> <cstdint> <expected> <functional> <map>
                              <memory> <optional> <span> <string> <string_view> <vector> ${ARGN})
  endif()
endfunction()

# ost_tests(PREFIX ROOT LIBS ...): one test program per folder below ROOT that holds *_test.cpp
# files (plus that folder's testing/ helpers, if any), registered with CTest.
function(ost_tests prefix root)
  if(NOT OSTRELLE_TESTS)
    return()
  endif()
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS "${root}/*_test.cpp")
  set(dirs "")
  foreach(t ${tests})
    get_filename_component(d "${t}" DIRECTORY)
    list(APPEND dirs "${d}")
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  foreach(d ${dirs})
    file(RELATIVE_PATH rel "${root}" "${d}")
    if(rel STREQUAL "")
      set(rel "root")
    endif()
    string(REGEX REPLACE "^internal/" "" rel "${rel}")
    string(REPLACE "/" "_" name "${prefix}_${rel}_test")
    file(GLOB srcs CONFIGURE_DEPENDS "${d}/*_test.cpp" "${d}/testing/*.cpp")
    add_executable(${name} ${srcs})
    target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
    target_compile_definitions(${name} PRIVATE OST_SOURCE_DIR="${CMAKE_SOURCE_DIR}" OST_BINARY_DIR="${CMAKE_BINARY_DIR}")
    # Test code is run, not measured: -O1 compiles it in two thirds of the time of -O2, and the
    # code under test keeps the build's level.
    if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo)$")
      target_compile_options(${name} PRIVATE -O1)
    endif()
    # Most of a test file's compile time goes on the headers (GoogleTest's above all): the files of
    # a program are compiled eight to a unit, which takes a quarter to a third less time.
    if(OSTRELLE_UNITY_TESTS)
      set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    endif()
    if(OSTRELLE_SANITIZE)
      ost_test_shards(${name} ${srcs})
    else()
      gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
    endif()
  endforeach()
endfunction()

# ost_test_shards(TARGET SOURCES...): registers TARGET as shards of about eight tests each, by the
# TEST lines of its sources. A sanitized program takes a third of a second to start and to check
# for leaks at exit, which one registration a test would pay hundreds of times.
function(ost_test_shards target)
  set(count 0)
  foreach(src ${ARGN})
    file(STRINGS "${src}" found REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST)\\(")
    list(LENGTH found n)
    math(EXPR count "${count} + ${n}")
  endforeach()
  math(EXPR shards "(${count} + 7) / 8")
  if(shards LESS 1)
    set(shards 1)
  endif()
  math(EXPR last "${shards} - 1")
  foreach(i RANGE ${last})
    math(EXPR k "${i} + 1")
    add_test(NAME ${target}_${k}_of_${shards} COMMAND ${target} --gtest_also_run_disabled_tests)
    set_tests_properties(${target}_${k}_of_${shards} PROPERTIES TIMEOUT 600
                         ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${i}")
  endforeach()
endfunction()

# ost_checking_unity(TARGET [SOURCE ...]): the checking builds (sanitizers, fuzzing) compile
# TARGET eight files to a unit, since most of a file's time at their levels goes on the headers;
# the given sources keep units of their own. The program's own build keeps a unit per file.
function(ost_checking_unity target)
  if(OSTRELLE_SANITIZE OR OSTRELLE_TSAN OR OSTRELLE_FUZZ)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    if(ARGN)
      set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endif()
endfunction()

# ost_embed(OUT_VAR NAME FILE NAMESPACE): compiles FILE into the program as a byte array named NAME.
function(ost_embed out name file ns)
  set(gen "${CMAKE_BINARY_DIR}/generated/embed_${name}.cpp")
  add_custom_command(
    OUTPUT "${gen}"
    COMMAND ost_embed "${file}" "${gen}" "${ns}" "${name}"
    DEPENDS ost_embed "${file}"
    COMMENT "Embedding ${name}"
    VERBATIM)
  set(${out} "${gen}" PARENT_SCOPE)
endfunction()
