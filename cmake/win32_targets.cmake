# The Qt-free Windows code: static libraries and the small test programs that run them under Wine
# (the CMAKE_CROSSCOMPILING_EMULATOR of the mingw preset). A test program uses neither Qt nor
# GoogleTest and exits 0 on success (tests/win32/check.h).

# kestrix_win32_library(NAME SOURCE... [LIBS LIB...])
# SOURCE paths are relative to src/; LIB are Windows import libraries (iphlpapi, crypt32, ...).
function(kestrix_win32_library name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LIBS")
    list(TRANSFORM arg_UNPARSED_ARGUMENTS PREPEND ${PROJECT_SOURCE_DIR}/src/)
    add_library(${name} STATIC ${arg_UNPARSED_ARGUMENTS})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC kestrix_strict ${arg_LIBS})
endfunction()

# kestrix_win32_test(NAME SOURCE... [DISPLAY] [LIBS LIB...] [ARGS ARGUMENT...])
# SOURCE paths are relative to tests/; LIB are libraries of kestrix_win32_library, Windows import
# libraries or linker flags (-municode for a wmain); ARGS are passed to the program (a path as
# "Z:/..."). DISPLAY runs the program on its own X display (xvfb-run; skipped without it), for window
# code. Registers the ctest test win32.NAME.
find_program(KESTRIX_XVFB_RUN xvfb-run)
function(kestrix_win32_test name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "DISPLAY" "" "LIBS;ARGS")
    list(TRANSFORM arg_UNPARSED_ARGUMENTS PREPEND ${PROJECT_SOURCE_DIR}/tests/)
    add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE kestrix_strict ${arg_LIBS})
    if(NOT arg_DISPLAY)
        add_test(NAME win32.${name} COMMAND ${name} ${arg_ARGS})
        set(environment "${KESTRIX_WINE_ENVIRONMENT}")
        set(fixture wineprefix)
    elseif(KESTRIX_XVFB_RUN)
        add_test(NAME win32.${name} COMMAND ${KESTRIX_XVFB_RUN} -a -s "-screen 0 1920x1080x24"
            ${PROJECT_SOURCE_DIR}/tests/win32/run_wine $<TARGET_FILE:${name}> ${arg_ARGS})
        set(environment "${KESTRIX_WINE_DISPLAY_ENVIRONMENT}")
        set(fixture wineprefix-display)
    else()
        add_test(NAME win32.${name} COMMAND sh -c "echo 'xvfb-run is not installed; skipped'; exit 77")
    endif()
    if(arg_DISPLAY)
        # One X display at a time, since xvfb-run -a picks its display number racily; the window tests
        # share a prefix of their own, each ending its Wine server (see below).
        set_tests_properties(win32.${name} PROPERTIES RESOURCE_LOCK wine_display)
    endif()
    set_tests_properties(win32.${name} PROPERTIES
        TIMEOUT 300
        SKIP_RETURN_CODE 77
        FIXTURES_REQUIRED "${fixture}"
        ENVIRONMENT "${environment}")
endfunction()

# One Wine prefix in the build folder, made once before the tests that share it (the first Wine start
# takes a while). No Mono or Gecko: nothing here needs them, and their installers would ask.
set(KESTRIX_WINE_ENVIRONMENT
    "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix;WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=")
add_test(NAME win32.wineprefix COMMAND ${PROJECT_SOURCE_DIR}/tests/win32/run_wine wineboot --init)
set_tests_properties(win32.wineprefix PROPERTIES
    TIMEOUT 900
    SKIP_RETURN_CODE 77
    FIXTURES_SETUP wineprefix
    ENVIRONMENT "${KESTRIX_WINE_ENVIRONMENT}")
# The window tests' prefix. A Wine server started without a display makes no windows, and one started
# on a test's X display dies with it: every program of this prefix ends its server when it ends.
set(KESTRIX_WINE_DISPLAY_ENVIRONMENT "${KESTRIX_WINE_ENVIRONMENT};KESTRIX_WINE_END=1")
list(TRANSFORM KESTRIX_WINE_DISPLAY_ENVIRONMENT REPLACE "^WINEPREFIX=.*" "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix-display")
add_test(NAME win32.wineprefix-display COMMAND ${PROJECT_SOURCE_DIR}/tests/win32/run_wine wineboot --init)
set_tests_properties(win32.wineprefix-display PROPERTIES
    TIMEOUT 900
    SKIP_RETURN_CODE 77
    FIXTURES_SETUP wineprefix-display
    RESOURCE_LOCK wine_display
    ENVIRONMENT "${KESTRIX_WINE_DISPLAY_ENVIRONMENT}")
