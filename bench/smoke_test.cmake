# Runs tallyrig-precise briefly and checks what it reports. Called by ctest:
#   cmake -DPRECISE=<binary> -DEXAMPLES=<folder> -DWORK=<scratch folder> -P smoke_test.cmake
cmake_minimum_required(VERSION 3.25)

# Runs the binary in dir with a very short measurement; sets <prefix>_rc,
# <prefix>_out (stdout: the JSON report) and <prefix>_err.
function(run_precise prefix dir)
  execute_process(COMMAND "${PRECISE}" --benchmark_min_time=0.001 --benchmark_format=json
    WORKING_DIRECTORY "${dir}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${prefix}_rc "${rc}" PARENT_SCOPE)
  set(${prefix}_out "${out}" PARENT_SCOPE)
  set(${prefix}_err "${err}" PARENT_SCOPE)
endfunction()

# Sets <prefix>_names to the reported benchmarks and <prefix>_errors to those
# reported as failed.
function(read_report prefix json)
  string(JSON count LENGTH "${json}" benchmarks)
  set(names "")
  set(errors "")
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON name GET "${json}" benchmarks ${i} name)
    list(APPEND names "${name}")
    string(JSON failed ERROR_VARIABLE no_field GET "${json}" benchmarks ${i} error_occurred)
    if(NOT no_field AND failed)
      list(APPEND errors "${name}")
    endif()
  endforeach()
  set(${prefix}_names "${names}" PARENT_SCOPE)
  set(${prefix}_errors "${errors}" PARENT_SCOPE)
endfunction()

# The example scripts: every benchmark runs, none fails.
run_precise(ex "${EXAMPLES}")
if(NOT ex_rc EQUAL 0)
  message(FATAL_ERROR "on examples/ it exited with ${ex_rc}:\n${ex_err}")
endif()
read_report(ex "${ex_out}")
foreach(row lua/iteration lua/from_memory lua/precompiled v8/run v8/plain_globals native/UpdateGlobals)
  if(NOT row IN_LIST ex_names)
    message(FATAL_ERROR "no ${row} row on examples/; rows: ${ex_names}")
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

# A script.js that throws: the V8 rows that run it fail instead of timing
# exceptions; the rows that do not run it still run.
file(MAKE_DIRECTORY "${WORK}/throws")
file(COPY "${EXAMPLES}/script.lua" DESTINATION "${WORK}/throws")
file(WRITE "${WORK}/throws/script.js" "throw new Error('stop');\n")
run_precise(th "${WORK}/throws")
if(NOT th_rc EQUAL 0)
  message(FATAL_ERROR "with a throwing script.js it exited with ${th_rc}:\n${th_err}")
endif()
read_report(th "${th_out}")
foreach(row v8/run v8/plain_globals)
  if(NOT row IN_LIST th_errors)
    message(FATAL_ERROR "${row} did not fail on a throwing script.js; failed: ${th_errors}")
  endif()
endforeach()
foreach(row lua/iteration v8/empty_script native/UpdateGlobals)
  if(row IN_LIST th_errors)
    message(FATAL_ERROR "${row} failed although it does not run script.js")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
