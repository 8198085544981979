# qivo_library(<name> SOURCES <files...> [DEPS <targets...>])
#   One library per folder of src/, named qivo_<name>; headers are included as "<folder>/<file>.hpp".
function(qivo_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(qivo_${name} STATIC ${ARG_SOURCES})
  target_include_directories(qivo_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(qivo_${name} PUBLIC ${ARG_DEPS} PRIVATE qivo_warnings)
endfunction()

# qivo_test(<name> LABEL unit|integration|e2e SOURCES <files...> [DEPS <targets...>] [TIMEOUT s]
#           [NEEDS_MARIADB] [POSIX_ONLY <files...>] [POSIX_ONLY_CASES <gtest patterns...>]
#           [BECAUSE <reason>] [PROGRAMS <MACRO=target...>] [DEFINES <definitions...>])
#   NEEDS_MARIADB: the test runs against the throwaway server that CTest starts first
#   (tests/support/mariadb.hpp reads its address).
#   PROGRAMS: programs of this build that the test runs: each target is built before the test and
#   MACRO is defined as the path of its file. DEFINES: further compile definitions of the test.
#   POSIX_ONLY: sources (also listed in SOURCES) the Windows build leaves out, and
#   POSIX_ONLY_CASES: test cases it does not run ("Suite.*"), for the reason given in BECAUSE,
#   which configuring prints.
function(qivo_test name)
  cmake_parse_arguments(ARG "NEEDS_MARIADB" "LABEL;TIMEOUT;BECAUSE"
                        "SOURCES;DEPS;POSIX_ONLY;POSIX_ONLY_CASES;PROGRAMS;DEFINES" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if((ARG_POSIX_ONLY OR ARG_POSIX_ONLY_CASES) AND NOT ARG_BECAUSE)
    message(FATAL_ERROR "${name}: POSIX_ONLY needs the reason in BECAUSE")
  endif()
  set(test_arguments "")
  if(WIN32 AND (ARG_POSIX_ONLY OR ARG_POSIX_ONLY_CASES))
    list(REMOVE_ITEM ARG_SOURCES ${ARG_POSIX_ONLY})
    set(left_out ${ARG_POSIX_ONLY} ${ARG_POSIX_ONLY_CASES})
    list(JOIN left_out ", " left_out)
    message(STATUS "Windows: ${name} leaves out ${left_out}: ${ARG_BECAUSE}")
    if(NOT ARG_SOURCES)
      return()
    endif()
    if(ARG_POSIX_ONLY_CASES)
      list(JOIN ARG_POSIX_ONLY_CASES ":" cases)
      set(test_arguments "--gtest_filter=-${cases}")
    endif()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main qivo_warnings)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    QIVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    QIVO_BINARY_DIR="${CMAKE_BINARY_DIR}"
    QIVO_SHARED_FIXTURES="${CMAKE_SOURCE_DIR}/../shared/fixtures"
    ${ARG_DEFINES})
  foreach(program IN LISTS ARG_PROGRAMS)
    string(REPLACE "=" ";" program "${program}")
    list(GET program 0 macro)
    list(GET program 1 target)
    target_compile_definitions(${name} PRIVATE "${macro}=\"$<TARGET_FILE:${target}>\"")
    add_dependencies(${name} ${target})
  endforeach()
  add_test(NAME ${name} COMMAND ${name} ${test_arguments})
  set_tests_properties(${name} PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT})
  if(ARG_NEEDS_MARIADB)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED mariadb RESOURCE_LOCK mariadb_server)
  endif()
  # `unit_tests` builds just what `ctest -L unit` runs (the sanitizer run needs nothing else).
  if(ARG_LABEL STREQUAL "unit")
    if(NOT TARGET unit_tests)
      add_custom_target(unit_tests)
    endif()
    add_dependencies(unit_tests ${name})
  endif()
endfunction()

# qivo_fuzz(<name> SOURCES <files...> [DEPS <targets...>])
#   A libFuzzer target (clang, "fuzz" preset); scripts/fuzz.sh runs every one for a bounded time.
function(qivo_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  # qivo_base for targets that compile the project's sources themselves and link nothing else.
  target_link_libraries(${name} PRIVATE qivo_base ${ARG_DEPS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzzers)
  # `fuzzers` builds the fuzz targets and only the libraries they link.
  if(NOT TARGET fuzzers)
    add_custom_target(fuzzers)
  endif()
  add_dependencies(fuzzers ${name})
endfunction()

# qivo_bench_disk(<target> <PUBLIC|PRIVATE>)
#   bench/common for the target, with the benchmarks' working folder on the disk beside the build
#   (common/bench_disk.hpp; $QIVO_BENCH_DIR chooses another).
function(qivo_bench_disk target scope)
  target_include_directories(${target} ${scope} ${CMAKE_SOURCE_DIR}/bench)
  target_compile_definitions(${target} ${scope}
    QIVO_BENCH_DEFAULT_DIR="${CMAKE_BINARY_DIR}/bench-work")
endfunction()

# qivo_bench(<name> SOURCES <files...> [DEPS <targets...>])
#   A benchmark program: prints its figure beside a baseline measured in the same run.
function(qivo_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} qivo_warnings)
  qivo_bench_disk(${name} PRIVATE)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# qivo_go_program(<output> <package> [ENV <VAR=value...>])
#   A Go program of tests/integration/plugin/go built with HashiCorp's go-plugin, offline, from
#   Debian's Go packages (GOPATH mode, nothing fetched); ENV adds settings such as GOOS=windows.
function(qivo_go_program output package)
  cmake_parse_arguments(ARG "" "" "ENV" ${ARGN})
  find_program(QIVO_GO go REQUIRED)
  set(go_folder ${CMAKE_SOURCE_DIR}/tests/integration/plugin/go)
  file(GLOB_RECURSE go_sources CONFIGURE_DEPENDS ${go_folder}/src/*.go)
  get_filename_component(name ${output} NAME)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E env GO111MODULE=off GOFLAGS= CGO_ENABLED=0 ${ARG_ENV}
            GOPATH=${CMAKE_BINARY_DIR}/gopath:${go_folder}:/usr/share/gocode
            GOCACHE=${CMAKE_BINARY_DIR}/gocache
            ${QIVO_GO} build -o ${output} ${package}
    DEPENDS ${go_sources}
    COMMENT "Building the Go ${name} (go-plugin, offline)"
    VERBATIM)
endfunction()
