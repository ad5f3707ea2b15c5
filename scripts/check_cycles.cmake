# No include cycles between the modules of the source tree. A module is a
# header and its source file of the same name ("core/format.h" and
# "core/format.cpp" are the module core/format); it depends on every module
# whose header either file includes. A cycle (a includes b, b includes a, in
# any of the two files, or through more modules) means that neither can be
# understood, tested or replaced without the other.
#
# Run at configure time (included with SRC_DIR set) and as a test:
#   cmake -DSRC_DIR=path/to/src -P scripts/check_cycles.cmake
# Ends with a FATAL_ERROR that names every cycle found, as
# "core/a -> core/b -> core/a".
#
# CYCLES_PENDING lists modules whose cycle is being taken apart on another
# branch: includes between two of them are left out until that lands (then
# empty the list). Any cycle through another module is still found.

cmake_policy(VERSION 3.20)

if(NOT SRC_DIR)
  message(FATAL_ERROR "check_cycles: set SRC_DIR to the source folder")
endif()
get_filename_component(SRC_DIR "${SRC_DIR}" ABSOLUTE)

if(NOT DEFINED CYCLES_PENDING)
  set(CYCLES_PENDING "")
endif()

# The modules and their dependencies: deps_<id> lists the modules a module
# includes, with "/" in the names replaced for the variable names.
file(GLOB_RECURSE cycle_files RELATIVE ${SRC_DIR} ${SRC_DIR}/*.h ${SRC_DIR}/*.cpp)
set(cycle_modules "")
foreach(source ${cycle_files})
  string(REGEX REPLACE "\\.(h|cpp)$" "" module "${source}")
  if(NOT module MATCHES "/")
    continue()  # the programs' main files: nothing includes them
  endif()
  list(APPEND cycle_modules ${module})
  string(MAKE_C_IDENTIFIER "${module}" id)
  file(STRINGS ${SRC_DIR}/${source} include_lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${include_lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\\.h\".*$" "\\1" included "${line}")
    if(included STREQUAL module OR NOT EXISTS ${SRC_DIR}/${included}.h)
      continue()
    endif()
    if(module IN_LIST CYCLES_PENDING AND included IN_LIST CYCLES_PENDING)
      continue()
    endif()
    list(APPEND deps_${id} ${included})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES cycle_modules)

# Modules that depend on nothing left are taken away until none is: what
# remains lies on a cycle or leads into one.
set(left ${cycle_modules})
set(changed TRUE)
while(changed)
  set(changed FALSE)
  set(still "")
  foreach(module ${left})
    string(MAKE_C_IDENTIFIER "${module}" id)
    set(open FALSE)
    foreach(dep ${deps_${id}})
      if(dep IN_LIST left)
        set(open TRUE)
        break()
      endif()
    endforeach()
    if(open)
      list(APPEND still ${module})
    else()
      set(changed TRUE)
    endif()
  endforeach()
  set(left ${still})
endwhile()

# For each include between two modules left, a -> b, the shortest way from
# b back to a (breadth first) closes a cycle. Each cycle is named once, from
# its first module in name order.
set(cycles "")
foreach(from ${left})
  string(MAKE_C_IDENTIFIER "${from}" from_id)
  foreach(to ${deps_${from_id}})
    if(NOT to IN_LIST left)
      continue()
    endif()
    # Breadth first from `to`; came_<id> is the module each was reached from.
    set(queue ${to})
    set(reached ${to})
    set(found FALSE)
    while(queue AND NOT found)
      list(POP_FRONT queue at)
      string(MAKE_C_IDENTIFIER "${at}" at_id)
      foreach(dep ${deps_${at_id}})
        if(dep IN_LIST left AND NOT dep IN_LIST reached)
          list(APPEND reached ${dep})
          list(APPEND queue ${dep})
          string(MAKE_C_IDENTIFIER "${dep}" dep_id)
          set(came_${dep_id} ${at})
        endif()
        if(dep STREQUAL from)
          set(came_${from_id} ${at})
          set(found TRUE)
          break()
        endif()
      endforeach()
    endwhile()
    if(NOT found)
      continue()
    endif()
    # The ring from `from` back along the way found.
    set(ring "")
    set(at ${from})
    while(NOT at STREQUAL to)
      string(MAKE_C_IDENTIFIER "${at}" at_id)
      set(at ${came_${at_id}})
      list(PREPEND ring ${at})
    endwhile()
    list(PREPEND ring ${from})
    foreach(module ${reached} ${from})
      string(MAKE_C_IDENTIFIER "${module}" id)
      unset(came_${id})
    endforeach()
    set(sorted ${ring})
    list(SORT sorted)
    list(GET sorted 0 first)
    list(FIND ring ${first} at_first)
    list(SUBLIST ring ${at_first} -1 head)
    list(SUBLIST ring 0 ${at_first} tail)
    set(ring ${head} ${tail} ${first})
    list(JOIN ring " -> " text)
    list(APPEND cycles "${text}")
  endforeach()
endforeach()
list(REMOVE_DUPLICATES cycles)

if(cycles)
  list(JOIN cycles "\n  " cycle_text)
  message(FATAL_ERROR "Include cycles between modules:\n  ${cycle_text}")
endif()
