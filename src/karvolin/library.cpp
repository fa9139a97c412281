#include "karvolin/library.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "karvolin/callbacks.h"

namespace Karvolin::Internal {

namespace {

std::runtime_error refused(char const* path, std::string const& reason)
{
    return std::runtime_error(std::string("Refusing compiled template library ") + path + ": " + reason);
}

// Whether a file or folder could have been changed by someone other than
// this user or root.
char const* exposure(struct stat const& status, bool folder)
{
    if (status.st_uid != 0 && status.st_uid != geteuid()) return "owned by another user";
    bool const sticky = folder && (status.st_mode & S_ISVTX) != 0;
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !sticky) return "writable by others";
    return nullptr;
}

// The real path of a library that only this user or root can have made,
// or an exception saying why it is refused.
std::string trusted(char const* path)
{
    if (path == nullptr) throw refused("", "no name");
    if (path[0] != '/') throw refused(path, "not an absolute path");
    std::unique_ptr<char, decltype(&std::free)> real(realpath(path, nullptr), &std::free);
    if (!real) throw refused(path, std::strerror(errno));
    std::string file(real.get());
    struct stat status {};
    if (stat(file.c_str(), &status) != 0) throw refused(path, std::strerror(errno));
    if (!S_ISREG(status.st_mode)) throw refused(path, "not a regular file");
    if (char const* reason = exposure(status, false)) throw refused(path, file + " is " + reason);
    // Every folder up to the root: whoever may rename an entry of one of
    // them may put another file in the library's place.
    std::string folder = file;
    while (folder.size() > 1) {
        size_t const slash = folder.rfind('/');
        folder.resize(slash == 0 ? 1 : slash);
        if (stat(folder.c_str(), &status) != 0) throw refused(path, std::strerror(errno));
        if (char const* reason = exposure(status, true)) throw refused(path, folder + " is " + reason);
    }
    return file;
}

std::runtime_error loaderError()
{
    char const* const text = dlerror();
    return std::runtime_error(text != nullptr ? text : "unknown dynamic loader error");
}

} // namespace

Library::Library(char const* path)
{
    std::string const file = trusted(path);
    dlerror();
    _handle = dlopen(file.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (_handle == nullptr) throw loaderError();
    try {
        dlerror();
        void* const entry = dlsym(_handle, "show_template");
        if (entry == nullptr) throw loaderError();
        _entry = reinterpret_cast<void (*)(struct karvolin_callbacks*, void*)>(entry);
        dlerror();
        void* const mode = dlsym(_handle, "mode");
        if (mode == nullptr) throw loaderError();
        _mode = *static_cast<char const* const*>(mode);
        if (_mode == nullptr) throw std::runtime_error(std::string(path) + ": the mode of the library is null");
        dlerror();
        if (void* const flag = dlsym(_handle, "personalized")) _personalized = *static_cast<int const*>(flag) != 0;
        dlerror();
    } catch (...) {
        dlclose(_handle);
        throw;
    }
}

Library::~Library()
{
    if (_handle != nullptr) dlclose(_handle);
}

void Library::process(Handler& handler)
{
    // The table is only read by the library; its prototype takes it
    // writable.
    _entry(const_cast<struct karvolin_callbacks*>(&callbacks), &handler);
}

} // namespace Karvolin::Internal
