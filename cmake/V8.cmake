# V8 10.2 from Debian's libnode, taken from one root only: V8_ROOT holds
# include/node/v8.h and lib[/<multiarch>]/libnode.so. Nothing is searched
# elsewhere, so V8 headers of another version in the system include folder
# (a third-party nodejs ships some) can never be mixed with this library.
set(V8_ROOT "" CACHE PATH "Root of V8 10.2 (Debian's libnode): holds include/node and lib")
if(NOT V8_ROOT)
  message(FATAL_ERROR "V8_ROOT is not set. Run tools/install-deps.sh and pass -DV8_ROOT=$(cat .deps/v8-root), or use make.")
endif()

find_path(V8_INCLUDE_DIR v8-version.h PATHS "${V8_ROOT}/include/node" NO_DEFAULT_PATH NO_CACHE)
find_library(V8_LIBRARY NAMES node
  PATHS "${V8_ROOT}/lib/${CMAKE_LIBRARY_ARCHITECTURE}" "${V8_ROOT}/lib"
  NO_DEFAULT_PATH NO_CACHE)
if(NOT V8_INCLUDE_DIR OR NOT V8_LIBRARY)
  message(FATAL_ERROR "V8 not found under V8_ROOT=${V8_ROOT}: need include/node/v8-version.h and lib/libnode.so")
endif()

file(STRINGS "${V8_INCLUDE_DIR}/v8-version.h" v8_major REGEX "^#define V8_MAJOR_VERSION [0-9]+")
file(STRINGS "${V8_INCLUDE_DIR}/v8-version.h" v8_minor REGEX "^#define V8_MINOR_VERSION [0-9]+")
string(REGEX REPLACE ".* ([0-9]+)$" "\\1" v8_major "${v8_major}")
string(REGEX REPLACE ".* ([0-9]+)$" "\\1" v8_minor "${v8_minor}")
if(NOT "${v8_major}.${v8_minor}" STREQUAL "10.2")
  message(FATAL_ERROR "V8 under ${V8_INCLUDE_DIR} is version ${v8_major}.${v8_minor}; Tallyrig needs 10.2 (Debian's libnode-dev)")
endif()
message(STATUS "V8 ${v8_major}.${v8_minor}: ${V8_INCLUDE_DIR}, ${V8_LIBRARY}")

# Debian's libnode is built without pointer compression, 31-bit Smis or the
# sandbox; none of their macros may be defined here, or V8 aborts at start-up.
add_library(V8::V8 SHARED IMPORTED)
set_target_properties(V8::V8 PROPERTIES
  IMPORTED_LOCATION "${V8_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${V8_INCLUDE_DIR}"
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${V8_INCLUDE_DIR}")
