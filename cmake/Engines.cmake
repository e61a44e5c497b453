# engines.json, read once for every folder of the build (docs/design.md, The
# engine registry). For every entry <name>:
#   TALLYRIG_ENGINE_<name>_<FIELD>: its kind, program, precise, library,
#     pkg_config, variant_of and variant ("" where the file says null),
#     LINE_NAME (a JavaScript entry's line_name), FUZZ (its own fuzz
#     targets: a list, maybe empty), and ENGINE: the engine it is a variant
#     of, or itself.
# And over all entries, in the file's order:
#   TALLYRIG_ENGINES              every entry's name
#   TALLYRIG_LUA_LIBRARIES        the Lua libraries, one per pkg-config module
#   TALLYRIG_LUA_TARGET_<library> the Lua library's pkg-config target
#   TALLYRIG_JS_ENGINES           the JavaScript engines that are no variant
#                                 (each has its folder, src/js_bench/<name>)
#   TALLYRIG_JS_VARIANTS          the JavaScript entries that are a variant
#   TALLYRIG_PROGRAMS             the programs; TALLYRIG_PROGRAM_<program>_LIBRARIES
#                                 the libraries each links
#   TALLYRIG_PRECISE              the precise binaries;
#                                 TALLYRIG_PRECISE_<binary>_ENTRIES the entries
#                                 whose rows it has, Lua's, then JavaScript's,
#                                 then native
#   TALLYRIG_BASE_LUA_LIBRARY, TALLYRIG_BASE_JS_LIBRARY: the first Lua and
#     JavaScript entries' libraries, which tallyrig links and every program
#     takes for the language its entry is not.
set(TALLYRIG_ENGINES_FILE ${PROJECT_SOURCE_DIR}/engines.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TALLYRIG_ENGINES_FILE})
file(READ ${TALLYRIG_ENGINES_FILE} engines_json)

string(JSON engine_count ERROR_VARIABLE engines_error LENGTH "${engines_json}" engines)
if(engines_error)
  message(FATAL_ERROR "${TALLYRIG_ENGINES_FILE}: ${engines_error}")
endif()

set(TALLYRIG_ENGINES "")
set(TALLYRIG_LUA_LIBRARIES "")
set(TALLYRIG_JS_ENGINES "")
set(TALLYRIG_JS_VARIANTS "")
set(TALLYRIG_PRECISE "")
set(TALLYRIG_BASE_LUA_LIBRARY "")
set(TALLYRIG_BASE_JS_LIBRARY "")
math(EXPR engine_last "${engine_count} - 1")
foreach(i RANGE ${engine_last})
  string(JSON name GET "${engines_json}" engines ${i} name)
  list(APPEND TALLYRIG_ENGINES ${name})
  foreach(field kind program precise library pkg_config variant_of variant)
    string(JSON value ERROR_VARIABLE field_error GET "${engines_json}" engines ${i} ${field})
    if(field_error)
      message(FATAL_ERROR "${TALLYRIG_ENGINES_FILE}: entry ${name} has no ${field}")
    endif()
    if(value STREQUAL "NOTFOUND")  # the file's null
      set(value "")
    endif()
    string(TOUPPER ${field} upper)
    set(TALLYRIG_ENGINE_${name}_${upper} "${value}")
  endforeach()
  # A JavaScript entry's name in the program's lines ("<line_name> total
  # execution time:").
  string(JSON value ERROR_VARIABLE field_error GET "${engines_json}" engines ${i} line_name)
  if(field_error AND TALLYRIG_ENGINE_${name}_KIND STREQUAL "js")
    message(FATAL_ERROR "${TALLYRIG_ENGINES_FILE}: entry ${name} has no line_name")
  endif()
  set(TALLYRIG_ENGINE_${name}_LINE_NAME "${value}")
  set(kind ${TALLYRIG_ENGINE_${name}_KIND})
  # Its own fuzz targets, if any: each built from its folder's <target>.cpp.
  set(TALLYRIG_ENGINE_${name}_FUZZ "")
  string(JSON fuzz_type ERROR_VARIABLE field_error TYPE "${engines_json}" engines ${i} fuzz)
  if(NOT field_error)
    if(NOT fuzz_type STREQUAL "ARRAY" OR NOT kind STREQUAL "js" OR TALLYRIG_ENGINE_${name}_VARIANT_OF)
      message(FATAL_ERROR "${TALLYRIG_ENGINES_FILE}: entry ${name}'s fuzz is to be a list of "
                          "targets, on a JavaScript engine that is no variant (it has a folder)")
    endif()
    string(JSON fuzz_count LENGTH "${engines_json}" engines ${i} fuzz)
    if(fuzz_count GREATER 0)
      math(EXPR fuzz_last "${fuzz_count} - 1")
      foreach(j RANGE ${fuzz_last})
        string(JSON fuzz_target GET "${engines_json}" engines ${i} fuzz ${j})
        list(APPEND TALLYRIG_ENGINE_${name}_FUZZ ${fuzz_target})
      endforeach()
    endif()
  endif()
  set(library ${TALLYRIG_ENGINE_${name}_LIBRARY})
  if(TALLYRIG_ENGINE_${name}_VARIANT_OF)
    set(TALLYRIG_ENGINE_${name}_ENGINE ${TALLYRIG_ENGINE_${name}_VARIANT_OF})
  else()
    set(TALLYRIG_ENGINE_${name}_ENGINE ${name})
  endif()

  if(kind STREQUAL "lua")
    if(NOT TALLYRIG_BASE_LUA_LIBRARY)
      set(TALLYRIG_BASE_LUA_LIBRARY ${library})
    endif()
    if(NOT library IN_LIST TALLYRIG_LUA_LIBRARIES)
      list(APPEND TALLYRIG_LUA_LIBRARIES ${library})
      # pkg-config's variables take no dots or dashes: lua5.1 is LUA5_1.
      set(pkg ${TALLYRIG_ENGINE_${name}_PKG_CONFIG})
      string(MAKE_C_IDENTIFIER "${pkg}" prefix)
      string(TOUPPER "${prefix}" prefix)
      pkg_check_modules(${prefix} REQUIRED IMPORTED_TARGET ${pkg})
      set(TALLYRIG_LUA_TARGET_${library} PkgConfig::${prefix})
    endif()
  elseif(kind STREQUAL "js")
    if(NOT TALLYRIG_BASE_JS_LIBRARY)
      set(TALLYRIG_BASE_JS_LIBRARY ${library})
    endif()
    if(TALLYRIG_ENGINE_${name}_VARIANT_OF)
      list(APPEND TALLYRIG_JS_VARIANTS ${name})
    else()
      list(APPEND TALLYRIG_JS_ENGINES ${name})
    endif()
  elseif(NOT kind STREQUAL "native")
    message(FATAL_ERROR "${TALLYRIG_ENGINES_FILE}: entry ${name} has kind ${kind}; "
                        "known: lua, js, native")
  endif()

  set(precise ${TALLYRIG_ENGINE_${name}_PRECISE})
  if(precise)
    if(NOT precise IN_LIST TALLYRIG_PRECISE)
      list(APPEND TALLYRIG_PRECISE ${precise})
      set(TALLYRIG_PRECISE_${precise}_lua "")
      set(TALLYRIG_PRECISE_${precise}_js "")
      set(TALLYRIG_PRECISE_${precise}_native "")
    endif()
    if(TALLYRIG_PRECISE_${precise}_${kind})
      message(FATAL_ERROR "${TALLYRIG_ENGINES_FILE}: ${precise} has the ${kind} rows of both "
                          "${TALLYRIG_PRECISE_${precise}_${kind}} and ${name}; a binary has one "
                          "entry of each kind")
    endif()
    set(TALLYRIG_PRECISE_${precise}_${kind} ${name})
  endif()
