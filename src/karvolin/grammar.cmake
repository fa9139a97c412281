# The two template scanners (flex) and the template parser (lemon) are
# generated at build time into the build folder and compiled as C++ with the
# rest of the karvolin library.

find_program(KARVOLIN_FLEX flex REQUIRED)
find_program(KARVOLIN_LEMON lemon REQUIRED)
find_file(KARVOLIN_LEMON_TEMPLATE lempar.c PATHS /usr/share/lemon NO_DEFAULT_PATH REQUIRED)

set(karvolin_generated ${CMAKE_CURRENT_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${karvolin_generated})

foreach(version v1 v2)
    add_custom_command(
        OUTPUT ${karvolin_generated}/${version}tokenizer.cpp
        COMMAND ${KARVOLIN_FLEX} --outfile=${karvolin_generated}/${version}tokenizer.cpp
                ${CMAKE_CURRENT_SOURCE_DIR}/${version}tokenizer.l
        DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${version}tokenizer.l
        COMMENT "Generating the ${version} template scanner"
        VERBATIM)
    list(APPEND karvolin_scanners ${karvolin_generated}/${version}tokenizer.cpp)
endforeach()

# lemon rewrites its header only when the token codes change, so the header
# is a byproduct, not an output.
add_custom_command(
    OUTPUT ${karvolin_generated}/grammar.c
    BYPRODUCTS ${karvolin_generated}/grammar.h
    COMMAND ${KARVOLIN_LEMON} -q -T${KARVOLIN_LEMON_TEMPLATE} -d${karvolin_generated}
            ${CMAKE_CURRENT_SOURCE_DIR}/grammar.y
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/grammar.y ${KARVOLIN_LEMON_TEMPLATE}
    COMMENT "Generating the template parser"
    VERBATIM)

# The generated sources are C in form; their actions build C++ objects. The
# scanners keep flex's own fatal-error function, which our YY_FATAL_ERROR
# replaces, so it is unused. The parser keeps its tracing entry point in
# every build type.
set_source_files_properties(${karvolin_scanners} PROPERTIES COMPILE_OPTIONS "-Wno-unused-function")
set_source_files_properties(${karvolin_generated}/grammar.c PROPERTIES LANGUAGE CXX COMPILE_OPTIONS "-UNDEBUG")

target_sources(karvolin PRIVATE ${karvolin_scanners} ${karvolin_generated}/grammar.c)
target_include_directories(karvolin PRIVATE ${karvolin_generated})
