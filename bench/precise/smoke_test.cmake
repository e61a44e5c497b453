# Runs tallyrig-precise briefly and checks what it reports. Called by ctest:
#   cmake -DPRECISE=<binary> -DEXAMPLES=<folder> -DWORK=<scratch folder>
#         [-DENGINE=<JavaScript engine> -DJS_ONLY=ON] [-DLUA=<Lua rows> -DLUA_ONLY=ON]
#         [-DSANITIZED=ON] -P smoke_test.cmake
# ENGINE names the JavaScript rows (v8 unless given); JS_ONLY says the binary
# has that engine's rows alone (tallyrig-precise-spidermonkey, ...). LUA names
# the Lua rows (lua unless given); LUA_ONLY says the binary has those alone
# (tallyrig-precise-luajit, ...). SANITIZED: built with AddressSanitizer,
# which no address-space limit leaves room for.
cmake_minimum_required(VERSION 3.25)
if(NOT DEFINED ENGINE)
  set(ENGINE v8)
endif()
if(NOT DEFINED LUA)
  set(LUA lua)
endif()
set(js "${ENGINE}")
set(lua "${LUA}")
# Runs where reading a script whole could take all memory: far more than the
# binary needs, far less than such a read would take.
if(SANITIZED)
  set(limited "")
else()
  set(limited prlimit --as=4000000000)
endif()

# Runs the binary in dir with a very short measurement, with any further
# arguments; sets <prefix>_rc, <prefix>_out (stdout: the JSON report) and
# <prefix>_err.
# ${launcher} (none unless set) runs it; no run takes more than two minutes.
function(run_precise prefix dir)
  execute_process(COMMAND ${launcher} "${PRECISE}" --benchmark_min_time=0.001
                          --benchmark_format=json ${ARGN}
    WORKING_DIRECTORY "${dir}" TIMEOUT 120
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

# Sets out to the field of the benchmark named row in the JSON report (empty
# when it has none).
function(row_field out json row field)
  set(value "")
  string(JSON count LENGTH "${json}" benchmarks)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON name GET "${json}" benchmarks ${i} name)
    if(name STREQUAL row)
      string(JSON value ERROR_VARIABLE no_field GET "${json}" benchmarks ${i} ${field})
      if(no_field)
        set(value "")
      endif()
    endif()
  endforeach()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# The example scripts: every benchmark runs, none fails; a fresh state's
# rows say what it holds, and f returned its argument plus 1 in call_into.
# No latency count is given (the latency rows then run the program's count).
set(launcher env -u TALLYRIG_LATENCY_RUNS)
run_precise(ex "${EXAMPLES}")
set(launcher "")
if(NOT ex_rc EQUAL 0)
  message(FATAL_ERROR "on examples/ it exited with ${ex_rc}:\n${ex_err}")
endif()
read_report(ex "${ex_out}")
set(js_rows ${js}/run ${js}/plain_globals ${js}/empty_script ${js}/call/x_get ${js}/call/print
            ${js}/new_state ${js}/call_into)
set(lua_rows ${lua}/iteration ${lua}/from_memory ${lua}/precompiled ${lua}/new_state
             ${lua}/call_into ${lua}/stoppable/iteration)
# Every engine's runs can be stopped, but on Duktape without its execution
# check (Debian's libduktape): there is no stoppable row.
if(NOT js STREQUAL "duktape-nocheck")
  list(APPEND js_rows ${js}/stoppable/run)
endif()
# The JIT-less binaries fail every row whose engine still has its JIT on.
if(JS_ONLY OR LUA_ONLY)
  if(JS_ONLY)
    set(want_rows ${js_rows})
    set(sized_rows ${js}/new_state)
    set(own ${js})
  else()
    set(want_rows ${lua_rows})
    set(sized_rows ${lua}/new_state)
    set(own ${lua})
  endif()
  # Every row is this engine's: the others are tallyrig-precise's.
  foreach(row IN LISTS ex_names)
    if(NOT row MATCHES "^${own}/")
      message(FATAL_ERROR "a row of another binary, ${row}; rows: ${ex_names}")
    endif()
  endforeach()
else()
  set(want_rows ${lua_rows} ${js_rows} native/UpdateGlobals)
  set(sized_rows ${lua}/new_state ${js}/new_state)
endif()
foreach(row IN LISTS want_rows)
  if(NOT row IN_LIST ex_names)
    message(FATAL_ERROR "no ${row} row on examples/; rows: ${ex_names}")
  endif()
