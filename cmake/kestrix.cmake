# What every target of ours shares: the include roots and the warnings.
add_library(kestrix_strict INTERFACE)
# Includes name their folder: "dns/resolver.h", "kestrix/build_config.h".
target_include_directories(kestrix_strict INTERFACE ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
# C++ only: the Windows resource compiler takes none of these.
target_compile_options(kestrix_strict INTERFACE
    "$<$<COMPILE_LANGUAGE:CXX>:-Wall;-Wextra;-Wshadow;$<$<BOOL:${KESTRIX_WERROR}>:-Werror>>")
target_compile_definitions(kestrix_strict INTERFACE
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT QT_NO_URL_CAST_FROM_STRING QT_USE_QSTRINGBUILDER QT_NO_FOREACH)

# kestrix_library(NAME source... LINK target...): one static library of src/, with the shared settings.
function(kestrix_library name)
    cmake_parse_arguments(arg "" "" "LINK" ${ARGN})
    add_library(${name} STATIC ${arg_UNPARSED_ARGUMENTS})
    target_link_libraries(${name} PUBLIC kestrix_strict ${arg_LINK})
endfunction()

# kestrix_add_test(NAME SOURCE... [LINK target...] [DEFINES def...] [DEPENDS target...] [NETNS]
#                  [DISPLAY] [RUN arg...] [TEST_NAME name] [LABELS label...] [TIMEOUT seconds])
# One test program of tests/, linked with the test support library and LINK. Its GoogleTest cases
# become ctest tests one by one, unless DISPLAY or RUN makes it one ctest test (TEST_NAME, else NAME):
# DISPLAY runs it on a virtual X display of its own (xvfb-run -a), RUN with the given arguments.
# NETNS runs the program (discovery included) inside a private user and network namespace.
# DEPENDS names programs the test starts; they are built first.
function(kestrix_add_test name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "NETNS;DISPLAY" "TEST_NAME;TIMEOUT" "LINK;DEFINES;DEPENDS;RUN;LABELS")
    add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
    target_link_libraries(${name} PRIVATE kestrix_testsupport ${arg_LINK})
    if(arg_DEFINES)
        target_compile_definitions(${name} PRIVATE ${arg_DEFINES})
    endif()
    if(arg_DEPENDS)
        add_dependencies(${name} ${arg_DEPENDS})
    endif()
    if(arg_NETNS)
        set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tests/fixtures/netns_run)
    endif()
    if(NOT arg_TEST_NAME)
        set(arg_TEST_NAME ${name})
    endif()
    if(arg_DISPLAY)
        # Material controls draw blank on the offscreen platform. The X11 and GL plugins are unloaded
        # before LeakSanitizer runs, so what they leave has no module to name in a suppression; leak
        # checking stays on for every other test program.
        add_test(NAME ${arg_TEST_NAME}
            COMMAND xvfb-run -a -s "-screen 0 1600x1000x24" $<TARGET_FILE:${name}> ${arg_RUN})
        set_tests_properties(${arg_TEST_NAME} PROPERTIES
            ENVIRONMENT "QT_QPA_PLATFORM=xcb;LSAN_OPTIONS=detect_leaks=0")
        if(NOT arg_TIMEOUT)
            set(arg_TIMEOUT 180)
        endif()
    elseif(DEFINED arg_RUN OR "RUN" IN_LIST arg_KEYWORDS_MISSING_VALUES)
        add_test(NAME ${arg_TEST_NAME} COMMAND ${name} ${arg_RUN})
    else()
        set(properties)
        if(arg_LABELS)
            list(APPEND properties LABELS ${arg_LABELS})
        endif()
        if(arg_TIMEOUT)
            list(APPEND properties TIMEOUT ${arg_TIMEOUT})
        endif()
        if(properties)
            gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 PROPERTIES ${properties})
        else()
            gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30)
        endif()
        return()
    endif()
    if(arg_LABELS)
        set_tests_properties(${arg_TEST_NAME} PROPERTIES LABELS "${arg_LABELS}")
    endif()
    if(arg_TIMEOUT)
        set_tests_properties(${arg_TEST_NAME} PROPERTIES TIMEOUT ${arg_TIMEOUT})
    endif()
endfunction()
