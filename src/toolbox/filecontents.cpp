/*
 * Reads a file byte for byte into a string while constructing; a failed open leaves it empty.
 */
#include "toolbox/filecontents.h"

#include <fstream>
#include <iterator>

namespace Quillmere::Toolbox {

FileContents::FileContents(char const* path)
{
    std::ifstream stream(path, std::ios::binary);
    if (!stream) return;
    _contents.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

} // namespace Quillmere::Toolbox