endforeach()
if(NOT TALLYRIG_BASE_LUA_LIBRARY OR NOT TALLYRIG_BASE_JS_LIBRARY)
  message(FATAL_ERROR "${TALLYRIG_ENGINES_FILE}: needs a Lua and a JavaScript entry")
endif()

foreach(precise IN LISTS TALLYRIG_PRECISE)
  set(TALLYRIG_PRECISE_${precise}_ENTRIES ${TALLYRIG_PRECISE_${precise}_lua}
      ${TALLYRIG_PRECISE_${precise}_js} ${TALLYRIG_PRECISE_${precise}_native})
endforeach()

# The programs: a Lua entry's library with the base JavaScript library, a
# JavaScript entry's with the base Lua library. Two entries naming one
# program (tallyrig: the first Lua entry and the first JavaScript entry)
# must agree on its libraries.
set(TALLYRIG_PROGRAMS "")
foreach(name IN LISTS TALLYRIG_ENGINES)
  set(program ${TALLYRIG_ENGINE_${name}_PROGRAM})
  if(NOT program)
    continue()
  endif()
  set(kind ${TALLYRIG_ENGINE_${name}_KIND})
  if(kind STREQUAL "lua")
    set(libraries ${TALLYRIG_ENGINE_${name}_LIBRARY} ${TALLYRIG_BASE_JS_LIBRARY})
  elseif(kind STREQUAL "js")
    set(libraries ${TALLYRIG_BASE_LUA_LIBRARY} ${TALLYRIG_ENGINE_${name}_LIBRARY})
  else()
    message(FATAL_ERROR "${TALLYRIG_ENGINES_FILE}: entry ${name} (${kind}) can have no program")
  endif()
  if(program IN_LIST TALLYRIG_PROGRAMS)
    if(NOT "${TALLYRIG_PROGRAM_${program}_LIBRARIES}" STREQUAL "${libraries}")
      message(FATAL_ERROR "${TALLYRIG_ENGINES_FILE}: ${program} is named by entries that "
                          "link ${TALLYRIG_PROGRAM_${program}_LIBRARIES} and ${libraries}")
    endif()
  else()
    list(APPEND TALLYRIG_PROGRAMS ${program})
    set(TALLYRIG_PROGRAM_${program}_LIBRARIES ${libraries})
  endif()
endforeach()
unset(engines_json)
