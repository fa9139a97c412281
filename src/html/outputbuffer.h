#pragma once

#include "xml/functions.h"

#include <string>

// The sink of Document::html(): a libxml2 output buffer whose bytes are
// collected in a string.
//
// The object owns the libxml2 output buffer (closed in the destructor) and
// the collected text. REQUIRES: the object is not moved while the libxml2
// buffer exists, since libxml2 holds its address. Thread safety: one thread.
// Neither copyable nor movable.

namespace Quillmere::Html::Dom {

class OutputBuffer {
public:
    // Makes the libxml2 output buffer with `encoder` (null for UTF-8 output).
    // Throws std::runtime_error "failed to allocate output buffer" when
    // libxml2 cannot make it.
    explicit OutputBuffer(xmlCharEncodingHandlerPtr encoder);

    OutputBuffer(OutputBuffer const&) = delete;
    OutputBuffer& operator=(OutputBuffer const&) = delete;

    // Closes the libxml2 output buffer. Never throws.
    virtual ~OutputBuffer();

    // The libxml2 output buffer to write into.
    xmlOutputBufferPtr output() const { return _output; }

    // Flushes libxml2's buffer and moves the collected text out.
    std::string take();

    // libxml2's write callback: appends `length` bytes to the text of the
    // OutputBuffer at `context` and answers length (-1 when it cannot).
    static int write(void* context, char const* bytes, int length) noexcept;

    // libxml2's close callback: does nothing.
    static int close(void* context) noexcept;

private:
    xmlOutputBufferPtr _output = nullptr;
    std::string _text;
};

} // namespace Quillmere::Html::Dom
