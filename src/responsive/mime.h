#pragma once

#include <cstddef>
#include <list>
#include <string>

// The message one conversion builds, as the generators see it: they keep
// the bytes they hand to the message here, so that the bytes live exactly
// as long as the message, add the pictures and items they embed through
// embed() and the files they attach through attach().
//
// A conversion derives its message from this class and does the embedding
// and attaching in the mail composer; the generators know only these
// operations.
//
// Ownership: the message owns every text it keeps; keeping more never
// moves the texts already kept. One conversion uses it, on one thread. Not
// copyable.

namespace Quillmere::Mime {
class ContentID;
}

namespace Quillmere::Responsive {

class MIME {
public:
    MIME() = default;
    MIME(MIME const&) = delete;
    MIME& operator=(MIME const&) = delete;
    virtual ~MIME();

    // Keeps a copy of `size` bytes at `data` (none when data is null) for
    // the life of the message and answers the copy.
    std::string const& keep(char const* data, size_t size);

    // Adds `size` bytes at `data` as an inline picture of the message's
    // related level under the Content-ID `id`, with the file name `name`
    // (none when null) and the content type `type` (detected from the bytes
    // when null). The bytes are not copied.
    // REQUIRES: the bytes live as long as the message (keep() them).
    virtual bool embed(Mime::ContentID const& id, char const* name, char const* data, unsigned long size,
                       char const* type) = 0;

    // Adds `size` bytes at `data` as an attachment of the message's mixed
    // level with the file name `name` (empty when null) and the content type
    // `type` (detected from the bytes when null). The bytes are not copied.
    // Throws std::runtime_error for a type text that does not parse; the
    // file is not added then.
    // REQUIRES: the bytes live as long as the message (keep() them).
    virtual void attach(char const* name, char const* data, unsigned long size, char const* type) = 0;

    // The texts kept, oldest first.
    std::list<std::string> const& texts() const { return _texts; }

private:
    std::list<std::string> _texts;
};

} // namespace Quillmere::Responsive
