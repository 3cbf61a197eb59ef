# Checks that includes between the source folders run one way, the way a
# frame travels:
#   core/      plain shared types; uses nothing of ours
#   tracking/  and overlay/ use core/ only, never each other
#   effect/    (entry point, control table, pipeline) uses the stages and core/
#   hosting/   loads the effect as a module, sets it up and keeps its control
#              model: core/ and the control table, and no FFmpeg
#   media/     reads and writes frames through FFmpeg: core/ only, nothing of
#              the effect's. Its own files are what its rooms share; the rooms
#              follow the frame: reading/ and writing/ never use each other,
#              both use picture/, writing/ uses streams/ for what it carries,
#              and streams/ (which joins parts too) may use all of media/
#   cli/       the halvory command, on top of hosting/ and media/
#   adapters/  the effect in other hosts: anything below the command
# Run as: cmake -DSOURCE_DIR=<repository> -P FolderDependencies.cmake
cmake_minimum_required(VERSION 3.20)
set(allowed_core core)
set(allowed_tracking core tracking)
set(allowed_overlay core overlay)
set(allowed_effect core tracking overlay effect)
set(allowed_hosting core effect hosting)
set(allowed_media core media)
set(allowed_media/picture core media media/picture)
set(allowed_media/reading core media media/picture media/reading)
set(allowed_media/writing core media media/picture media/streams media/writing)
set(allowed_media/streams core media media/picture media/reading media/writing media/streams)
set(media_rooms media/picture media/reading media/writing media/streams)
set(all_media media ${media_rooms})
set(allowed_cli core effect hosting ${all_media} cli)
set(allowed_adapters core tracking overlay effect hosting ${all_media} adapters)
set(folders core tracking overlay effect hosting ${all_media} cli adapters)

# The folder a file belongs to: media's rooms count as folders of their own.
function(folder_of path result)
  if(path MATCHES "^(media/(picture|reading|writing|streams))/")
    set(${result} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  elseif(path MATCHES "^([a-z]+)/")
    set(${result} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  else()
    set(${result} "" PARENT_SCOPE)
  endif()
endfunction()

set(failures "")
foreach(folder IN LISTS folders)
  file(GLOB_RECURSE sources "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp")
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH name "${SOURCE_DIR}" "${source}")
    folder_of("${name}" owner)
    if(NOT owner STREQUAL folder)
      continue()  # a room's file, checked as its room
    endif()
    file(STRINGS "${source}" includes REGEX "^#include [<\"]")
    foreach(line IN LISTS includes)
      set(target "")
      if(line MATCHES "^#include \"([a-z]+/[A-Za-z]+/?)")
        folder_of("${CMAKE_MATCH_1}" target)
      elseif(line MATCHES "^#include <(libav[a-z]+|libsw[a-z]+)/" AND NOT folder MATCHES "^(media.*|cli|adapters)$")
        # FFmpeg stays out of everything a module or the browser loads.
        set(target "FFmpeg")
      endif()
      if(target AND NOT target IN_LIST allowed_${folder})
        file(RELATIVE_PATH name "${SOURCE_DIR}" "${source}")
        string(REPLACE ";" " " allowed "${allowed_${folder}}")
        list(APPEND failures "${name}: ${line} (${folder}/ may use: ${allowed})")
      endif()
    endforeach()
  endforeach()
endforeach()

# The process-wide tracking state belongs to the classic entry point alone.
foreach(folder IN LISTS folders)
  file(GLOB_RECURSE sources "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp")
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH name "${SOURCE_DIR}" "${source}")
    if(name MATCHES "^effect/(Halvory\\.cpp|EntryPoint\\.h)$")
      continue()
    endif()
    file(STRINGS "${source}" uses REGEX "g_cachedBlobs")
    if(uses)
      list(APPEND failures "${name}: uses g_cachedBlobs, the classic entry point's own tracking state")
    endif()
  endforeach()
endforeach()

# No one folder's own files hold more than 35 % of the product's lines: a
# folder that grows past that gets rooms of its own, as media/ has.
set(total_lines 0)
set(folders_seen "")
foreach(folder core tracking overlay effect hosting media cli adapters)
  file(GLOB_RECURSE sources "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp")
  foreach(source IN LISTS sources)
    file(READ "${source}" text)
    string(REGEX REPLACE "[^\n]" "" newlines "${text}")
    string(LENGTH "${newlines}" lines)
    get_filename_component(directory "${source}" DIRECTORY)
    file(RELATIVE_PATH directory "${SOURCE_DIR}" "${directory}")
    string(MAKE_C_IDENTIFIER "${directory}" key)
    math(EXPR lines_${key} "0${lines_${key}} + ${lines}")
    math(EXPR total_lines "${total_lines} + ${lines}")
    if(NOT directory IN_LIST folders_seen)
      list(APPEND folders_seen "${directory}")
    endif()
  endforeach()
endforeach()
foreach(directory IN LISTS folders_seen)
  string(MAKE_C_IDENTIFIER "${directory}" key)
  math(EXPR share "100 * ${lines_${key}} / ${total_lines}")
  math(EXPR over "100 * ${lines_${key}} - 35 * ${total_lines}")
  if(over GREATER 0)
    list(APPEND failures "${directory}/ holds ${lines_${key}} of the product's ${total_lines} lines (${share} %), more than 35 %: give it rooms by job")
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "the folders' rules are broken:\n${text}")
endif()
