find_package(GTest REQUIRED)
include(GoogleTest)

# How ctest runs the test programs. By default every test case is a ctest
# test of its own (registered when ctest runs, so building never executes
# test code), which lets `ctest -R` pick single cases. With
# GLIMMERANT_TEST_SHARDS (scripts/test's full runs) each program runs as a
# few shards instead (GoogleTest's own sharding: each shard is one process
# running every n-th case), because starting a sanitized process for every
# single case costs several times what the cases themselves take.
option(GLIMMERANT_TEST_SHARDS "Run each test program as a few shards instead of one ctest test per case" OFF)
set(GLIMMERANT_TEST_SHARD_SOURCES 4 CACHE STRING "Test sources per shard when a test folder names no SHARDS")

# The helpers the test programs share (tests/support/CMakeLists.txt).
add_subdirectory(${PROJECT_SOURCE_DIR}/tests/support ${PROJECT_BINARY_DIR}/tests/support)

# glimmerant_test(<name> [SOURCES ...] LINK ... [LABELS ...] [SHARDS <n>] [OWN_ALLOCATOR])
# One GoogleTest executable per library (without SOURCES: every .cpp file of
# the folder). Every test carries the name of its folder (its library) as a
# label, so `ctest -L dns` runs the tests of one library; LABELS adds more
# labels to the shards (not to single cases). SHARDS: how many
# shards the program runs as under GLIMMERANT_TEST_SHARDS (default: one per
# GLIMMERANT_TEST_SHARD_SOURCES sources). A test program counts its memory
# as the daemon does (glimmerant_counted), unless OWN_ALLOCATOR says that it
# replaces operator new itself.
function(glimmerant_test name)
    cmake_parse_arguments(T "OWN_ALLOCATOR" "SHARDS" "SOURCES;LINK;LABELS" ${ARGN})
    if(NOT T_SOURCES)
        file(GLOB T_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    endif()
    add_executable(${name} ${T_SOURCES})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE ${T_LINK} glimmerant_test_shards glimmerant_test_support
        GTest::gmock GTest::gtest GTest::gtest_main Threads::Threads)
    target_compile_definitions(${name} PRIVATE
        GLIMMERANT_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures")
    if(NOT T_OWN_ALLOCATOR)
        glimmerant_counted(${name})
    endif()

    get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    set_property(GLOBAL APPEND PROPERTY GLIMMERANT_TEST_FOLDERS ${folder})
    set_property(GLOBAL APPEND PROPERTY GLIMMERANT_TEST_LINKS_${folder} ${T_LINK})
    set(labels ${folder} ${T_LABELS})
    list(REMOVE_DUPLICATES labels)

    if(NOT GLIMMERANT_TEST_SHARDS)
        gtest_discover_tests(${name}
            DISCOVERY_MODE PRE_TEST
            DISCOVERY_TIMEOUT 60
            # Discovered tests take one value per property: each case is
            # labelled with its library only. A case of the daemon takes
            # up to three minutes on a busy machine (scripts/busy): the
            # bound of ten minutes ends only one that hangs.
            PROPERTIES TIMEOUT 600 LABELS ${folder})
        return()
    endif()
    set(shards ${T_SHARDS})
    if(NOT shards)
        list(LENGTH T_SOURCES sources)
        math(EXPR shards "(${sources} + ${GLIMMERANT_TEST_SHARD_SOURCES} - 1) / ${GLIMMERANT_TEST_SHARD_SOURCES}")
    endif()
    # A program or shard only ends on its bound when it hangs: on a busy
    # machine (scripts/busy -- .ci/run) a shard of the daemon's tests takes
    # up to some 15 minutes where it takes 4 to 6 on a quiet one.
    if(shards LESS 2)
        add_test(NAME ${name} COMMAND ${name})
        set_tests_properties(${name} PROPERTIES TIMEOUT 2400 LABELS "${labels}")
        return()
    endif()
    math(EXPR last "${shards} - 1")
    foreach(index RANGE ${last})
        math(EXPR number "${index} + 1")
        set(test ${name}.${number})
        add_test(NAME ${test} COMMAND ${name})
        set_tests_properties(${test} PROPERTIES TIMEOUT 2400 LABELS "${labels}"
            ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}")
    endforeach()
endfunction()

# glimmerant_layering_test(): the test "layering" compares the libraries'
# links and includes with the graph recorded in cmake/layering.txt. Call it
# after every library and test folder has been added: it writes the graph
# the build has (layering-links.txt in the build folder) for the check.
function(glimmerant_layering_test)
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    set(graph "")
    foreach(library IN LISTS GLIMMERANT_LIBRARIES)
        if(NOT TARGET ${library})
            continue()
        endif()
        get_target_property(links ${library} LINK_LIBRARIES)
        set(ours "")
        foreach(link IN LISTS links)
            if(link IN_LIST GLIMMERANT_LIBRARIES)
                list(APPEND ours ${link})
            endif()
        endforeach()
        list(JOIN ours " " ours)
        string(APPEND graph "library ${library}: ${ours}\n")
    endforeach()
    get_property(folders GLOBAL PROPERTY GLIMMERANT_TEST_FOLDERS)
    list(REMOVE_DUPLICATES folders)
    foreach(folder IN LISTS folders)
        get_property(links GLOBAL PROPERTY GLIMMERANT_TEST_LINKS_${folder})
        set(ours "")
        foreach(link IN LISTS links)
            if(link IN_LIST GLIMMERANT_LIBRARIES)
                list(APPEND ours ${link})
            endif()
        endforeach()
        list(REMOVE_DUPLICATES ours)
        list(JOIN ours " " ours)
        string(APPEND graph "test ${folder}: ${ours}\n")
    endforeach()
    file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/layering-links.txt CONTENT "${graph}")
    add_test(NAME layering
        COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/checklayering.py
            --rules ${PROJECT_SOURCE_DIR}/cmake/layering.txt
            --links ${PROJECT_BINARY_DIR}/layering-links.txt
            --source ${PROJECT_SOURCE_DIR})
    # The check itself, against a small tree with each fault it must find.
    add_test(NAME layering.check COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/checklayeringtest.py)
    set_tests_properties(layering layering.check PROPERTIES LABELS layering TIMEOUT 60)
endfunction()
