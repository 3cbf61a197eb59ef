# Checks that includes between the source folders run one way:
#   core/      uses nothing of ours
#   tracking/  and overlay/ use core/ only, never each other
#   effect/    (entry point, control table, pipeline) uses the stages and core/
#   host/      sits on top: it loads the effect as a module and takes only
#              core/ and the control table from it
#   adapters/  sit beside it and may reuse its control model (the browser
#              page is a host that reads values as the command does)
# Run as: cmake -DSOURCE_DIR=<repository> -P FolderDependencies.cmake
cmake_minimum_required(VERSION 3.20)
set(allowed_core core)
set(allowed_tracking core tracking)
set(allowed_overlay core overlay)
set(allowed_effect core tracking overlay effect)
set(allowed_adapters core tracking overlay effect adapters host)
set(allowed_host core effect host)

set(failures "")
foreach(folder core tracking overlay effect adapters host)
  file(GLOB_RECURSE sources "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" includes REGEX "^#include \"[a-z]+/")
    foreach(line IN LISTS includes)
      string(REGEX MATCH "^#include \"([a-z]+)/" _ "${line}")
      set(target "${CMAKE_MATCH_1}")
      if(NOT target IN_LIST allowed_${folder})
        file(RELATIVE_PATH name "${SOURCE_DIR}" "${source}")
        list(APPEND failures "${name}: ${line} (${folder}/ may use: ${allowed_${folder}})")
      endif()
    endforeach()
  endforeach()
endforeach()

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "includes against the folders' direction:\n${text}")
endif()
