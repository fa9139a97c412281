#include "responsive/rawcontent.h"

#include "filter/base64decode.h"
#include "filter/string.h"
#include "json/value.h"

namespace Quillmere::Responsive {

namespace {

std::string typeOf(JSON::Value const& json)
{
    JSON::Value const type = json.get("type");
    if (type.isNull()) return std::string();
    if (type.isString()) return std::string(type.c_str(), type.size());
    return type.c_str();
}

} // namespace

RawContent::RawContent(JSON::Value const& json) : _type(typeOf(json))
{
    JSON::Value const data = json.get("data");
    if (!data.isString()) return;
    Filter::String sink(_content);
    // Documents carry base64 both in one line and broken into lines: the
    // decoder drops blanks and line breaks first, so either decodes whole.
    Filter::Base64Decode decoder(true, &sink);
    decoder.process(data.c_str(), data.size(), false);
    decoder.flush();
}

} // namespace Quillmere::Responsive
