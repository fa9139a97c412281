#pragma once

#include <string>

// The whole content of a file, read when the object is made. A file that
// cannot be opened gives the empty string. Intentionally copyable.

namespace Quillmere::Toolbox {

class FileContents {
public:
    explicit FileContents(char const* path);
    virtual ~FileContents() = default;

    std::string const& str() const { return _contents; }
    char const* data() const { return _contents.data(); }
    size_t size() const { return _contents.size(); }
    operator std::string const&() const { return _contents; }

private:
    std::string _contents;
};

} // namespace Quillmere::Toolbox
