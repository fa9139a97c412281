#pragma once

// A shared library opened at run time, or the running program itself.
//
// The handle is opened in the constructor and closed in the destructor when
// the open succeeded. It is never copied: libraries and the functions bound
// from them hold it through one std::shared_ptr, so the library stays loaded
// until the last of them lets go. The file name is not copied; it must point
// to static data (every candidate list in the program is).
//
// Thread safety: a constructed Handle is read-only; different threads may hold
// shares of it.

namespace Quillmere::Dynamic {

class Handle {
public:
    // Opens `name` (or the running program when null). Never throws: a failed
    // open leaves pointer() null and the reason in the thread's dlerror() state.
    // Only bare sonames are opened; a name holding a '/' (a relative or absolute
    // path, possibly writable by others) is refused without touching the file.
    explicit Handle(char const* name = nullptr);

    Handle(Handle const&) = delete;
    Handle& operator=(Handle const&) = delete;

    // Closes the library when it was opened.
    virtual ~Handle();

    // The dlopen() handle, null when opening failed.
    void* pointer() const { return _pointer; }

    // True when opened from a file name, false for the running program.
    bool openedByName() const { return _byName; }

    // The file name given to the constructor (not a copy), null for the program.
    char const* name() const { return _name; }

    // The dlopen() mode every library is opened with.
    static int mode();

private:
    void* _pointer = nullptr;
    bool _byName = false;
    char const* _name = nullptr;
};

} // namespace Quillmere::Dynamic
