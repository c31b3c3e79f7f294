# cmake -P stdcall_implib.cmake: writes skf.dll's import library for hosts
# that include skf.h. The header declares every function __stdcall, so a
# host's objects ask for the decorated names (_SKF_EnumDev@12), while the DLL
# exports the plain ones (SKF_EnumDev). The decoration of each exported name
# is read from the library's own objects; a module definition file of the
# decorated names, given to dlltool with --kill-at, makes an import library
# whose decorated symbols import the plain names.
#
# In: NM, DLLTOOL, EXPORT_LIST (one name a line), OBJECTS (the library's
# object files, separated by '|'), DEF (written), IMPLIB (written).
string(REPLACE "|" ";" objects "${OBJECTS}")
execute_process(COMMAND "${NM}" -g --defined-only ${objects}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "stdcall_implib: ${NM} failed (${rc})")
endif()
file(STRINGS "${EXPORT_LIST}" names REGEX "^SKF_")
set(lines "")
foreach(name IN LISTS names)
  if(NOT symbols MATCHES " T _${name}@([0-9]+)\n")
    message(FATAL_ERROR "stdcall_implib: no __stdcall definition of ${name}")
  endif()
  string(APPEND lines "  ${name}@${CMAKE_MATCH_1}\n")
endforeach()
file(WRITE "${DEF}" "LIBRARY skf.dll\nEXPORTS\n${lines}")
execute_process(COMMAND "${DLLTOOL}" --kill-at -d "${DEF}" -D skf.dll -l "${IMPLIB}"
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "stdcall_implib: ${DLLTOOL} failed (${rc})")
endif()
