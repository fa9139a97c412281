#pragma once

// Shared by the mail tests: fixtures, the tree of a message in one line,
// written messages, and a message whose inner pointers a test may read.

#include "filter/string.h"
#include "mail/message.h"
#include "mime/capabilities.h"
#include "mime/contenttype.h"
#include "mime/object.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace MailTest {

// The bytes of a file of tests/fixtures.
inline std::string fixture(std::string const& name)
{
    std::ifstream file(std::string(GLIMMERANT_FIXTURES) + "/" + name, std::ios::binary);
    if (!file) throw std::runtime_error("missing fixture " + name);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The media type of an entity in lower case; "none" without a Content-Type.
inline std::string mediaType(Quillmere::Mime::Object const& object)
{
    Quillmere::Mime::Value const& value = object.header().get("content-type");
    if (value.empty()) return "none";
    std::string type = Quillmere::Mime::ContentType(value.data(), value.size(), false).type().text();
    for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return type;
}

// The tree as "multipart/mixed(text/plain,application/pdf)": media types,
// the parts of a multipart in brackets.
inline std::string tree(Quillmere::Mime::Object const& object)
{
    std::string text = mediaType(object);
    if (!object.header().multipart()) return text;
    text += "(";
    bool first = true;
    for (auto const& part : object.body().parts()) {
        text += (first ? "" : ",") + tree(*part);
        first = false;
    }
    return text + ")";
}

// An encodable written under standard() into a string.
inline std::string written(Quillmere::Mime::Encodable const& object)
{
    std::string text;
    Quillmere::Filter::String sink(&text);
    object.encode(Quillmere::Mime::Capabilities::standard(), static_cast<Quillmere::Filter::Result*>(&sink), true);
    return text;
}

// The body of a single part, decoded.
inline std::string payload(Quillmere::Mime::Object const& object)
{
    std::string text;
    Quillmere::Filter::String sink(&text);
    object.body().decode(&sink);
    return text;
}

// A message that shows its inner pointers and lets a test edit as a
// derived class does.
class Message : public Quillmere::Mail::Message {
public:
    using Quillmere::Mail::Message::_alternative;
    using Quillmere::Mail::Message::_htmlPart;
    using Quillmere::Mail::Message::_mixed;
    using Quillmere::Mail::Message::_related;
    using Quillmere::Mail::Message::_root;
    using Quillmere::Mail::Message::_textPart;
    using Quillmere::Mail::Message::detectedType;
};

} // namespace MailTest
