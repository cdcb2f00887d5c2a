# Profile-guided optimisation of a release build with GCC (TARN_PGO).
#
# A first, instrumented copy of the shell is built under pgo/ and runs the
# script tests and bench/workload.sh (loops of typical script work, so
# that the interpreter's inner loops, not the rarities the tests also
# visit, are what the profile calls hot); the profile it leaves in
# pgo-data/ is used for everything built here.  Object names in the
# profile are taken relative to each build's own directory, so the two
# builds agree on them.  The instrumented copy is rebuilt with every
# build and, when it changed, profiled again and everything here compiled
# again: the profile always describes the sources being compiled, which
# the compiler checks (a mismatch is an error).
#
# Inside the instrumented build TARN_PGO_STAGE is "generate".

set(TARN_PGO_DATA ${CMAKE_BINARY_DIR}/pgo-data)

if(TARN_PGO_STAGE STREQUAL "generate")
  set(pgoflags -fprofile-generate=${TARN_PGO_DIR} -fprofile-update=single
      -fprofile-prefix-path=${CMAKE_BINARY_DIR})
  target_compile_options(tarncore PRIVATE ${pgoflags})
  target_compile_options(tarn PRIVATE ${pgoflags})
  target_link_options(tarn PRIVATE -fprofile-generate=${TARN_PGO_DIR})
  return()
endif()
if(NOT TARN_PGO)
  return()
endif()
if(NOT CMAKE_BUILD_TYPE STREQUAL "Release" OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU"
   OR TARN_SANITIZE OR TARN_FUZZ)
  message(STATUS "TARN_PGO applies to release builds with GCC only: not used here")
  return()
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)

include(ExternalProject)
set(instrumented ${CMAKE_BINARY_DIR}/pgo/tarn)
ExternalProject_Add(tarn_instrumented
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${CMAKE_BINARY_DIR}/pgo
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DTARN_PGO=OFF -DTARN_PGO_STAGE=generate
             -DTARN_PGO_DIR=${TARN_PGO_DATA} -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
             -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}
             -DPython3_EXECUTABLE=${Python3_EXECUTABLE}
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target tarn
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${instrumented}
  INSTALL_COMMAND "")

file(GLOB pgo_scripts CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/scripts/*.test)
set(stamp ${TARN_PGO_DATA}/profiled)
add_custom_command(OUTPUT ${stamp}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${TARN_PGO_DATA}
  # The profile is what is wanted here, not the verdict: failures are for
  # the real test run to report.
  COMMAND sh -c "py=$0 runner=$1 shell=$2; shift 2; \"$py\" \"$runner\" --shell \"$shell\" -j 2 \"$@\" >/dev/null 2>&1 || true"
          ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/scripts/run_script_tests.py
          ${instrumented} ${pgo_scripts}
  COMMAND sh -c "ln -sf tarn \"$0/sh\" && \"$0/tarn\" \"$1\" && \"$0/sh\" \"$1\" || true"
          ${CMAKE_BINARY_DIR}/pgo ${CMAKE_SOURCE_DIR}/bench/workload.sh
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TARN_PGO_DATA}
  COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
  DEPENDS ${instrumented} tarn_instrumented ${pgo_scripts} ${CMAKE_SOURCE_DIR}/bench/workload.sh
  COMMENT "Profiling the instrumented shell: the script tests and bench/workload.sh"
  VERBATIM)
add_custom_target(tarn_profile DEPENDS ${stamp})

set(pgoflags -fprofile-use=${TARN_PGO_DATA} -fprofile-partial-training -fprofile-correction
    -fprofile-prefix-path=${CMAKE_BINARY_DIR} -Wno-missing-profile)
target_compile_options(tarncore PRIVATE ${pgoflags})
target_compile_options(tarn PRIVATE ${pgoflags})
# A new profile compiles everything again.
get_target_property(tarn_sources tarncore SOURCES)
set_source_files_properties(${tarn_sources} ${CMAKE_SOURCE_DIR}/src/core/main.cpp PROPERTIES OBJECT_DEPENDS ${stamp})
add_dependencies(tarncore tarn_profile)
add_dependencies(tarn tarn_profile)
