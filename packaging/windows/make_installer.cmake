# Builds the Windows setup program: stages the install tree with `cmake --install`, lists its files
# for the uninstaller, and runs makensis on kestrix.nsi.
#   cmake -DBUILD_DIR=... -DSTAGE=... -DVERSION=X.Y.Z -DOUTFILE=...setup.exe -DMAKENSIS=makensis
#         [-DCOMPONENT=name] [-DCONFIG=Release] -P make_installer.cmake
foreach(required BUILD_DIR STAGE VERSION OUTFILE MAKENSIS)
    if(NOT DEFINED ${required})
        message(FATAL_ERROR "make_installer.cmake: ${required} is not set")
    endif()
endforeach()
if(NOT MAKENSIS)
    message(FATAL_ERROR "make_installer.cmake: makensis (NSIS 3) was not found; install NSIS and configure again")
endif()
get_filename_component(here "${CMAKE_CURRENT_LIST_FILE}" DIRECTORY)
get_filename_component(root "${here}/../.." ABSOLUTE)

file(REMOVE_RECURSE "${STAGE}")
set(install_args --install "${BUILD_DIR}" --prefix "${STAGE}")
if(COMPONENT)
    list(APPEND install_args --component "${COMPONENT}")
endif()
if(CONFIG)
    list(APPEND install_args --config "${CONFIG}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" ${install_args} RESULT_VARIABLE installed OUTPUT_QUIET)
if(NOT installed EQUAL 0 OR NOT EXISTS "${STAGE}/ferrowin_kestrix.exe")
    message(FATAL_ERROR "make_installer.cmake: staging into ${STAGE} failed")
endif()

# The uninstaller removes exactly these files, then each folder that is left empty, deepest first;
# anything else in the folder (the user's own files) stays.
file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${STAGE}" "${STAGE}/*")
set(files)
set(folders)
foreach(entry IN LISTS entries)
    string(REPLACE "/" "\\" windows_path "${entry}")
    if(IS_DIRECTORY "${STAGE}/${entry}")
        list(APPEND folders "${windows_path}")
    else()
        list(APPEND files "${windows_path}")
    endif()
endforeach()
list(SORT files)
list(SORT folders ORDER DESCENDING) # a folder sorts before its parent
set(listing "; Made by make_installer.cmake: the installed files, for the uninstaller.\n")
foreach(file IN LISTS files)
    string(APPEND listing "Delete \"$INSTDIR\\${file}\"\n")
endforeach()
foreach(folder IN LISTS folders)
    string(APPEND listing "RMDir \"$INSTDIR\\${folder}\"\n")
endforeach()
get_filename_component(out_dir "${OUTFILE}" DIRECTORY)
set(files_nsh "${out_dir}/${VERSION}-files.nsh")
file(WRITE "${files_nsh}" "${listing}")

execute_process(COMMAND "${MAKENSIS}" -V2 -NOCD
        "-DVERSION=${VERSION}" "-DSTAGE=${STAGE}" "-DFILES=${files_nsh}" "-DOUTFILE=${OUTFILE}"
        "-DICON=${root}/assets/brand/kestrix.ico" "${here}/kestrix.nsi"
    RESULT_VARIABLE made)
if(NOT made EQUAL 0)
    message(FATAL_ERROR "make_installer.cmake: makensis failed")
endif()
