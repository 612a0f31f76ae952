# Shared compile settings and helpers for every module.

# No fast-math anywhere; no FMA contraction, so that every vector-primitive level and the scalar
# reference give bit-identical results.
add_compile_options(-Wall -Wextra -ffp-contract=off)

if(LR_DEBUG_CHECKS)
  add_compile_definitions(LR_DEBUG_CHECKS)
endif()

if(LR_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "LR_FUZZ needs clang (configure with CC=clang CXX=clang++)")
  endif()
  # Every library instrumented for coverage; the fuzzer's main comes in only at the fuzz targets.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(LR_SANITIZE)
  add_compile_options(-fsanitize=${LR_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${LR_SANITIZE})
endif()

find_package(Threads REQUIRED)

# FreeImage as a target: base reads and writes image files through it without handing it on, and
# each module that includes <FreeImage.h> itself links it.
find_path(FREEIMAGE_INCLUDE_DIR FreeImage.h REQUIRED)
find_library(FREEIMAGE_LIBRARY freeimage REQUIRED)
add_library(FreeImage::FreeImage UNKNOWN IMPORTED)
set_target_properties(FreeImage::FreeImage PROPERTIES IMPORTED_LOCATION ${FREEIMAGE_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${FREEIMAGE_INCLUDE_DIR})

# libjpeg (libjpeg-turbo on Debian) and libpng, the ones FreeImage decodes with: render decodes
# JPEG and PNG textures with them straight into their first level.
find_package(JPEG REQUIRED)
find_package(PNG REQUIRED)

# lr_module_include_root(NAME OUT_VAR)
# Headers are included as "<module>/<Header>.h". Giving src/ as the include folder would let every
# module reach every other one, linked or not; instead each module gets a folder of its own in the
# build tree that holds one link, <module> -> src/<module>, so that a target sees the headers of
# exactly the modules it links.
function(lr_module_include_root name out)
  set(root ${PROJECT_BINARY_DIR}/include/${name})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${name} ${root}/${name} SYMBOLIC)
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# lr_add_module(NAME SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# Creates the library target lr_<NAME> (alias lumaroam::<NAME>) with the include folder above. A
# module whose public headers include another module's lists it under PUBLIC_LIBS; one that
# includes it only from its sources, under PRIVATE_LIBS.
function(lr_add_module name)
  cmake_parse_arguments(M "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(lr_${name} STATIC ${M_SOURCES})
  add_library(lumaroam::${name} ALIAS lr_${name})
  lr_module_include_root(${name} root)
  target_include_directories(lr_${name} PUBLIC ${root})
  target_link_libraries(lr_${name} PUBLIC ${M_PUBLIC_LIBS} PRIVATE ${M_PRIVATE_LIBS})
endfunction()

# lr_add_test(NAME SOURCES ... LIBS ... [LAUNCHER cmd args...])
# One GoogleTest executable; every test case becomes its own ctest test so that ctest -j spreads
# them over the cores. LAUNCHER wraps discovery and every run (dbus-run-session, for instance).
function(lr_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LAUNCHER" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE LR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  if(T_LAUNCHER)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${T_LAUNCHER}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "LUMAROAM_RESOURCES=${PROJECT_SOURCE_DIR}/resources")
endfunction()

# lr_add_bench(NAME SOURCES ... LIBS ...)
function(lr_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
  # Header-only helpers; tests/support gives the plug-in environment that tests use too.
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench/support ${PROJECT_SOURCE_DIR}/tests/support)
  target_compile_definitions(${name} PRIVATE LR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endfunction()

# lr_add_fuzzer(NAME SOURCES ... LIBS ... [SEEDS dir])
# A libFuzzer target, built only with -DLR_FUZZ=ON. The seed folder, if any, is recorded next to
# the executable (NAME.seeds) for scripts/fuzz.
function(lr_add_fuzzer name)
  cmake_parse_arguments(F "" "SEEDS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  if(F_SEEDS)
    file(GENERATE OUTPUT $<TARGET_FILE_DIR:${name}>/${name}.seeds CONTENT "${F_SEEDS}\n")
  endif()
endfunction()
