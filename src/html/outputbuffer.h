#pragma once

#include "xml/functions.h"

#include <exception>
#include <string>

// The sink of Document::html() and Document::write(): a libxml2 output
// buffer whose bytes are collected in a string, or passed on to a filter
// chain as libxml2 hands them over. What goes to a chain (a message's part)
// counts against the current request's answer and lets it look at its
// budget (toolbox/budget.h): the writing then stops with the budget's
// problem, which flush() throws.
//
// The object owns the libxml2 output buffer (closed in the destructor) and
// the collected text; a target chain is not owned and must outlive the
// object. REQUIRES: the object is not moved while the libxml2 buffer
// exists, since libxml2 holds its address. Thread safety: one thread.
// Neither copyable nor movable.

namespace Quillmere::Filter {
class Result;
}

namespace Quillmere::Html::Dom {

class OutputBuffer {
public:
    // Makes the libxml2 output buffer with `encoder` (null for UTF-8 output),
    // collecting the text in the object. Throws std::runtime_error "failed
    // to allocate output buffer" when libxml2 cannot make it.
    explicit OutputBuffer(xmlCharEncodingHandlerPtr encoder);

    // The same, passing the text on to `target` (appended with `stable`
    // false) instead of collecting it. REQUIRES: target is not null.
    OutputBuffer(xmlCharEncodingHandlerPtr encoder, Filter::Result* target);

    OutputBuffer(OutputBuffer const&) = delete;
    OutputBuffer& operator=(OutputBuffer const&) = delete;

    // Closes the libxml2 output buffer. Never throws.
    virtual ~OutputBuffer();

    // The libxml2 output buffer to write into.
    xmlOutputBufferPtr output() const { return _output; }

    // Flushes libxml2's buffer and moves the collected text out (empty with
    // a target).
    std::string take();

    // Flushes libxml2's buffer into the text or the target. Throws what the
    // target threw while libxml2 wrote into it (libxml2 stopped writing
    // there); a text that cannot grow just ends, as libxml2 leaves it.
    void flush();

    // libxml2's write callback: appends `length` bytes to the text of the
    // OutputBuffer at `context`, or passes them to its target, and answers
    // length (-1 when it cannot; what a target threw is kept for flush()).
    static int write(void* context, char const* bytes, int length) noexcept;

    // libxml2's close callback: does nothing.
    static int close(void* context) noexcept;

private:
    xmlOutputBufferPtr _output = nullptr;
    std::string _text;
    Filter::Result* _target = nullptr;
    // What the target threw, passed on by flush(): no exception may cross
    // libxml2.
    std::exception_ptr _failure;
    // Bytes written into the target so far.
    size_t _written = 0;
};

} // namespace Quillmere::Html::Dom
