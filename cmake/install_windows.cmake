# The Windows layout of the program and its setup program (packaging/windows):
#
#   ferrowin_kestrix.exe      the program (the screens, fonts, flags and brand are built into it)
#   *.dll                     Qt, QCoro, libsodium and the compiler's runtime
#   platforms/ tls/ imageformats/ iconengines/ ...
#                             the Qt plugins it loads: the Windows platform, the Schannel TLS backend,
#                             the SVG image format
#   qml/                      the Qt Quick modules the screens import
#   engine/xray.exe           the proxy engine (from KESTRIX_XRAY_DIR)
#
# `cmake --install build/windows --prefix DIR` lays it out; the target windows_installer builds
# FerrowinKestrix-Setup-<version>.exe from it with makensis. The mingw preset uses the same
# functions with Win32 test programs standing in for the program and the engine.

find_program(KESTRIX_MAKENSIS makensis PATHS "C:/Program Files (x86)/NSIS" "C:/Program Files/NSIS")

# kestrix_windows_layout(PROGRAM target COMPONENT name [ENGINE_PROGRAM target] [ENGINE_DIR dir]
#                        [EXCLUDE_FROM_ALL])
# Installs `target` as ferrowin_kestrix.exe at the top and the engine under engine/.
function(kestrix_windows_layout)
    cmake_parse_arguments(PARSE_ARGV 0 arg "EXCLUDE_FROM_ALL" "PROGRAM;COMPONENT;ENGINE_PROGRAM;ENGINE_DIR" "")
    set(options COMPONENT ${arg_COMPONENT})
    if(arg_EXCLUDE_FROM_ALL)
        list(APPEND options EXCLUDE_FROM_ALL)
    endif()
    install(PROGRAMS $<TARGET_FILE:${arg_PROGRAM}> DESTINATION . RENAME ferrowin_kestrix.exe ${options})
    if(arg_ENGINE_PROGRAM)
        install(PROGRAMS $<TARGET_FILE:${arg_ENGINE_PROGRAM}> DESTINATION engine RENAME xray.exe ${options})
    endif()
    if(arg_ENGINE_DIR)
        install(DIRECTORY "${arg_ENGINE_DIR}/" DESTINATION engine ${options})
    endif()
endfunction()

# kestrix_windows_installer(TARGET name VERSION X.Y.Z OUTPUT file [COMPONENT name] [DEPENDS target...] [ALL])
# A target that stages the install tree (one component, or all) and builds the setup program.
function(kestrix_windows_installer)
    cmake_parse_arguments(PARSE_ARGV 0 arg "ALL" "TARGET;VERSION;OUTPUT;COMPONENT" "DEPENDS")
    set(script "${PROJECT_SOURCE_DIR}/packaging/windows/make_installer.cmake")
    set(all)
    if(arg_ALL)
        set(all ALL)
    endif()
    add_custom_command(OUTPUT "${arg_OUTPUT}"
        COMMAND "${CMAKE_COMMAND}" "-DBUILD_DIR=${CMAKE_BINARY_DIR}" "-DSTAGE=${arg_OUTPUT}.stage"
            "-DVERSION=${arg_VERSION}" "-DOUTFILE=${arg_OUTPUT}" "-DMAKENSIS=${KESTRIX_MAKENSIS}"
            "-DCOMPONENT=${arg_COMPONENT}" "-DCONFIG=$<CONFIG>" -P "${script}"
        DEPENDS ${arg_DEPENDS} "${script}" "${PROJECT_SOURCE_DIR}/packaging/windows/kestrix.nsi"
            "${PROJECT_SOURCE_DIR}/assets/brand/kestrix.ico"
        COMMENT "Building ${arg_OUTPUT}"
        VERBATIM)
    add_custom_target(${arg_TARGET} ${all} DEPENDS "${arg_OUTPUT}")
endfunction()

if(NOT TARGET ferrowin_kestrix)
    return() # the mingw preset: tests/win32 lays out its stand-ins
endif()

set(KESTRIX_XRAY_DIR "" CACHE PATH "Folder holding xray.exe (and its .dat files) for engine/ of the Windows install")
if(KESTRIX_XRAY_DIR AND NOT EXISTS "${KESTRIX_XRAY_DIR}/xray.exe")
    message(FATAL_ERROR "KESTRIX_XRAY_DIR=${KESTRIX_XRAY_DIR} holds no xray.exe")
elseif(NOT KESTRIX_XRAY_DIR)
    message(WARNING "KESTRIX_XRAY_DIR is not set: the install has no engine/xray.exe, and the user must choose an engine")
endif()

install(TARGETS ferrowin_kestrix RUNTIME DESTINATION . COMPONENT program RUNTIME_DEPENDENCY_SET kestrix_runtime)
if(KESTRIX_XRAY_DIR)
    install(DIRECTORY "${KESTRIX_XRAY_DIR}/" DESTINATION engine COMPONENT program)
endif()

# The DLLs the program links that are not Windows' own: found in the kits' bin folders and beside
# the compiler.
set(dll_folders)
foreach(prefix IN LISTS CMAKE_PREFIX_PATH)
    list(APPEND dll_folders "${prefix}/bin")
endforeach()
get_filename_component(compiler_folder "${CMAKE_CXX_COMPILER}" DIRECTORY)
list(APPEND dll_folders "${compiler_folder}")
install(RUNTIME_DEPENDENCY_SET kestrix_runtime DESTINATION . COMPONENT program
    PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-"
    POST_EXCLUDE_REGEXES "[/\\\\][Ww][Ii][Nn][Dd][Oo][Ww][Ss][/\\\\]"
    DIRECTORIES ${dll_folders})

# Qt's DLLs, plugins and QML modules, by windeployqt, which reads the imports of the screens.
find_program(KESTRIX_WINDEPLOYQT windeployqt HINTS "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}" REQUIRED)
install(CODE "
    set(program \"\${CMAKE_INSTALL_PREFIX}/ferrowin_kestrix.exe\")
    execute_process(COMMAND \"${KESTRIX_WINDEPLOYQT}\" $<IF:$<CONFIG:Debug>,--debug,--release>
            --qmldir \"${PROJECT_SOURCE_DIR}/src/ui\" --no-translations --no-system-d3d-compiler --no-opengl-sw
            \"\${program}\"
        RESULT_VARIABLE deployed)
    if(NOT deployed EQUAL 0)
        message(FATAL_ERROR \"windeployqt failed for \${program}\")
    endif()
    # What the program cannot run without: a window, HTTPS to the service, the SVG icons and flags.
    foreach(plugin platforms/qwindows tls/qschannelbackend imageformats/qsvg)
        file(GLOB found \"\${CMAKE_INSTALL_PREFIX}/\${plugin}*.dll\")
        if(NOT found)
            message(FATAL_ERROR \"The install has no Qt plugin \${plugin}.dll\")
        endif()
    endforeach()
" COMPONENT program)

kestrix_windows_installer(TARGET windows_installer VERSION ${PROJECT_VERSION}
    OUTPUT "${CMAKE_BINARY_DIR}/FerrowinKestrix-Setup-${PROJECT_VERSION}.exe" DEPENDS ferrowin_kestrix)
