# Checks every #include of src/ and tools/ against the layer graph:
#   cmake -DROOT=<source root> -P cmake/check_layers.cmake
# TREE (default ROOT) is the tree to check, LAYERS (default
# ROOT/cmake/layers.cmake) the graph. Each fault is one line on standard
# error, "path:line: what is wrong [rule]"; any fault fails the run.
#
# The rules: a folder includes only itself and the folders its line in the
# graph names, each declared above it, and names no folder it never
# includes. The door (every folder outside pc/ and host/) uses only the C++
# standard library (and the libraries its graph line allows): no system
# header, no header that reaches the host past the machine, no thread type.
# A folder marked TEST_ONLY (the test doubles) is used by no other folder:
# only tests link it. A tool under tools/ shares only src/common, src/host
# and src/wire with the door.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source root> [-DTREE=<tree>] [-DLAYERS=<graph>] -P check_layers.cmake")
endif()
if(NOT DEFINED TREE)
  set(TREE ${ROOT})
endif()
if(NOT DEFINED LAYERS)
  set(LAYERS ${ROOT}/cmake/layers.cmake)
endif()

file(RELATIVE_PATH graph_name ${TREE} ${LAYERS})
set(faults 0)
macro(fault where what rule)
  message(NOTICE "${where}: ${what} [${rule}]")
  math(EXPR faults "${faults} + 1")
endmacro()

# ---- The graph ---------------------------------------------------------------

set(layers "")
set(test_only_layers "")
function(thkestrv_layer dir)
  cmake_parse_arguments(PARSE_ARGV 1 layer "TEST_ONLY" "" "USES")
  foreach(used IN LISTS layer_USES)
    if(NOT used IN_LIST layers)
      fault("${graph_name}" "${dir} uses ${used}, which is not declared above it" graph)
    elseif(used IN_LIST test_only_layers AND NOT layer_TEST_ONLY)
      fault("${graph_name}" "${dir} uses ${used}, which only tests may use" graph)
    endif()
  endforeach()
  if(layer_TEST_ONLY)
    set(test_only_layers ${test_only_layers} ${dir} PARENT_SCOPE)
  endif()
  set(layers ${layers} ${dir} PARENT_SCOPE)
  set(uses_${dir} ${layer_USES} PARENT_SCOPE)
  set(faults ${faults} PARENT_SCOPE)
endfunction()
include(${LAYERS})

# The machine, and what it shares with the tools: the host's side.
function(is_machine dir out)
  if(dir STREQUAL "pc" OR dir MATCHES "^pc/" OR dir STREQUAL "host")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# ---- What the door may include ---------------------------------------------

# The C++ standard library, less the headers that start threads or reach the
# host's files, streams, clocks and signals (the machine offers those).
set(door_headers
  algorithm any array atomic bit bitset cassert cctype cerrno cfloat charconv
  cinttypes climits cmath compare complex concepts cstddef cstdint cstdlib
  cstring cuchar cwchar cwctype deque exception expected format forward_list
  functional initializer_list iomanip ios iosfwd istream iterator limits list
  locale map memory memory_resource new numbers numeric optional ostream queue
  random ranges ratio regex scoped_allocator set source_location span sstream
  stack stdexcept streambuf string string_view system_error tuple type_traits
  typeindex typeinfo unordered_map unordered_set utility valarray variant
  vector version)
set(thread_headers thread mutex shared_mutex condition_variable future semaphore latch
                   barrier stop_token)
set(host_headers filesystem fstream iostream cstdio csignal ctime chrono)
set(thread_type_pattern
  "(^|[^A-Za-z0-9_])(std::(thread|jthread|mutex|recursive_mutex|timed_mutex|recursive_timed_mutex|shared_mutex|shared_timed_mutex|condition_variable|condition_variable_any|lock_guard|unique_lock|scoped_lock|shared_lock|counting_semaphore|binary_semaphore|latch|barrier|async|future|shared_future|promise|packaged_task|stop_token|stop_source|this_thread)|pthread_[a-z_]+|thread_local)([^A-Za-z0-9_]|$)")

# ---- The files ---------------------------------------------------------------

