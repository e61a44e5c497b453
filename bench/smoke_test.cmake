# Runs tallyrig-precise briefly and checks what it reports. Called by ctest:
#   cmake -DPRECISE=<binary> -DEXAMPLES=<folder> -DWORK=<scratch folder> -P smoke_test.cmake
cmake_minimum_required(VERSION 3.25)

# Runs the binary in dir with a very short measurement, with any further
# arguments; sets <prefix>_rc, <prefix>_out (stdout: the JSON report) and
# <prefix>_err.
function(run_precise prefix dir)
  execute_process(COMMAND "${PRECISE}" --benchmark_min_time=0.001 --benchmark_format=json ${ARGN}
    WORKING_DIRECTORY "${dir}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${prefix}_rc "${rc}" PARENT_SCOPE)
  set(${prefix}_out "${out}" PARENT_SCOPE)
  set(${prefix}_err "${err}" PARENT_SCOPE)
endfunction()

# Sets <prefix>_names to the reported benchmarks, <prefix>_errors to those
# reported as failed, <prefix>_threw to those whose runs threw and
# <prefix>_sized to those with a state_bytes counter above 0.
function(read_report prefix json)
  string(JSON count LENGTH "${json}" benchmarks)
  set(names "")
  set(errors "")
  set(threw "")
  set(sized "")
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON name GET "${json}" benchmarks ${i} name)
    list(APPEND names "${name}")
    string(JSON failed ERROR_VARIABLE no_field GET "${json}" benchmarks ${i} error_occurred)
    if(NOT no_field AND failed)
      list(APPEND errors "${name}")
    endif()
    string(JSON share ERROR_VARIABLE no_field GET "${json}" benchmarks ${i} threw)
    if(NOT no_field AND share GREATER 0)
      list(APPEND threw "${name}")
    endif()
    string(JSON bytes ERROR_VARIABLE no_field GET "${json}" benchmarks ${i} state_bytes)
    if(NOT no_field AND bytes GREATER 0)
      list(APPEND sized "${name}")
    endif()
  endforeach()
  set(${prefix}_names "${names}" PARENT_SCOPE)
  set(${prefix}_errors "${errors}" PARENT_SCOPE)
  set(${prefix}_threw "${threw}" PARENT_SCOPE)
  set(${prefix}_sized "${sized}" PARENT_SCOPE)
endfunction()

# The example scripts: every benchmark runs, none fails; a fresh state's
# rows say what it holds, and f returned its argument plus 1 in call_into.
run_precise(ex "${EXAMPLES}")
if(NOT ex_rc EQUAL 0)
  message(FATAL_ERROR "on examples/ it exited with ${ex_rc}:\n${ex_err}")
endif()
read_report(ex "${ex_out}")
foreach(row lua/iteration lua/from_memory lua/precompiled lua/new_state lua/call_into v8/run
            v8/plain_globals v8/new_state v8/call_into native/UpdateGlobals)
  if(NOT row IN_LIST ex_names)
    message(FATAL_ERROR "no ${row} row on examples/; rows: ${ex_names}")
  endif()
endforeach()
foreach(row lua/new_state v8/new_state)
  if(NOT row IN_LIST ex_sized)
    message(FATAL_ERROR "${row} has no state_bytes above 0\n${ex_out}")
  endif()
endforeach()
if(ex_errors)
  message(FATAL_ERROR "failed on examples/: ${ex_errors}\n${ex_out}")
endif()

# No scripts: it says what it needs and exits with 1, measuring nothing.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/empty")
run_precise(none "${WORK}/empty")
if(NOT none_rc EQUAL 1 OR NOT none_err MATCHES "script\\.lua" OR none_out MATCHES "benchmarks")
  message(FATAL_ERROR "without scripts: exit ${none_rc}, stderr: ${none_err}, stdout: ${none_out}")
endif()

# script.js cases beside the example script.lua: <name>_js is the script,
# <name>_want what v8/run must do (timed, threw: timed with runs that threw,
# or error). Scripts with top-level lexical names run as the program runs
# them, and runs that throw are timed; only a script that does not compile
# fails the row. The rows that do not run script.js are never affected.
set(cases plain let class_const throws syntax_error)
set(plain_js "x = 10000000")
set(plain_want timed)
set(let_js "let a = 1; x = 10000000;")
set(let_want threw)
set(class_const_js "class A {} const c = 2; x = c;")
set(class_const_want threw)
set(throws_js "x = 1; throw new Error('always');")
set(throws_want threw)
set(syntax_error_js "x = = 1;")
set(syntax_error_want error)
foreach(name IN LISTS cases)
  set(js "${${name}_js}")
  set(want "${${name}_want}")
  file(MAKE_DIRECTORY "${WORK}/${name}")
  file(COPY "${EXAMPLES}/script.lua" DESTINATION "${WORK}/${name}")
  file(WRITE "${WORK}/${name}/script.js" "${js}\n")
  run_precise(c "${WORK}/${name}" "--benchmark_filter=^(v8/run|v8/empty_script|lua/iteration)$")
  if(NOT c_rc EQUAL 0)
    message(FATAL_ERROR "${name}: exited with ${c_rc}:\n${c_err}")
  endif()
  read_report(c "${c_out}")
  if(NOT "v8/run" IN_LIST c_names)
    message(FATAL_ERROR "${name}: no v8/run row; rows: ${c_names}")
  endif()
  if("v8/run" IN_LIST c_errors)
    set(got error)
  elseif("v8/run" IN_LIST c_threw)
    set(got threw)
  else()
    set(got timed)
  endif()
  if(NOT got STREQUAL want)
    message(FATAL_ERROR "${name}: v8/run ${got}, want ${want}\n${c_out}")
  endif()
  foreach(row lua/iteration v8/empty_script)
    if(NOT row IN_LIST c_names OR row IN_LIST c_errors)
      message(FATAL_ERROR "${name}: ${row} missing or failed although it does not run script.js")
    endif()
  endforeach()
endforeach()

# Only one of the scripts: that engine's rows run, the other's are skipped
# with a line on stderr.
foreach(present script.lua script.js)
  file(MAKE_DIRECTORY "${WORK}/only_${present}")
  file(COPY "${EXAMPLES}/${present}" DESTINATION "${WORK}/only_${present}")
  run_precise(one "${WORK}/only_${present}")
  if(NOT one_rc EQUAL 0)
    message(FATAL_ERROR "with only ${present}: exited with ${one_rc}:\n${one_err}")
  endif()
  read_report(one "${one_out}")
  if(present STREQUAL "script.lua")
    set(kept lua/iteration)
    set(skipped v8/run)
  else()
    set(kept v8/run)
    set(skipped lua/iteration)
  endif()
  if(NOT kept IN_LIST one_names OR skipped IN_LIST one_names OR one_errors
     OR NOT one_err MATCHES "rows are skipped")
    message(FATAL_ERROR "with only ${present}: rows ${one_names}, failed ${one_errors}, "
                        "stderr: ${one_err}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
