# Helpers that give every library, tool, test and benchmark the same flags.

function(faceswap_flags target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  # In a unity build a source is no longer the main file, so GCC takes a class of ours holding
  # a type from that source's anonymous namespace for a header's and warns; it is not one.
  if(CMAKE_UNITY_BUILD)
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
  if(FACESWAP_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# A program records only the shared libraries it calls. Through the platform layer every tool
# and test program named all of its ~280 (the toolkit, the web engine, the video libraries):
# loading them took nearly a second of processor time at each start under the sanitizers, and
# the tests and the resource build start the tools again and again.
add_link_options(LINKER:--as-needed)

# In the fuzz build every library carries coverage counters, so the fuzzers steer by what
# happens inside the readers they call, not just inside their own entry points.
if(FACESWAP_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(FACESWAP_SANITIZE)
  # No vptr check: the web engine's JavaScriptCore is built without run-time type information,
  # and its shared pointers' releases run through our instrumented copy of the standard
  # library's control-block code, where the check cannot read the object's type and stops the
  # program. AddressSanitizer still catches the use of freed or wrong memory.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Most of a build's time went into parsing the same standard and OpenCV headers for every
# source, so each library precompiles them once. Its own flags build the header, so it is
# always valid for the library's sources.
option(FACESWAP_PCH "Precompile the standard and OpenCV headers of each library" ON)
function(faceswap_precompile target)
  if(NOT FACESWAP_PCH)
    return()
  endif()
  set(headers algorithm array atomic chrono cmath cstdint cstdio cstdlib cstring filesystem
      fstream functional map memory mutex optional set sstream string string_view thread
      unordered_map utility vector)
  # The platform layer and the parallel loop never see OpenCV; everything above them does.
  if(NOT target MATCHES "^(platform|parallel$)")
    target_include_directories(${target} SYSTEM PRIVATE "${OPENCV_INCLUDE_DIR}")
    list(APPEND headers opencv2/core.hpp opencv2/imgproc.hpp)
  endif()
  list(TRANSFORM headers REPLACE "(.+)" "$<$<COMPILE_LANGUAGE:CXX>:<\\1>>")
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# faceswap_library(NAME [PUBLIC_DEPS ...] [PRIVATE_DEPS ...] [INCLUDE_ROOT DIR])
# Every .cpp/.c below the calling folder is a source; the folder's parent (or INCLUDE_ROOT) is
# the include root, so headers are included by their path below it. With no sources yet the library is an
# interface library, so dependants can already name it.
function(faceswap_library name)
  cmake_parse_arguments(ARG "" "INCLUDE_ROOT" "PUBLIC_DEPS;PRIVATE_DEPS;EXCLUDE" ${ARGN})
  if(NOT ARG_INCLUDE_ROOT)
    set(ARG_INCLUDE_ROOT "${CMAKE_CURRENT_SOURCE_DIR}/..")
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c")
  foreach(pattern IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${pattern}")
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC "${ARG_INCLUDE_ROOT}")
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    faceswap_flags(${name})
    faceswap_precompile(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${ARG_INCLUDE_ROOT}")
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC_DEPS})
  endif()
endfunction()

# faceswap_tool(NAME SOURCES ... DEPS ...): a command-line program under tools/.
function(faceswap_tool name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  faceswap_flags(${name})
endfunction()
