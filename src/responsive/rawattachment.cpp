#include "responsive/rawattachment.h"

#include "json/value.h"
#include "responsive/mime.h"

namespace Quillmere::Responsive {

RawAttachment::RawAttachment(Version const& version, JSON::Value const& json)
    : Attachment(std::make_shared<Attachment::ReadOnly>(version, json), nullptr),
      _raw(std::make_shared<ReadOnly>(json))
{
}

RawAttachment::RawAttachment(RawAttachment const& source, Karvolin::Data const* data)
    : Attachment(source.sharedSettings(), data), _raw(source._raw)
{
}

std::shared_ptr<Attachment const> RawAttachment::personalize(Karvolin::Data const* data) const
{
    return std::make_shared<RawAttachment>(*this, data);
}

std::shared_ptr<Generator const> RawAttachment::prepare(Resources*, unsigned flags) const
{
    return std::make_shared<RawAttachmentGenerator>(
        flags, std::static_pointer_cast<RawAttachment const>(shared_from_this()));
}

void RawAttachment::RawAttachmentGenerator::prepare(MIME& mime) const
{
    std::string const name = _attachment->name();
    std::string const& bytes = mime.keep(_attachment->content().data(), _attachment->content().size());
    mime.attach(name.c_str(), bytes.data(), bytes.size(), _attachment->raw().typeOrNull());
}

} // namespace Quillmere::Responsive
