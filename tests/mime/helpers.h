#pragma once

// Shared by the header and address tests: heap copies of exactly the size
// of a case (so that the address sanitizer sees a read past the end), error
// checks, and the three ways an encodable object is written.

#include "mime/capabilities.h"
#include "mime/encodable.h"

#include "filter/linetracker.h"
#include "filter/string.h"
#include "filter/wordwrap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace MimeTest {

// The bytes of a text in a heap block of exactly their size.
struct Range {
    explicit Range(std::string const& text) : bytes(std::make_unique<char[]>(text.size())), size(text.size())
    {
        text.copy(bytes.get(), text.size());
    }
    std::unique_ptr<char[]> bytes;
    size_t size;
    char const* data() const { return bytes.get(); }
};

// The text of a std::runtime_error thrown by `make`, or "" (and a failure)
// when nothing was thrown.
template <typename Make>
std::string errorOf(Make&& make)
{
    try {
        make();
    } catch (std::runtime_error const& error) {
        return error.what();
    }
    ADD_FAILURE() << "no exception";
    return "";
}

// The Result form: straight into a string.
inline std::string written(Quillmere::Mime::Encodable const& object, Quillmere::Mime::Capabilities const& caps)
{
    std::string text;
    {
        Quillmere::Filter::String sink(&text);
        object.encode(caps, static_cast<Quillmere::Filter::Result*>(&sink), true);
    }
    return text;
}

// The LineLength form behind `prefix` (a field name and ": ", say), as a
// header field writes it; the prefix is part of the text returned.
inline std::string folded(Quillmere::Mime::Encodable const& object, Quillmere::Mime::Capabilities const& caps,
                          std::string const& prefix = "To: ")
{
    std::string text;
    {
        Quillmere::Filter::String sink(&text);
        Quillmere::Filter::LineTracker tracker(&sink);
        tracker.append(prefix.data(), prefix.size(), true);
        object.encode(caps, static_cast<Quillmere::Filter::LineLength*>(&tracker), true);
    }
    return text;
}

// The WordWrap form behind `prefix`, into a wrap that the test makes.
inline std::string wrapped(Quillmere::Mime::Encodable const& object, Quillmere::Mime::Capabilities const& caps,
                           std::string const& prefix = "To: ")
{
    std::string text;
    {
        Quillmere::Filter::String sink(&text);
        Quillmere::Filter::LineTracker tracker(&sink);
        tracker.append(prefix.data(), prefix.size(), true);
        Quillmere::Filter::WordWrap wrap(&tracker, caps);
        object.encode(caps, &wrap, true);
    }
    return text;
}

// The lines of a folded text, without their CR LF.
inline std::vector<std::string> lines(std::string const& text)
{
    std::vector<std::string> result;
    size_t start = 0;
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", start)) {
        result.push_back(text.substr(start, at - start));
        start = at + 2;
    }
    result.push_back(text.substr(start));
    return result;
}

// Characters as the folding writers count them (UTF-8 continuation bytes
// add nothing).
inline size_t characters(std::string const& text)
{
    size_t count = 0;
    for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

// The text with its folds undone (each CR LF removed), as a reader unfolds
// a field.
inline std::string unfolded(std::string const& text)
{
    std::string result;
    for (std::string const& line : lines(text)) result += line;
    return result;
}

} // namespace MimeTest
