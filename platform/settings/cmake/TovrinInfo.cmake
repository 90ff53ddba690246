# tovrin_write_info(<target>
#   IDENTIFIER <bundle identifier>          e.g. app.tovrin.notebooks
#   [NAME <name>] [DISPLAY_NAME <name>]
#   [SHORT_VERSION <x.y.z>] [BUILD <number>] (default: the project's version, build 1)
#   [RAVLEN_ENDPOINT <https address>] [RAVLEN_KEY <key>]  (default empty: statistics off)
#   [REVIEW_LIBRARY <folder>]
#   [UPDATE_FEED <https address>] [UPDATE_PUBLIC_KEY <base64>]  (default empty: never checks for updates)
#   [KEYS <name> <value> ...])               further text keys
# Writes Info.json, the program's information keys, beside the target's executable.
# Values under KEYS must not contain ";" (CMake's list separator).

# Sets one text key of the JSON object held in the variable named by json_var.
function(_tovrin_info_set json_var name value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  string(REPLACE "\n" "\\n" value "${value}")
  string(REPLACE "\t" "\\t" value "${value}")
  string(JSON json SET "${${json_var}}" "${name}" "\"${value}\"")
  set(${json_var} "${json}" PARENT_SCOPE)
endfunction()

function(tovrin_write_info target)
  cmake_parse_arguments(ARG ""
    "IDENTIFIER;NAME;DISPLAY_NAME;SHORT_VERSION;BUILD;RAVLEN_ENDPOINT;RAVLEN_KEY;REVIEW_LIBRARY;UPDATE_FEED;UPDATE_PUBLIC_KEY"
    "KEYS" ${ARGN})
  if(NOT ARG_IDENTIFIER)
    message(FATAL_ERROR "tovrin_write_info(${target}) needs an IDENTIFIER")
  endif()
  if(NOT DEFINED ARG_SHORT_VERSION)
    set(ARG_SHORT_VERSION "${PROJECT_VERSION}")
  endif()
  if(NOT DEFINED ARG_BUILD)
    set(ARG_BUILD "1")
  endif()

  set(json "{}")
  _tovrin_info_set(json CFBundleIdentifier "${ARG_IDENTIFIER}")
  _tovrin_info_set(json CFBundleShortVersionString "${ARG_SHORT_VERSION}")
  _tovrin_info_set(json CFBundleVersion "${ARG_BUILD}")
  _tovrin_info_set(json TovrinRavlenEndpoint "${ARG_RAVLEN_ENDPOINT}")
  _tovrin_info_set(json TovrinRavlenKey "${ARG_RAVLEN_KEY}")
  _tovrin_info_set(json TovrinUpdaterFeedURL "${ARG_UPDATE_FEED}")
  _tovrin_info_set(json TovrinUpdaterPublicEDKey "${ARG_UPDATE_PUBLIC_KEY}")
  if(DEFINED ARG_NAME)
    _tovrin_info_set(json CFBundleName "${ARG_NAME}")
  endif()
  if(DEFINED ARG_DISPLAY_NAME)
    _tovrin_info_set(json CFBundleDisplayName "${ARG_DISPLAY_NAME}")
  endif()
  if(DEFINED ARG_REVIEW_LIBRARY)
    _tovrin_info_set(json TovrinReviewLibrary "${ARG_REVIEW_LIBRARY}")
  endif()

  list(LENGTH ARG_KEYS extra_count)
  math(EXPR odd "${extra_count} % 2")
  if(odd)
    message(FATAL_ERROR "tovrin_write_info(${target}): KEYS takes name and value pairs")
  endif()
  if(extra_count GREATER 0)
    math(EXPR last "${extra_count} - 1")
    foreach(index RANGE 0 ${last} 2)
      math(EXPR value_index "${index} + 1")
      list(GET ARG_KEYS ${index} name)
      list(GET ARG_KEYS ${value_index} value)
      _tovrin_info_set(json "${name}" "${value}")
    endforeach()
  endif()

  file(GENERATE OUTPUT "$<TARGET_FILE_DIR:${target}>/Info.json" CONTENT "${json}\n")
endfunction()
