#include "html/outputbuffer.h"

#include <stdexcept>

namespace Quillmere::Html::Dom {

OutputBuffer::OutputBuffer(xmlCharEncodingHandlerPtr encoder)
{
    _output = XML::xmlOutputBufferCreateIO(&OutputBuffer::write, &OutputBuffer::close, this, encoder);
    if (_output == nullptr) throw std::runtime_error("failed to allocate output buffer");
}

OutputBuffer::~OutputBuffer()
{
    if (_output == nullptr) return;
    try {
        XML::xmlOutputBufferClose(_output);
    } catch (...) {
        // Only a missing binding can throw, and then no buffer could exist.
    }
}

std::string OutputBuffer::take()
{
    XML::xmlOutputBufferFlush(_output);
    return std::move(_text);
}

int OutputBuffer::write(void* context, char const* bytes, int length) noexcept
{
    if (length <= 0) return 0;
    try {
        static_cast<OutputBuffer*>(context)->_text.append(bytes, static_cast<size_t>(length));
    } catch (...) {
        // No exception may cross libxml2; it stops writing on an error.
        return -1;
    }
    return length;
}

int OutputBuffer::close(void*) noexcept
{
    return 0;
}

} // namespace Quillmere::Html::Dom
