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
# Builds src/<name>/*.cpp into the static library orvanta_<name>, which may
# include from its own folder and from those of the orvanta_* libraries it links.
function(orvanta_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  if(NOT sources)
    # A subsystem without code yet still gets its target, so the link graph stays whole.
    set(sources ${CMAKE_BINARY_DIR}/empty/${name}.cpp)
    file(WRITE ${sources} "")
  endif()
  add_library(orvanta_${name} STATIC ${sources})
  # The library compiles against a view of src/ that holds its own folder and
  # those of the subsystems it links, directly or through them, and nothing
  # else: an #include of a layer above fails to compile, not only to link.
  set(visible ${name})
  foreach(dep IN LISTS ARG_DEPS ARG_PRIVATE_DEPS)
    if(dep MATCHES "^orvanta_(.+)$")
      get_target_property(below ${dep} ORVANTA_VISIBLE)
      list(APPEND visible ${below})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES visible)
  set_target_properties(orvanta_${name} PROPERTIES ORVANTA_VISIBLE "${visible}")
  set(view ${PROJECT_BINARY_DIR}/include-views/${name})
  # Rebuilt on every configure, so that a subsystem dropped from the list
  # leaves no link behind.
  file(REMOVE_RECURSE ${view})
  file(MAKE_DIRECTORY ${view})
  foreach(folder IN LISTS visible)
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${view}/${folder} SYMBOLIC)
  endforeach()
  target_include_directories(orvanta_${name} PRIVATE ${view} ${PROJECT_BINARY_DIR}/generated)
  # The program, the tools and the tests see the whole of src/; another
  # subsystem library, which would inherit this, does not.
  set_target_properties(orvanta_${name} PROPERTIES ORVANTA_SUBSYSTEM ON)
  set(outside "$<NOT:$<BOOL:$<TARGET_PROPERTY:ORVANTA_SUBSYSTEM>>>")
  target_include_directories(orvanta_${name} INTERFACE $<${outside}:${PROJECT_SOURCE_DIR}/src>
                             $<${outside}:${PROJECT_BINARY_DIR}/generated>)
  target_link_libraries(orvanta_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  orvanta_target_options(orvanta_${name})
endfunction()
