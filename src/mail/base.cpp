#include "mail/base.h"

#include "mime/datetime.h"
#include "mime/randomid.h"

#include <ctime>

namespace Quillmere::Mail {

Base::Base() : _root(nullptr), _owned(std::make_unique<Mime::Object>())
{
    _root = _owned.get();
    Mime::Header& header = _root->header();
    header.set("Message-ID", messageId().c_str());
    header.set("Mime-Version", "1.0");
    header.set(Mime::DateTime(std::time(nullptr)));
}

Base::~Base() = default;

std::string Base::messageId()
{
    return Mime::RandomID().text();
}

} // namespace Quillmere::Mail
