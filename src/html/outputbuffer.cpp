#include "html/outputbuffer.h"

#include "toolbox/budget.h"

#include "filter/result.h"

#include <exception>
#include <stdexcept>
#include <utility>

namespace Quillmere::Html::Dom {

OutputBuffer::OutputBuffer(xmlCharEncodingHandlerPtr encoder)
{
    _output = XML::xmlOutputBufferCreateIO(&OutputBuffer::write, &OutputBuffer::close, this, encoder);
    if (_output == nullptr) throw std::runtime_error("failed to allocate output buffer");
}

OutputBuffer::OutputBuffer(xmlCharEncodingHandlerPtr encoder, Filter::Result* target) : _target(target)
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

void OutputBuffer::flush()
{
    XML::xmlOutputBufferFlush(_output);
    if (_failure) std::rethrow_exception(std::exchange(_failure, nullptr));
}

std::string OutputBuffer::take()
{
    flush();
    return std::move(_text);
}

int OutputBuffer::write(void* context, char const* bytes, int length) noexcept
{
    if (length <= 0) return 0;
    auto* buffer = static_cast<OutputBuffer*>(context);
    try {
        if (buffer->_target != nullptr) {
            buffer->_target->append(bytes, static_cast<size_t>(length), false);
            // Written into a message: an answer too large is found while it
            // grows, and a request past its deadline stops writing.
            buffer->_written += static_cast<size_t>(length);
            Toolbox::Budget::chargeAnswer(buffer->_written);
            Toolbox::Budget::tick();
        } else {
            buffer->_text.append(bytes, static_cast<size_t>(length));
        }
    } catch (...) {
        // No exception may cross libxml2; it stops writing on an error.
        if (buffer->_target != nullptr) buffer->_failure = std::current_exception();
        return -1;
    }
    return length;
}

int OutputBuffer::close(void*) noexcept
{
    return 0;
}

} // namespace Quillmere::Html::Dom
