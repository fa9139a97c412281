#pragma once

// Writing a header value in the three forms a field takes: plain, folded
// behind its field name, and word-wrapped behind it, for the targets that
// check that what is written reads back the same.

#include "fuzz.h"

#include "filter/linetracker.h"
#include "filter/string.h"
#include "filter/wordwrap.h"
#include "mime/capabilities.h"
#include "mime/encodable.h"

#include <string>
#include <string_view>

enum class Form { plain, folded, wrapped };

// The object written under `caps` in `form`; the folded and wrapped forms
// are written behind `prefix` (a field name, colon and blank) and come
// back with their folds undone and without the prefix. Every fold must be
// CR LF before white space: a line that ends the text unfolded would be no
// field.
inline std::string writtenIn(Quillmere::Mime::Encodable const& object, Quillmere::Mime::Capabilities const& caps,
                           Form form, std::string_view prefix)
{
    std::string text;
    {
        Quillmere::Filter::String sink(&text);
        if (form == Form::plain) {
            object.encode(caps, static_cast<Quillmere::Filter::Result*>(&sink), true);
        } else {
            Quillmere::Filter::LineTracker tracker(&sink);
            tracker.append(prefix.data(), prefix.size(), true);
            if (form == Form::folded) {
                object.encode(caps, static_cast<Quillmere::Filter::LineLength*>(&tracker), true);
            } else {
                Quillmere::Filter::WordWrap wrap(&tracker, caps);
                object.encode(caps, &wrap, true);
            }
        }
    }
    if (form == Form::plain) return text;
    FUZZ_CHECK(text.substr(0, prefix.size()) == prefix);
    std::string unfolded;
    for (size_t at = prefix.size(); at < text.size(); ++at) {
        if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') {
            FUZZ_CHECK(at + 2 < text.size() && (text[at + 2] == ' ' || text[at + 2] == '\t'));
            ++at;
            continue;
        }
        unfolded += text[at];
    }
    return unfolded;
}
