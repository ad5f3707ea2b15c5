# The include rule of the source folders: each layer includes only its own
# folder and the layers below it.
#   core                       core
#   input, analysis, display   core and their own folder, never each other
#   offscreen                  core, display
#   app                        core, input, analysis, display
#   batch                      core, input, analysis, display, offscreen, and
#                              app's session start-up (app/startup.h, app/start_notes.h)
# The two programs' main files in src/ may include anything.
#
# Run at configure time (included with SRC_DIR set) and as a test:
#   cmake -DSRC_DIR=path/to/src -P scripts/check_layers.cmake
# Ends with a FATAL_ERROR that names every offending include.

cmake_policy(VERSION 3.20)

if(NOT SRC_DIR)
  message(FATAL_ERROR "check_layers: set SRC_DIR to the source folder")
endif()

set(LAYER_ALLOWED_core core)
set(LAYER_ALLOWED_input core input)
set(LAYER_ALLOWED_analysis core analysis)
set(LAYER_ALLOWED_display core display)
set(LAYER_ALLOWED_offscreen core display offscreen)
set(LAYER_ALLOWED_app core input analysis display app)
set(LAYER_ALLOWED_batch core input analysis display offscreen app batch)
# Of app, the batch program may use the session start-up and its notes only, not the window.
set(LAYER_FILES_ONLY_batch_app app/startup.h app/start_notes.h)

set(layer_faults "")
file(GLOB layer_dirs LIST_DIRECTORIES true RELATIVE ${SRC_DIR} ${SRC_DIR}/*)
foreach(layer ${layer_dirs})
  if(NOT IS_DIRECTORY ${SRC_DIR}/${layer})
    continue()
  endif()
  if(NOT DEFINED LAYER_ALLOWED_${layer})
    list(APPEND layer_faults "src/${layer}/ is a folder without an include rule: add it to scripts/check_layers.cmake")
    continue()
  endif()
  file(GLOB_RECURSE layer_files RELATIVE ${SRC_DIR} ${SRC_DIR}/${layer}/*.h ${SRC_DIR}/${layer}/*.cpp)
  foreach(source ${layer_files})
    file(STRINGS ${SRC_DIR}/${source} include_lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${include_lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" included "${line}")
      string(FIND "${included}" "/" slash)
      if(slash LESS 1 OR included MATCHES "\\.\\.")
        list(APPEND layer_faults "src/${source} includes \"${included}\": name our headers from src/, as \"folder/file.h\"")
        continue()
      endif()
      string(SUBSTRING "${included}" 0 ${slash} folder)
      if(NOT folder IN_LIST LAYER_ALLOWED_${layer})
        list(JOIN LAYER_ALLOWED_${layer} ", " allowed)
        list(APPEND layer_faults "src/${source} includes ${included}: ${layer} may include only ${allowed}")
      elseif(DEFINED LAYER_FILES_ONLY_${layer}_${folder} AND NOT included IN_LIST LAYER_FILES_ONLY_${layer}_${folder})
        list(APPEND layer_faults "src/${source} includes ${included}: of ${folder}, ${layer} may include only ${LAYER_FILES_ONLY_${layer}_${folder}}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(layer_faults)
  list(JOIN layer_faults "\n  " layer_text)
  message(FATAL_ERROR "Includes across the layers:\n  ${layer_text}")
endif()
