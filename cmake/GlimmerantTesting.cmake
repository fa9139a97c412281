find_package(GTest REQUIRED)
include(GoogleTest)

# glimmerant_test(<name> [SOURCES ...] LINK ... [LABELS ...])
# One GoogleTest executable per library (without SOURCES: every .cpp file of
# the folder); every test case is registered with ctest when ctest runs, so
# building never executes test code.
function(glimmerant_test name)
    cmake_parse_arguments(T "" "" "SOURCES;LINK;LABELS" ${ARGN})
    if(NOT T_SOURCES)
        file(GLOB T_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    endif()
    add_executable(${name} ${T_SOURCES})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE ${T_LINK} GTest::gmock GTest::gtest GTest::gtest_main Threads::Threads)
    target_compile_definitions(${name} PRIVATE
        GLIMMERANT_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures")
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT 120 LABELS "${T_LABELS}")
endfunction()
