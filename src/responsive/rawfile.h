#pragma once

#include "json/value.h"
#include "responsive/fileitem.h"
#include "responsive/rawcontent.h"

#include <memory>
#include <string>

// A file of either kind (`Kind`: Attachment or EmbeddedItem) whose bytes the
// document holds: "data" and "type" (see rawcontent.h for how they are
// read; without "type" the type is detected from the bytes). Nothing is
// loaded; prepare() throws only what Kind::placement() throws.
//
// Ownership and threads as FileItem (fileitem.h); the decoded bytes are
// shared by the file, all its copies and the messages that carry them. Instantiated once for each kind
// (rawattachment.cpp, rawembeddeditem.cpp).

namespace Quillmere::Responsive {

template <typename Kind>
class RawFile : public Kind {
public:
    // What a raw file reads beyond the kind's settings: type and bytes.
    using ReadOnly = RawContent;

    // Reads the kind's settings, the type and the bytes of `json`; a "data"
    // that is no string gives no bytes. Throws std::runtime_error only when
    // OpenSSL, which decodes base64, cannot be loaded.
    RawFile(Version const& version, JSON::Value const& json);

    // The copy of `source` for the recipient of `data`.
    RawFile(RawFile const& source, Karvolin::Data const* data);

    std::shared_ptr<Kind const> personalize(Karvolin::Data const* data) const override;

    // The generator, for the placement fixed now.
    std::shared_ptr<Generator const> prepare(Resources* resources, unsigned flags) const override;

    // Adds the file to the message.
    class RawGenerator : public FileGenerator<RawFile, typename Kind::Placement> {
    public:
        using FileGenerator<RawFile, typename Kind::Placement>::FileGenerator;

        // Adds the bytes under the recipient's file name (Kind::Placement);
        // the message holds the raw content they belong to. Throws
        // std::runtime_error when the name does not render, or the type text
        // does not parse.
        void prepare(MIME& mime) const override;
    };

    // The content type (empty: detected) and the bytes.
    std::string const& type() const { return _raw->type(); }
    std::string const& content() const { return _raw->content(); }
    ReadOnly const& raw() const { return *_raw; }

private:
    std::shared_ptr<ReadOnly const> _raw;
};

template <typename Kind>
RawFile<Kind>::RawFile(Version const& version, JSON::Value const& json)
    : Kind(std::make_shared<typename Kind::ReadOnly>(version, json), nullptr), _raw(std::make_shared<ReadOnly>(json))
{
}

template <typename Kind>
RawFile<Kind>::RawFile(RawFile const& source, Karvolin::Data const* data)
    : Kind(source.sharedSettings(), data), _raw(source._raw)
{
}

template <typename Kind>
std::shared_ptr<Kind const> RawFile<Kind>::personalize(Karvolin::Data const* data) const
{
    return std::make_shared<RawFile>(*this, data);
}

template <typename Kind>
std::shared_ptr<Generator const> RawFile<Kind>::prepare(Resources*, unsigned flags) const
{
    return std::make_shared<RawGenerator>(flags, std::static_pointer_cast<RawFile const>(this->shared_from_this()),
                                          this->placement());
}

template <typename Kind>
void RawFile<Kind>::RawGenerator::prepare(MIME& mime) const
{
    RawFile const& file = this->file();
    this->placement().add(mime, file.name(), file.content().data(), file.content().size(), file.raw().typeOrNull(),
                          file._raw);
}

} // namespace Quillmere::Responsive
