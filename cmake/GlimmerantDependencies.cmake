# Libraries that are linked. Libraries opened at run time (OpenSSL, libxml2,
# libmagic, MagickWand, libidn, libuuid) are deliberately absent.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

find_path(LIBEV_INCLUDE_DIR ev.h REQUIRED)
find_library(LIBEV_LIBRARY ev REQUIRED)
add_library(glimmerant::ev UNKNOWN IMPORTED)
set_target_properties(glimmerant::ev PROPERTIES
    IMPORTED_LOCATION ${LIBEV_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${LIBEV_INCLUDE_DIR})

# Every library folder uses this to declare its static library with src/ as
# include root. Without SOURCES it takes every .cpp and .c file of the folder.
function(glimmerant_library name)
    cmake_parse_arguments(L "" "" "SOURCES;LINK" ${ARGN})
    if(NOT L_SOURCES)
        file(GLOB L_SOURCES CONFIGURE_DEPENDS
            ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
    endif()
    if(NOT L_SOURCES)
        # A folder whose sources are still to come (or all generated later).
        set(L_SOURCES ${CMAKE_CURRENT_BINARY_DIR}/${name}-empty.cpp)
        file(WRITE ${L_SOURCES} "")
    endif()
    add_library(${name} STATIC ${L_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    # The headers are C++20: whoever links a library compiles as C++20 too,
    # also in a project that takes this one in with add_subdirectory.
    target_compile_features(${name} PUBLIC cxx_std_20)
    if(L_LINK)
        target_link_libraries(${name} PUBLIC ${L_LINK})
    endif()
endfunction()

# glimmerant_counted(<target>): the program counts its memory to the
# accounts of toolbox/memory.h with the program's own allocator, as the
# daemon does (its tests, and the benchmarks that measure it).
function(glimmerant_counted target)
    target_link_libraries(${target} PRIVATE glimmerant_allocator)
endfunction()
