#pragma once

#include "dynamic/library.h"

// libxml2, opened at run time and never linked.
//
// The process opens one libxml2 during start-up: the first loadable name of
// `versions`. When none opens, nothing is reported then; available() answers
// false and every bound function (functions.h) throws its binding error.
// Right after it opens, before libxml2 allocates anything, its allocation
// functions become those of the arenas (arena.h), whose leaving function
// (Arena::leaving) becomes the binding's care that no state libxml2 keeps
// beyond a call lies in an arena, libxml2 initialises its parser, outside
// any arena, and it stays loaded for the life of the process. The functions of functions.h bind themselves from this library
// on their first call and keep a share of its handle (a library without
// xmlMemSetup, such as a stand-in, stays loaded until the last of them is
// destroyed at exit).
//
// Thread safety: library() is made before main runs and read-only after;
// initialize() and available() serialise libxml2's parser initialisation
// under a mutex; free() may be called from any thread.

namespace Quillmere::XML {

// The candidate file names of libxml2, tried in order, ended by a null entry.
extern char const* versions[];

// The process's libxml2 (valid() false when no name of `versions` opened).
Dynamic::Library const& library();

// False when libxml2 is not loaded; otherwise runs libxml2's parser
// initialisation (which does its work once, however often it is called) and
// answers true. Throws std::runtime_error "Method xmlInitParser not found ..."
// when a loaded library lacks that function.
bool initialize();

// The same as initialize(): the test the document engine makes before it
// accepts a document.
bool available();

// Releases memory that libxml2 allocated and handed out (the results of
// getProp() and getContent()), with libxml2's own release function. A null
// pointer is ignored.
void free(void* pointer);

} // namespace Quillmere::XML
