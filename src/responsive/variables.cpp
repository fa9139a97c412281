#include "responsive/variables.h"

#include "json/value.h"
#include "karvolin/mapvalue.h"
#include "karvolin/variantvalue.h"
#include "karvolin/vectorvalue.h"

#include <memory>
#include <string>

namespace Quillmere::Responsive {

namespace {

Karvolin::VariantValue convert(JSON::Value const& value);

// A map with one entry per member; of two members with one name the
// first one stays.
std::shared_ptr<Karvolin::Value> processObject(JSON::Value const& object)
{
    auto map = std::make_shared<Karvolin::MapValue>();
    object.members([&map](char const* name, JSON::Value const& member) { map->insert(name, convert(member)); });
    return map;
}

// A list with one element per array element, in order.
std::shared_ptr<Karvolin::Value> processArray(JSON::Value const& array)
{
    auto vector = std::make_shared<Karvolin::VectorValue>();
    size_t const size = array.size();
    for (size_t index = 0; index < size; ++index) vector->append(convert(array.element(index)));
    return vector;
}

// The template value of a JSON value, by the value's own type alone.
Karvolin::VariantValue convert(JSON::Value const& value)
{
    switch (value.type()) {
    case JSON::Data::typeBoolean: return Karvolin::VariantValue(static_cast<bool>(value));
    case JSON::Data::typeDouble: return Karvolin::VariantValue(static_cast<double>(value));
    case JSON::Data::typeInteger: return Karvolin::VariantValue(static_cast<long>(value.numeric()));
    case JSON::Data::typeString: return Karvolin::VariantValue(value.c_str(), value.size());
    case JSON::Data::typeObject: return Karvolin::VariantValue(processObject(value));
    case JSON::Data::typeArray: return Karvolin::VariantValue(processArray(value));
    case JSON::Data::typeNull: break;
    }
    return Karvolin::VariantValue(nullptr);
}

} // namespace

Variables::Variables(JSON::Value const& value)
{
    value.members([this](char const* name, JSON::Value const& member) { assign(std::string(name), convert(member)); });
}

Variables::~Variables() = default;

} // namespace Quillmere::Responsive
