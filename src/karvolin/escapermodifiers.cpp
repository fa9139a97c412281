// The modifiers that run an escaper: escape, jsonencode, jsondecode,
// urlencode, urldecode, base64_encode and base64_decode. Each looks its
// escaper up at every call; an unregistered name gives the null escaper.

#include "karvolin/escaper.h"
#include "karvolin/modifiers.h"

namespace Karvolin::Internal {

namespace {

using Parameters = std::vector<VariantValue>;

// Escapers rewrite their argument in place, so the work is done on a string local to this call,
// which leaves `input` untouched and can be moved into the result. `name` must not be null,
// because get() takes a std::string built from it.
VariantValue encode(char const* name, Value const& input)
{
    return guarded([&] {
        std::string text = input.toString();
        Escaper::get(name)->encode(text);
        return VariantValue(std::move(text));
    });
}

VariantValue decode(char const* name, Value const& input)
{
    return guarded([&] {
        std::string text = input.toString();
        Escaper::get(name)->decode(text);
        return VariantValue(std::move(text));
    });
}

} // namespace

// The first parameter names the escaper and later ones are ignored. Without parameters, a<b
// becomes a&lt;b.
VariantValue EscapeModifier::modify(Value const& input, Parameters const& parameters)
{
    return guarded([&] {
        // The lookup is case-sensitive: "HTML" finds no entry and leaves the text unchanged, so
        // the html default applies only when the parameter list is empty.
        std::string name = parameters.empty() ? std::string("html") : parameters[0].toString();
        std::string text = input.toString();
        Escaper::get(name)->encode(text);
        return VariantValue(std::move(text));
    });
}

// These six fix the escaper's name and ignore their parameters.
VariantValue JsonencodeModifier::modify(Value const& input, Parameters const&) { return encode("json", input); }
VariantValue JsondecodeModifier::modify(Value const& input, Parameters const&) { return decode("json", input); }
VariantValue UrlencodeModifier::modify(Value const& input, Parameters const&) { return encode("url", input); }
VariantValue UrldecodeModifier::modify(Value const& input, Parameters const&) { return decode("url", input); }
// Without a loaded OpenSSL library "base64" is not registered, and both base64 modifiers then
// return the input's text unchanged.
VariantValue Base64EncodeModifier::modify(Value const& input, Parameters const&) { return encode("base64", input); }
VariantValue Base64DecodeModifier::modify(Value const& input, Parameters const&) { return decode("base64", input); }

} // namespace Karvolin::Internal