endforeach()
# One call/ row per host access, each once (binaries with JavaScript rows).
if(NOT LUA_ONLY)
  set(want_calls plus print user_get user_set x_get x_set)
  set(got_calls "")
  foreach(row IN LISTS ex_names)
    if(row MATCHES "^${js}/call/(.*)$")
      list(APPEND got_calls "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  list(SORT got_calls)
  if(NOT got_calls STREQUAL want_calls)
    message(FATAL_ERROR "call rows ${got_calls}, want one each of ${want_calls}")
  endif()
endif()
foreach(row IN LISTS sized_rows)
  if(NOT row IN_LIST ex_sized)
    message(FATAL_ERROR "${row} has no state_bytes above 0\n${ex_out}")
  endif()
endforeach()
if(ex_errors)
  message(FATAL_ERROR "failed on examples/: ${ex_errors}\n${ex_out}")
endif()
# The example scripts never throw: no row's runs did, the stoppable rows'
# included (no run of theirs came near the deadline).
if(ex_threw)
  message(FATAL_ERROR "runs threw on examples/: ${ex_threw}\n${ex_out}")
endif()
# Duktape without its execution check has no way to stop a run, so no
# stoppable row (the engines that can stop one have theirs, above).
if(js STREQUAL "duktape-nocheck")
  foreach(row IN LISTS ex_names)
    if(row MATCHES "/stoppable/")
      message(FATAL_ERROR "${row} on an engine that cannot stop a run; rows: ${ex_names}")
    endif()
  endforeach()
endif()

# The binary's latency rows (their full names in the JSON report).
set(latency_rows "")
if(NOT JS_ONLY)
  list(APPEND latency_rows ${lua}/latency/iterations:1/manual_time)
endif()
if(NOT LUA_ONLY)
  list(APPEND latency_rows ${js}/latency/iterations:1/manual_time)
endif()
# Fails unless each latency row of the report ran runs runs, with a tail (the
# slowest 0.1%) of tail runs.
function(expect_latency_runs what json runs tail)
  foreach(row IN LISTS latency_rows)
    row_field(got "${json}" "${row}" runs)
    row_field(got_tail "${json}" "${row}" tail_runs)
    if(NOT got EQUAL runs OR NOT got_tail EQUAL tail)
      message(FATAL_ERROR "${what}: ${row} ran '${got}' runs with a tail of '${got_tail}', "
                          "want ${runs} and ${tail}\n${json}")
    endif()
  endforeach()
endfunction()
expect_latency_runs("on examples/ with no count given" "${ex_out}" 100000 100)

# No scripts: it says what it needs and exits with 1, measuring nothing.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/empty")
run_precise(none "${WORK}/empty")
if(NOT none_rc EQUAL 1 OR NOT none_err MATCHES "script\\.(lua|js)" OR none_out MATCHES "benchmarks")
  message(FATAL_ERROR "without scripts: exit ${none_rc}, stderr: ${none_err}, stdout: ${none_out}")
endif()

# The latency rows run the count TALLYRIG_LATENCY_RUNS gives (make bench
# passes BENCH_ITERATIONS's, or QUICK=1's): each of these scripts fails from
# that run on, so exactly one run fails when that many are made, more when
# more are, none when fewer.
set(latency_count 1500)
file(MAKE_DIRECTORY "${WORK}/latency_count")
file(WRITE "${WORK}/latency_count/script.lua"
     "n = (n or 0) + 1 if n >= ${latency_count} then error('run ' .. n) end\n")
file(WRITE "${WORK}/latency_count/script.js"
     "var n = (typeof n == 'undefined' ? 0 : n) + 1;\n"
     "if (n >= ${latency_count}) throw new Error('run ' + n);\n")
set(launcher env TALLYRIG_LATENCY_RUNS=${latency_count})
run_precise(count "${WORK}/latency_count" --benchmark_filter=/latency)
set(launcher "")
if(NOT count_rc EQUAL 0)
  message(FATAL_ERROR "latency count: exited with ${count_rc}:\n${count_err}")
endif()
expect_latency_runs("TALLYRIG_LATENCY_RUNS=${latency_count}" "${count_out}" ${latency_count} 2)
foreach(row IN LISTS latency_rows)
  if(row MATCHES "^${lua}/")
    row_field(share "${count_out}" "${row}" failed)
  else()
    row_field(share "${count_out}" "${row}" threw)
  endif()
  # 1 of 1500 runs.
  if(NOT share GREATER 0.00066 OR NOT share LESS 0.00067)
    message(FATAL_ERROR "latency count: ${row} failed in a share '${share}' of its runs, "
                        "want 1 of ${latency_count}\n${count_out}")
  endif()
endforeach()

# script.js cases beside the example script.lua: <name>_js is the script,
# <name>_want what <engine>/run must do (timed, threw: timed with runs that
# threw, or error), <name>_want_<engine> where an engine differs,
# <name>_share the threw counter it must have, <name>_plain_want what
# <engine>/plain_globals must do where the case says. Scripts
# with top-level lexical names run as the program runs them, and runs that
# throw are timed; only a script that does not compile fails the row (Duktape
# is ES5.1: let, const and class do not compile). The rows that do not run
# script.js are never affected.
set(cases plain let class_const throws syntax_error bindings promise heap_filled)
if(LUA_ONLY)
  set(cases "")
endif()
set(plain_js "x = 10000000")
set(plain_want timed)
set(let_js "let a = 1; x = 10000000;")
set(let_want threw)
set(let_want_duktape error)
set(let_want_duktape-nocheck error)
set(class_const_js "class A {} const c = 2; x = c;")
set(class_const_want threw)
set(class_const_want_duktape error)
set(class_const_want_duktape-nocheck error)
set(throws_js "x = 1; throw new Error('always');")
set(throws_want threw)
set(throws_share 1)
set(syntax_error_js "x = = 1;")
set(syntax_error_want error)
# The plain global is the engine's own, without the host bindings.
set(bindings_js "x = 1; if (typeof plus != 'undefined' || typeof print != 'undefined') throw 1;")
set(bindings_want threw)
set(bindings_plain_want timed)
# Promise jobs run as each run returns; Duktape has no promises.
set(promise_js "Promise.resolve(1).then(function () { x = 2; }); x = 10000000;")
set(promise_want timed)
set(promise_want_duktape threw)
# A heap filled under an address-space limit, so that it fills in seconds,
# fails the row with the heap's reason (<name>_reason); on the engines in
# <name>_engines alone.
set(heap_filled_js "var keep = keep || []; for (var i = 0; i < 1e5; i++) keep.push({a: i, b: 's' + i});")
set(heap_filled_want error)
set(heap_filled_engines spidermonkey)
set(heap_filled_limit 1500000000)
set(heap_filled_reason "JavaScript heap out of memory")
foreach(name IN LISTS cases)
  if(DEFINED ${name}_engines AND NOT ENGINE IN_LIST ${name}_engines)
    continue()
  endif()
  # Under AddressSanitizer no address-space limit can be set: a case that
  # needs one is left out there.
  if(DEFINED ${name}_limit AND SANITIZED)
    continue()
  endif()
  set(launcher "")
  if(DEFINED ${name}_limit)
    set(launcher prlimit --as=${${name}_limit})
  endif()
  set(want "${${name}_want}")
  # A build of an engine without its JIT or its stop check sees what the
  # engine sees.
  string(REGEX REPLACE "-(nojit|nocheck)$" "" base_engine "${ENGINE}")
  if(DEFINED ${name}_want_${ENGINE})
    set(want "${${name}_want_${ENGINE}}")
  elseif(DEFINED ${name}_want_${base_engine})
    set(want "${${name}_want_${base_engine}}")
  endif()
  file(MAKE_DIRECTORY "${WORK}/${name}")
  file(COPY "${EXAMPLES}/script.lua" DESTINATION "${WORK}/${name}")
  file(WRITE "${WORK}/${name}/script.js" "${${name}_js}\n")
  set(rows "${js}/run|${js}/empty_script|lua/iteration")
  if(DEFINED ${name}_plain_want)
    string(APPEND rows "|${js}/plain_globals")
  endif()
  run_precise(c "${WORK}/${name}" "--benchmark_filter=^(${rows})$")
  if(NOT c_rc EQUAL 0)
    message(FATAL_ERROR "${name}: exited with ${c_rc}:\n${c_err}")
  endif()
  read_report(c "${c_out}")
  if(NOT "${js}/run" IN_LIST c_names)
    message(FATAL_ERROR "${name}: no ${js}/run row; rows: ${c_names}")
  endif()
  if("${js}/run" IN_LIST c_errors)
    set(got error)
  elseif("${js}/run" IN_LIST c_threw)
    set(got threw)
  else()
    set(got timed)
  endif()
  if(NOT got STREQUAL want)
    message(FATAL_ERROR "${name}: ${js}/run ${got}, want ${want}\n${c_out}")
  endif()
  if(DEFINED ${name}_share)
    row_field(share "${c_out}" "${js}/run" threw)
    if(NOT share EQUAL ${name}_share)
      message(FATAL_ERROR "${name}: ${js}/run threw ${share}, want ${${name}_share}\n${c_out}")
    endif()
  endif()
  if(DEFINED ${name}_plain_want)
    if(NOT "${js}/plain_globals" IN_LIST c_names OR "${js}/plain_globals" IN_LIST c_errors)
      set(got "missing or failed")
    elseif("${js}/plain_globals" IN_LIST c_threw)
      set(got threw)
    else()
      set(got timed)
    endif()
    if(NOT got STREQUAL ${name}_plain_want)
      message(FATAL_ERROR "${name}: ${js}/plain_globals ${got}, want ${${name}_plain_want}\n"
                          "${c_out}")
    endif()
  endif()
  if(DEFINED ${name}_reason AND NOT c_out MATCHES "\"error_message\": \"${${name}_reason}")
    message(FATAL_ERROR "${name}: ${js}/run failed, but not with \"${${name}_reason}\"\n${c_out}")
  endif()
  set(untouched ${js}/empty_script)
  if(NOT JS_ONLY)
    list(APPEND untouched lua/iteration)
  endif()
  foreach(row IN LISTS untouched)
    if(NOT row IN_LIST c_names OR row IN_LIST c_errors)
      message(FATAL_ERROR "${name}: ${row} missing or failed although it does not run script.js")
    endif()
  endforeach()
endforeach()

set(launcher "")

# Only one of the scripts readable: that engine's rows run, the other's are
# skipped with a line on stderr; a binary with the other's rows alone says
# what it needs and exits with 1. <case>_present is the script copied in;
# in place of the other, <case>_folder makes a folder, <case>_zero a link to
# /dev/zero, <case>_sparse a sparse file past the most a script may hold,
# <case>_fifo a FIFO nobody writes, which a binary opening it would wait on
# for ever (so only for a binary without the rows that read it). A file past
# the bound is refused with a line that says so, by the binaries that have
# its rows.
set(one_cases only_lua only_js folder_as_lua zero_as_js sparse_as_lua)
set(only_lua_present script.lua)
set(only_js_present script.js)
set(folder_as_lua_present script.js)
set(folder_as_lua_folder script.lua)
set(zero_as_js_present script.lua)
set(zero_as_js_zero script.js)
set(sparse_as_lua_present script.js)
set(sparse_as_lua_sparse script.lua)
if(JS_ONLY)
  list(APPEND one_cases fifo_as_lua)
  set(fifo_as_lua_present script.js)
  set(fifo_as_lua_fifo script.lua)
elseif(LUA_ONLY)
  list(APPEND one_cases fifo_as_js)
  set(fifo_as_js_present script.lua)
  set(fifo_as_js_fifo script.js)
endif()
foreach(case IN LISTS one_cases)
  set(present "${${case}_present}")
  if(present STREQUAL "script.lua")
    set(other script.js)
    set(kept ${lua}/iteration)
    set(skipped ${js}/run)
  else()
    set(other script.lua)
    set(kept ${js}/run)
    set(skipped ${lua}/iteration)
  endif()
  # Whether the binary has the rows the other script is for.
  if((JS_ONLY AND other STREQUAL "script.lua") OR (LUA_ONLY AND other STREQUAL "script.js"))
    set(other_rows_here FALSE)
  else()
    set(other_rows_here TRUE)
  endif()
  file(MAKE_DIRECTORY "${WORK}/${case}")
  file(COPY "${EXAMPLES}/${present}" DESTINATION "${WORK}/${case}")
  set(launcher "")
  if(DEFINED ${case}_folder)
    file(MAKE_DIRECTORY "${WORK}/${case}/${other}")
  elseif(DEFINED ${case}_zero)
    file(CREATE_LINK /dev/zero "${WORK}/${case}/${other}" SYMBOLIC)
    set(launcher ${limited})
  elseif(DEFINED ${case}_sparse)
    execute_process(COMMAND truncate -s 300M "${WORK}/${case}/${other}" COMMAND_ERROR_IS_FATAL ANY)
    set(launcher ${limited})
  elseif(DEFINED ${case}_fifo)
    execute_process(COMMAND mkfifo "${WORK}/${case}/${other}" COMMAND_ERROR_IS_FATAL ANY)
  endif()
  run_precise(one "${WORK}/${case}")
  set(refusal "${other} is larger than 256 MiB")
  if((DEFINED ${case}_zero OR DEFINED ${case}_sparse) AND other_rows_here)
    if(NOT one_err MATCHES "${refusal}")
      message(FATAL_ERROR "${case}: no refusal of ${other} on stderr: ${one_err}")
    endif()
  elseif(NOT other_rows_here AND one_err MATCHES "${other}")
    message(FATAL_ERROR "${case}: ${other} read by a binary without its rows: ${one_err}")
  endif()
  if((JS_ONLY AND present STREQUAL "script.lua") OR (LUA_ONLY AND present STREQUAL "script.js"))
    # Nothing to measure without its own script: it says so and exits with 1.
    if(NOT one_rc EQUAL 1 OR NOT one_err MATCHES "no readable ${other}" OR
       one_out MATCHES "benchmarks")
      message(FATAL_ERROR "${case}: exit ${one_rc}, stderr: ${one_err}, stdout: ${one_out}")
    endif()
    continue()
  endif()
  if(NOT one_rc EQUAL 0)
    message(FATAL_ERROR "${case}: exited with ${one_rc}:\n${one_err}")
  endif()
  read_report(one "${one_out}")
  # tallyrig-precise says which rows it skipped; a binary with one engine's
  # rows alone has no other rows to skip.
  if(JS_ONLY OR LUA_ONLY)
    set(said TRUE)
  elseif(one_err MATCHES "rows are skipped")
    set(said TRUE)
  else()
    set(said FALSE)
  endif()
  if(NOT kept IN_LIST one_names OR skipped IN_LIST one_names OR one_errors OR NOT said)
    message(FATAL_ERROR "${case}: rows ${one_names}, failed ${one_errors}, "
                        "stderr: ${one_err}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")

# The stoppable rows against scripts that never return by themselves:
# <name>_lua (script.lua, for the ${lua}/stoppable/iteration row) or
# <name>_js (script.js, for ${js}/stoppable/run), the exit status the binary
# must end with (<name>_rc), and what stderr must hold (<name>_err). A stop
# the script catches still ends its run; only the stopped run fails (the
# third of each batch of runs, <name>_share its threw share); what no stop
# reaches (a Lua finalizer) ends the binary past the stop's grace, saying
# why; os.exit ends it with its status.
set(stop_cases "")
if(NOT JS_ONLY)
  list(APPEND stop_cases stop_pcall stop_coroutine stop_finalizer stop_exit)
endif()
if(NOT LUA_ONLY AND NOT js STREQUAL "duktape-nocheck")
  list(APPEND stop_cases stop_third_run stop_finally)
endif()
set(stop_pcall_lua "while true do pcall(function() while true do end end) end")
set(stop_pcall_rc 0)
set(stop_pcall_err "the run passed its deadline")
set(stop_coroutine_lua
    "while true do coroutine.resume(coroutine.create(function() while true do end end)) end")
set(stop_coroutine_rc 0)
set(stop_coroutine_err "the run passed its deadline")
set(stop_finalizer_lua "if newproxy then getmetatable(newproxy(true)).__gc = function() while true do end end else setmetatable({}, {__gc = function() while true do end end}) end collectgarbage()")
set(stop_finalizer_rc 124)
set(stop_finalizer_err "no stop reaches where it runs")
set(stop_exit_lua "os.exit(3)")
set(stop_exit_rc 3)
set(stop_exit_err "")
set(stop_third_run_js "x = x + 1; if (x == 3) { for (;;) {} }")
set(stop_third_run_rc 0)
set(stop_third_run_share 0.001)
set(stop_finally_js "x = x + 1; if (x == 3) { for (;;) { try { for (;;) {} } finally { continue; } } }")
set(stop_finally_rc 0)
set(stop_finally_share 0.001)
foreach(name IN LISTS stop_cases)
  file(MAKE_DIRECTORY "${WORK}/${name}")
  if(DEFINED ${name}_lua)
    file(WRITE "${WORK}/${name}/script.lua" "${${name}_lua}\n")
    set(row ${lua}/stoppable/iteration)
  else()
    file(WRITE "${WORK}/${name}/script.js" "${${name}_js}\n")
    set(row ${js}/stoppable/run)
  endif()
  run_precise(s "${WORK}/${name}" "--benchmark_filter=^${row}$")
  if(NOT "${s_rc}" STREQUAL "${${name}_rc}" OR NOT s_err MATCHES "${${name}_err}")
    message(FATAL_ERROR "${name}: ${row} exited with ${s_rc}, want ${${name}_rc}; "
                        "stderr (want \"${${name}_err}\"):\n${s_err}")
  endif()
  if(DEFINED ${name}_share)
    row_field(share "${s_out}" "${row}" threw)
    if(NOT share EQUAL ${name}_share)
      message(FATAL_ERROR "${name}: ${row} threw ${share}, want ${${name}_share}\n${s_out}")
    endif()
  endif()
endforeach()
