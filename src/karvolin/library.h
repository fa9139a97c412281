#pragma once

#include <string>

#include "karvolin/executor.h"

struct karvolin_callbacks;

// A compiled template library: a shared object built from the C text of a
// template (CCode) that exports show_template, mode and, optionally,
// personalized. Template makes one for a source whose library() is true;
// each run calls show_template with the callback table and the run's
// handler.
//
// Loading runs code of the file, so only a file that no one but this user
// (or root) can have changed is loaded: the name must be an absolute path,
// and the file, after symbolic links are resolved, must be a regular file,
// and it and every folder above it must belong to this user or root and be
// writable by no one else (a folder with the sticky bit, such as /tmp, may
// be). Bare names are refused too, so that no search path chooses the code.
// Names come from the caller, never from a document.
//
// The library stays loaded while the object lives and is closed by the
// destructor. Immutable once made: several threads may run it at once, each
// run with its own handler. Not copyable.

namespace Karvolin::Internal {

class Library : public Executor {
public:
    // Loads the library at `path` (dlopen with RTLD_LAZY). Throws
    // std::runtime_error for a name or file refused as above, and with the
    // text of dlerror when the file cannot be loaded or lacks show_template
    // or mode. A library without personalized counts as personalized.
    explicit Library(char const* path);
    ~Library() override;

    // Runs show_template once with the callback table and the handler.
    void process(Handler& handler) override;

    // A loaded library has no C text: the empty string.
    std::string compile() override { return std::string(); }

    // The library's mode text.
    std::string encoding() override { return _mode; }

    // The library's personalized flag.
    bool personalized() const override { return _personalized; }

private:
    void* _handle = nullptr;
    void (*_entry)(struct karvolin_callbacks*, void*) = nullptr;
    bool _personalized = true;
    char const* _mode = nullptr;
};

} // namespace Karvolin::Internal