# Lines of a file as a list, with the characters CMake lists treat
# specially kept out of the way.
function(read_lines file out)
  file(READ ${file} text)
  string(REPLACE "\\" "<bs>" text "${text}")
  string(REPLACE ";" "<sc>" text "${text}")
  string(REPLACE "[" "<lb>" text "${text}")
  string(REPLACE "]" "<rb>" text "${text}")
  string(REPLACE "\n" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The folder of the graph a quoted include names: pc/<room>/x.h is the room,
# pc/x.h the machine itself, <folder>/x.h a folder, x.h the includer's own.
function(included_folder path own out)
  if(path MATCHES "^pc/([^/]+)/")
    set(${out} "pc/${CMAKE_MATCH_1}" PARENT_SCOPE)
  elseif(path MATCHES "^([^/]+)/")
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  else()
    set(${out} "${own}" PARENT_SCOPE)
  endif()
endfunction()

file(GLOB_RECURSE src_files RELATIVE ${TREE} ${TREE}/src/*.h ${TREE}/src/*.cpp)
file(GLOB_RECURSE tool_files RELATIVE ${TREE} ${TREE}/tools/*.h ${TREE}/tools/*.cpp)
list(SORT src_files)
list(SORT tool_files)

foreach(file IN LISTS src_files tool_files)
  get_filename_component(dir ${file} DIRECTORY)
  set(tool FALSE)
  if(dir MATCHES "^tools/([^/]+)")
    set(tool TRUE)
    set(own "${CMAKE_MATCH_1}")
  else()
    string(REGEX REPLACE "^src/?" "" own "${dir}")
    if(own STREQUAL "")
      continue()  # the program entry composes machine and door
    endif()
    if(NOT own IN_LIST layers)
      fault("${file}" "src/${own} is not in the layer graph: give it a line in ${graph_name}" graph)
      continue()
    endif()
  endif()
  is_machine("${own}" machine)
  set(door FALSE)
  if(NOT tool AND NOT machine)
    set(door TRUE)
  endif()

  read_lines(${TREE}/${file} lines)
  set(number 0)
  set(in_comment FALSE)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    set(where "${file}:${number}")

    # Code only: comments may name what the code must not use.
    set(code "${line}")
    if(in_comment)
      string(FIND "${code}" "*/" end)
      if(end EQUAL -1)
        continue()
      endif()
      math(EXPR end "${end} + 2")
      string(SUBSTRING "${code}" ${end} -1 code)
      set(in_comment FALSE)
    endif()
    string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" "" code "${code}")
    string(REGEX REPLACE "//.*" "" code "${code}")
    string(FIND "${code}" "/*" start)
    if(NOT start EQUAL -1)
      string(SUBSTRING "${code}" 0 ${start} code)
      set(in_comment TRUE)
    endif()

    if(code MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
      set(path "${CMAKE_MATCH_1}")
      if(tool)
        if(path MATCHES "^([^/]+)/")
          set(first "${CMAKE_MATCH_1}")
          if(NOT first MATCHES "^(common|host|wire)$" AND IS_DIRECTORY ${TREE}/src/${first})
            fault("${where}" "includes ${path}: a tool shares only src/common, src/host and src/wire with the door" tool)
          endif()
        endif()
        continue()
      endif()
      included_folder("${path}" "${own}" target)
      if(target STREQUAL own)
        continue()
      endif()
      if(target IN_LIST test_only_layers AND NOT own IN_LIST test_only_layers)
        fault("${where}" "includes ${path}, a test double, which only tests may include" layer)
      elseif(NOT target IN_LIST layers)
        fault("${where}" "includes ${path}, which is in no folder of the layer graph" layer)
      elseif(NOT target IN_LIST uses_${own})
        string(REPLACE ";" ", " allowed "itself;${uses_${own}}")
        string(REGEX REPLACE ", $" "" allowed "${allowed}")
        fault("${where}" "includes ${path}, but ${own} may include only ${allowed}" layer)
      else()
        set(included_${own}_${target} TRUE)
      endif()
    elseif(door AND code MATCHES "^[ \t]*#[ \t]*include[ \t]*<([^>]+)>")
      set(header "${CMAKE_MATCH_1}")
      if(header IN_LIST thkestrv_library_headers_${own})
        # a library the graph gives this folder
      elseif(header IN_LIST thread_headers)
        fault("${where}" "includes <${header}>: the door runs on one flow of control" thread)
      elseif(header IN_LIST host_headers)
        fault("${where}" "includes <${header}>, which reaches the host past the machine" system)
      elseif(NOT header IN_LIST door_headers)
        fault("${where}" "includes <${header}>, a system header (the door uses only the C++ standard library)" system)
      endif()
    elseif(door AND code MATCHES "${thread_type_pattern}")
      fault("${where}" "uses ${CMAKE_MATCH_2}: the door runs on one flow of control" thread)
    endif()
  endforeach()
endforeach()

# A declared use that no file makes is a link the build does not need.
foreach(dir IN LISTS layers)
  if(NOT IS_DIRECTORY ${TREE}/src/${dir})
    continue()
  endif()
  foreach(used IN LISTS uses_${dir})
    if(NOT included_${dir}_${used})
      fault("src/${dir}" "the graph gives it ${used}, but nothing in it includes ${used}: drop it from ${graph_name}" graph)
    endif()
  endforeach()
endforeach()

if(faults GREATER 0)
  message(FATAL_ERROR "${faults} layering faults in ${TREE}")
endif()
list(LENGTH src_files nsrc)
list(LENGTH tool_files ntool)
message(STATUS "layering: ${nsrc} files of src/ and ${ntool} of tools/ keep to ${graph_name}")
