/*
 * Keeps two tables by name, one of value pointers and one of modifier pointers, beside a list of
 * shared pointers that keeps the owned values alive. The owning ways to bind all end in the
 * assignManaged that takes a shared pointer, which fills the list and the table; assignValue
 * touches the table alone. Constructors and assignments finish with bindState, because a table
 * taken from another store still points "smarty" at that store's State.
 */
#include "karvolin/data.h"

#include "karvolin/callbackvalue.h"
#include "karvolin/modifiers.h"
#include "karvolin/openssl.h"

namespace Karvolin {

Data::Data()
{
    using namespace Internal;
    // Aliases such as "toupper" and "upper" point to the same modifier object; the table holds
    // plain pointers, so copying a store copies no modifier.
    _modifiers = {
        {"toupper", &toUpperModifier},
        {"upper", &toUpperModifier},
        {"tolower", &toLowerModifier},
        {"lower", &toLowerModifier},
        {"capitalize", &capitalizeModifier},
        {"cat", &catModifier},
        {"count_words", &countWordsModifier},
        {"count_characters", &countCharactersModifier},
        {"count_paragraphs", &countParagraphsModifier},
        {"default", &defaultModifier},
        {"escape", &escapeModifier},
        {"indent", &indentModifier},
        {"replace", &replaceModifier},
        {"nl2br", &nl2brModifier},
        {"spacify", &spacifyModifier},
        {"truncate", &truncateModifier},
        {"count", &countModifier},
        {"strlen", &strlenModifier},
        {"empty", &emptyModifier},
        {"ucfirst", &ucFirstModifier},
        {"trim", &trimModifier},
        {"regex_replace", &regexReplaceModifier},
        {"substr", &subStrModifier},
        {"strstr", &strStrModifier},
        {"strpos", &strPosModifier},
        {"number_format", &numberFormatModifier},
        {"date_format", &dateFormatModifier},
        {"jsonencode", &jsonencodeModifier},
        {"jsondecode", &jsondecodeModifier},
        {"urlencode", &urlencodeModifier},
        {"urldecode", &urldecodeModifier},
        {"range", &rangeModifier},
    };
    // Without OpenSSL these names stay unregistered, so looking one up gives null unless the
    // caller has registered a modifier under it.
    if (OpenSSL::instance().loaded()) {
        _modifiers.insert({
            {"md5", &md5Modifier},
            {"sha1", &sha1Modifier},
            {"sha256", &sha256Modifier},
            {"sha512", &sha512Modifier},
            {"base64_encode", &base64EncodeModifier},
            {"base64_decode", &base64DecodeModifier},
        });
    }
    bindState();
}

// The State is not copied: _state is default-constructed, and until bindState runs the copied
// table points at the State inside `that`.
Data::Data(Data const& that) : _variables(that._variables), _managed(that._managed), _modifiers(that._modifiers)
{
    bindState();
}

Data::Data(Data&& that) noexcept
    : _variables(std::move(that._variables)), _managed(std::move(that._managed)), _modifiers(std::move(that._modifiers))
{
    // A moved-from container has no specified content, so clearing makes the source definitely
    // empty. It then has no modifiers and no "smarty" binding until it is assigned to again.
    that._variables.clear();
    that._managed.clear();
    that._modifiers.clear();
    bindState();
}

Data& Data::operator=(Data const& that)
{
    if (this == &that) return *this;
    _variables = that._variables;
    _managed = that._managed;
    _modifiers = that._modifiers;
    bindState();
    return *this;
}

Data& Data::operator=(Data&& that) noexcept
{
    // Without this check a self-move would reach the clear() calls below and lose every binding.
    if (this == &that) return *this;
    _variables = std::move(that._variables);
    _managed = std::move(that._managed);
    _modifiers = std::move(that._modifiers);
    that._variables.clear();
    that._managed.clear();
    that._modifiers.clear();
    bindState();
    return *this;
}

Data::~Data()
{
    // Owned values are released one at a time from the front, in the order they were taken over.
    // The variable table still holds their addresses meanwhile, but clearing it follows none of
    // them.
    _modifiers.clear();
    while (!_managed.empty()) _managed.pop_front();
    _variables.clear();
}

Value const* Data::value(char const* name, size_t size) const
{
    // Building a string_view from a null pointer with a nonzero size is undefined, so a null name
    // is answered here.
    if (name == nullptr) return nullptr;
    auto found = _variables.find(std::string_view(name, size));
    return found == _variables.end() ? nullptr : found->second;
}

Modifier* Data::modifier(char const* name, size_t size) const
{
    if (name == nullptr) return nullptr;
    auto found = _modifiers.find(std::string_view(name, size));
    return found == _modifiers.end() ? nullptr : found->second;
}

bool Data::contains(Value const* value) const
{
    // Compares addresses, not contents, and walks the whole table, so the cost grows with the
    // number of variables.
    for (auto const& [name, bound] : _variables) {
        if (bound == value) return true;
    }
    return false;
}

Data& Data::assignValue(std::string const& name, Value* value)
{
    // Rebinding replaces only the table entry; a value owned under this name before stays in
    // _managed.
    _variables.insert_or_assign(name, value);
    return *this;
}

Data& Data::assignManaged(std::string const& name, Value* value)
{
    if (value == nullptr) return *this;
    // Ownership starts here, before anything else can throw, so the value is freed if binding it
    // fails. The pointer must not already have another owner, or it would be deleted twice.
    std::shared_ptr<Value> owned(value);
    return assignManaged(name, owned);
}

Data& Data::assignManaged(std::string const& name, std::shared_ptr<Value>& value)
{
    if (!value) return *this;
    // The owner is stored before the name is bound, so a failed insertion into the table cannot
    // leave a name pointing at a freed value.
    _managed.push_back(value);
    _variables.insert_or_assign(name, value.get());
    return *this;
}

Data& Data::assign(std::string const& name, VariantValue const& value)
{
    // The holder is a named shared_ptr<Value> because assignManaged takes a non-const reference,
    // which a temporary or a shared_ptr<VariantValue> would not bind to.
    std::shared_ptr<Value> holder = std::make_shared<VariantValue>(value);
    return assignManaged(name, holder);
}

Data& Data::assign(std::string const& name, VariantValue&& value)
{
    std::shared_ptr<Value> holder = std::make_shared<VariantValue>(std::move(value));
    return assignManaged(name, holder);
}

Data& Data::callback(std::string const& name, std::function<VariantValue()> const& function, bool cache)
{
    std::shared_ptr<Value> holder = std::make_shared<Internal::CallbackValue>(function, cache);
    return assignManaged(name, holder);
}

Data& Data::modifier(std::string const& name, Modifier* modifier)
{
    _modifiers.insert_or_assign(name, modifier);
    return *this;
}

} // namespace Karvolin
