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
