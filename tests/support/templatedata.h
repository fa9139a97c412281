#pragma once

#include "karvolin/data.h"
#include "karvolin/variantvalue.h"

#include <limits>
#include <string>

// The data the template tests render against: the kinds of value the
// service makes from JSON, with their awkward corners (markup characters,
// NUL bytes, the smallest integer, NaN, empty lists).

namespace Glimmerant::Testing {

inline Karvolin::Data sample()
{
    using Karvolin::VariantValue;
    Karvolin::Data data;
    data.assign("name", VariantValue("Ada <&>"));
    data.assign("quoted", VariantValue("say \"hi\"\n"));
    data.assign("count", VariantValue(7L));
    data.assign("price", VariantValue(2.5));
    data.assign("zero", VariantValue(0L));
    data.assign("empty", VariantValue(""));
    data.assign("flag", VariantValue(true));
    data.assign("min", VariantValue(std::numeric_limits<long>::min()));
    data.assign("nan", VariantValue(std::numeric_limits<double>::quiet_NaN()));
    data.assign("text", VariantValue("the quick brown fox"));
    data.assign("date", VariantValue("2024-01-31T10:15:30+02:00"));
    data.assign("list", VariantValue(VariantValue::Vector{"a", "b", "c"}));
    data.assign("none", VariantValue(VariantValue::Vector{}));
    data.assign("map", VariantValue(VariantValue::Map{{"y", 2}, {"x", 1}, {"a", "first"}}));
    VariantValue::Vector items{VariantValue(VariantValue::Map{{"title", "One"}}),
                               VariantValue(VariantValue::Map{{"title", "Two"}})};
    data.assign("nested", VariantValue(VariantValue::Map{{"items", VariantValue(std::move(items))}}));
    data.assign("blob", VariantValue(std::string("x\0y", 3)));
    data.assign("blob2", VariantValue(std::string("x\0z", 3)));
    return data;
}

} // namespace Glimmerant::Testing
