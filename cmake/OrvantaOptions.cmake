# ThreadSanitizer cannot share a program with AddressSanitizer.
if(ORVANTA_SANITIZE AND ORVANTA_TSAN)
  message(FATAL_ERROR "ORVANTA_SANITIZE and ORVANTA_TSAN exclude each other: use one build folder for each")
endif()

# A compiler cache when there is one, unless the caller chose a launcher.
find_program(ORVANTA_CCACHE ccache)
if(ORVANTA_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${ORVANTA_CCACHE})
endif()

# Every executable is position-independent, so that it loads at a random address.
include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

# The same warnings and options for every target of the project.
#
# Hardening: a stack protector and stack-clash probes everywhere; read-only
# relocations bound at start (full RELRO); fortified C library calls where the
# optimiser can see buffer sizes (they need optimisation, so not in a build
# without it, where the C library would warn). The sanitizer builds check the
# standard library's preconditions (bounds of operator[], front() of an empty
# container...) instead: those find faults that the sanitizers alone do not.
function(orvanta_target_options target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -fstack-protector-strong -fstack-clash-protection)
  target_link_options(${target} PRIVATE -Wl,-z,relro,-z,now)
  if(ORVANTA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(ORVANTA_SANITIZE OR ORVANTA_TSAN)
    target_compile_definitions(${target} PRIVATE _GLIBCXX_ASSERTIONS)
  else()
    target_compile_options(${target} PRIVATE
      $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3>)
  endif()
  if(ORVANTA_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
  if(ORVANTA_TSAN)
    target_compile_options(${target} PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=thread)
  endif()
endfunction()

# orvanta_subsystem(name DEPS public-deps... PRIVATE_DEPS private-deps...)
# Builds src/<name>/*.cpp into the static library orvanta_<name>.
function(orvanta_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  if(NOT sources)
    # A subsystem without code yet still gets its target, so the link graph stays whole.
    set(sources ${CMAKE_BINARY_DIR}/empty/${name}.cpp)
    file(WRITE ${sources} "")
  endif()
  add_library(orvanta_${name} STATIC ${sources})
  target_include_directories(orvanta_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(orvanta_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  orvanta_target_options(orvanta_${name})
endfunction()
