/*
 * Maps shorthand property names to the longhands they set, and splits a value of one to four parts
 * into the four sides of a box. A longhand is represented by its index in `names`, which
 * longhand() finds and name() turns back into text. Both tables are constant and sorted, so
 * lookups are binary searches behind a first-letter filter. The static_asserts tie tables, order
 * and filter together, so an edit that breaks one of these stops the build.
 */
#include "css/shorthand.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>

namespace Quillmere::CSS::Internal {

namespace {

// Every longhand that a shorthand below sets, in byte order: its place here
// is its number.
constexpr std::string_view names[] = {
    "background-attachment", "background-clip", "background-color", "background-image", "background-origin",
    "background-position-x", "background-position-y", "background-repeat", "background-size",
    "border-bottom-color", "border-bottom-style", "border-bottom-width", "border-image-outset",
    "border-image-repeat", "border-image-slice", "border-image-source", "border-image-width",
    "border-left-color", "border-left-style", "border-left-width", "border-right-color", "border-right-style",
    "border-right-width", "border-top-color", "border-top-style", "border-top-width", "font-family",
    "font-kerning", "font-size", "font-size-adjust", "font-stretch", "font-style", "font-variant-alternates",
    "font-variant-caps", "font-variant-east-asian", "font-variant-ligatures", "font-variant-numeric",
    "font-variant-position", "font-weight", "line-height", "list-style-image", "list-style-position",
    "list-style-type", "margin-bottom", "margin-left", "margin-right", "margin-top", "outline-color",
    "outline-style", "outline-width", "padding-bottom", "padding-left", "padding-right", "padding-top",
};
// A longhand added to or removed from the list needs the same change in Shorthand::longhands.
static_assert(std::size(names) == Shorthand::longhands);
// The binary searches rely on this order. Inserting a name shifts the number of every later one;
// the arrays below follow by themselves, because they are computed from the names.
static_assert(std::is_sorted(std::begin(names), std::end(names)));

// The number of `name`; a name missing from the list stops the build.
constexpr uint8_t number(std::string_view name)
{
    auto found = std::lower_bound(std::begin(names), std::end(names), name);
    if (found == std::end(names) || *found != name) throw "not a longhand";
    // The cast loses nothing: the list has 54 names, so the highest number is 53.
    return static_cast<uint8_t>(found - std::begin(names));
}

// `count` is deduced from the braced list, so each array is exactly as long as its list of names.
template <size_t count>
constexpr std::array<uint8_t, count> numbers(std::string_view const (&list)[count])
{
    std::array<uint8_t, count> result{};
    for (size_t i = 0; i < count; ++i) result[i] = number(list[i]);
    return result;
}

// Top, right, bottom, left is also the order in which sides() fills `out`, so part i belongs to
// side i. The numbers here are 53, 52, 50 and 51, since `names` is in byte order.
constexpr auto padding = numbers({"padding-top", "padding-right", "padding-bottom", "padding-left"});
constexpr auto margin = numbers({"margin-top", "margin-right", "margin-bottom", "margin-left"});
constexpr auto borderTop = numbers({"border-top-width", "border-top-style", "border-top-color"});
constexpr auto borderRight = numbers({"border-right-width", "border-right-style", "border-right-color"});
constexpr auto borderBottom = numbers({"border-bottom-width", "border-bottom-style", "border-bottom-color"});
constexpr auto borderLeft = numbers({"border-left-width", "border-left-style", "border-left-color"});
// The three border boxes keep the same top, right, bottom, left order, whereas the arrays for a
// single side go by width, style and colour.
constexpr auto borderColor =
    numbers({"border-top-color", "border-right-color", "border-bottom-color", "border-left-color"});
constexpr auto borderStyle =
    numbers({"border-top-style", "border-right-style", "border-bottom-style", "border-left-style"});
constexpr auto borderWidth =
    numbers({"border-top-width", "border-right-width", "border-bottom-width", "border-left-width"});
constexpr auto borderImage = numbers({"border-image-source", "border-image-slice", "border-image-width",
                                      "border-image-outset", "border-image-repeat"});
// "border" sets every side and resets the border image.
constexpr auto border = numbers({"border-top-width", "border-top-style", "border-top-color",
                                 "border-right-width", "border-right-style", "border-right-color",
                                 "border-bottom-width", "border-bottom-style", "border-bottom-color",
                                 "border-left-width", "border-left-style", "border-left-color",
                                 "border-image-source", "border-image-slice", "border-image-width",
                                 "border-image-outset", "border-image-repeat"});
constexpr auto background = numbers({"background-color", "background-image", "background-repeat",
                                     "background-attachment", "background-position-x", "background-position-y",
                                     "background-size", "background-origin", "background-clip"});
constexpr auto backgroundPosition = numbers({"background-position-x", "background-position-y"});
constexpr auto fontVariant = numbers({"font-variant-caps", "font-variant-ligatures", "font-variant-numeric",
                                      "font-variant-east-asian", "font-variant-alternates", "font-variant-position"});
// "font" also resets what it cannot set, "font-size-adjust" and
// "font-kerning", and sets "line-height", whose name does not show it.
constexpr auto font = numbers({"font-style", "font-variant-caps", "font-variant-ligatures", "font-variant-numeric",
                               "font-variant-east-asian", "font-variant-alternates", "font-variant-position",
                               "font-weight", "font-stretch", "font-size", "line-height", "font-family",
                               "font-size-adjust", "font-kerning"});
constexpr auto listStyle = numbers({"list-style-type", "list-style-position", "list-style-image"});
constexpr auto outline = numbers({"outline-color", "outline-style", "outline-width"});

// True when `name` sorts after the name of one of `parts`.
constexpr bool after(std::string_view name, std::span<uint8_t const> parts)
{
    for (uint8_t part : parts) {
        // "border-bottom-color" sorts before "border-color", so that box gives true. "margin" is a
        // prefix of its longhands and a prefix sorts first, so it gives false.
        if (names[part] < name) return true;
    }
    return false;
}

constexpr Shorthand plain(std::string_view name, std::span<uint8_t const> parts)
{
    // The last flag can be a fixed false, because in every plain entry the longhands sort after
    // the shorthand, even "line-height" after "font".
    return Shorthand(name, parts, false, false);
}

constexpr Shorthand box(std::string_view name, std::span<uint8_t const> parts)
{
    return Shorthand(name, parts, true, after(name, parts));
}

// In byte order of the names, for the binary search.
constexpr std::array<Shorthand, 17> table = {{
    plain("background", background),
    plain("background-position", backgroundPosition),
    plain("border", border),
    plain("border-bottom", borderBottom),
    box("border-color", borderColor),
    plain("border-image", borderImage),
    plain("border-left", borderLeft),
    plain("border-right", borderRight),
    box("border-style", borderStyle),
    plain("border-top", borderTop),
    box("border-width", borderWidth),
    plain("font", font),
    plain("font-variant", fontVariant),
    plain("list-style", listStyle),
    box("margin", margin),
    plain("outline", outline),
    box("padding", padding),
}};

bool blank(char c)
{
    // These are the white space characters of CSS. Unlike std::isspace, the test leaves out the
    // vertical tab and does not depend on the locale.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// True when `value` calls var(), in any letter case.
bool callsVar(std::string_view value)
{
    // Written as an addition because `value.size() - 4` would wrap around for values shorter than
    // four characters.
    for (size_t i = 0; i + 4 <= value.size(); ++i) {
        // Setting bit 0x20 folds an ASCII capital to its small letter, so "VAR(" is found as well.
        if ((value[i] | 0x20) == 'v' && (value[i + 1] | 0x20) == 'a' && (value[i + 2] | 0x20) == 'r'
            && value[i + 3] == '(') {
            return true;
        }
    }
    return false;
}

// Every name is looked up for every declaration of a sheet and of each
// element's own style, and most are in neither table: refuse those by their
// first letter, and compare first letters before whole names.
constexpr bool mayBeListed(std::string_view name)
{
    // An empty name has to leave here, before name[0] is read.
    if (name.empty()) return false;
    switch (name[0]) {
    case 'b':
    case 'f':
    case 'l':
    case 'm':
    case 'o':
    case 'p':
        return true;
    default:
        return false;
    }
}

constexpr bool before(std::string_view a, std::string_view b)
{
    // Gives the same order as `<` on the whole names, which the sorted tables require.
    // std::string_view compares characters as unsigned, hence the casts.
    if (!a.empty() && !b.empty() && a[0] != b[0]) {
        return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
    }
    return a < b;
}

} // namespace

static_assert(std::is_sorted(table.begin(), table.end(),
                             [](Shorthand const& a, Shorthand const& b) { return a.name() < b.name(); }));
// Pins down which shorthands are interleaved, that is, have a longhand sorting before them:
// exactly the three border boxes.
static_assert([] {
    for (auto const& each : table) {
        std::string_view const name = each.name();
        bool const kind = name == "border-color" || name == "border-style" || name == "border-width";
        if (each.interleaved() != kind) return false;
    }
    return true;
}());
// A table entry with a new first letter needs its own case in mayBeListed(); without it the
// lookups would refuse that name.
static_assert([] {
    for (auto const& each : table) {
        if (!mayBeListed(each.name())) return false;
    }
    for (auto name : names) {
        if (!mayBeListed(name)) return false;
    }
    return true;
}());

// The tables hold small letters and the comparison is exact, so "Margin" is not found; callers
// pass the name in lower case. The result points into the constant table and stays valid for the
// whole run.
Shorthand const* Shorthand::find(std::string_view name)
{
    if (!mayBeListed(name)) return nullptr;
    auto found = std::lower_bound(table.begin(), table.end(), name,
                                  [](Shorthand const& each, std::string_view key) { return before(each.name(), key); });
    // lower_bound gives the first entry not before `name`, which may be a different one or the
    // end, so both are checked.
    return found != table.end() && found->name() == name ? &*found : nullptr;
}

// "padding-top" gives 53. "color" gives -1 without a search, since no listed name starts with "c".
int Shorthand::longhand(std::string_view name)
{
    if (!mayBeListed(name)) return -1;
    auto found = std::lower_bound(std::begin(names), std::end(names), name, before);
    return found != std::end(names) && *found == name ? static_cast<int>(found - std::begin(names)) : -1;
}

std::string_view Shorthand::name(size_t number)
{
    // The index is not checked: `number` must be below Shorthand::longhands, as results of
    // longhand() other than -1 are.
    return names[number];
}

bool Shorthand::sides(std::string_view value, std::string_view (&out)[4])
{
    // What var() stands for is known only after substitution and may be several values, so the
    // text cannot be divided into sides yet.
    if (callsVar(value)) return false;
    // Values are gathered here first, so `out` stays untouched whenever the result is false.
    std::string_view values[4];
    size_t count = 0;
    size_t i = 0;
    while (i < value.size()) {
        while (i < value.size() && blank(value[i])) ++i;
        // Only trailing blanks were left; without this an empty value would be counted.
        if (i == value.size()) break;
        // One value runs to the next blank outside parentheses and quotes,
        // so that "rgb(0, 0, 0)" stays whole.
        size_t begin = i;
        size_t depth = 0;
        // In "rgb(0, 0, 0) red" the "(" raises the depth to 1, so the blanks inside are passed
        // over; ")" brings it back to 0 and the next blank ends the value. That makes two values.
        while (i < value.size() && (depth > 0 || !blank(value[i]))) {
            char c = value[i];
            if (c == '"' || c == '\'') {
                // Skips to the closing quote, so blanks and parentheses inside a string have no
                // effect. The increment at the end of the outer loop then steps over the quote
                // itself.
                for (++i; i < value.size() && value[i] != c; ++i) {
                    // A backslash takes the next character with it, so an escaped quote does not
                    // end the string.
                    if (value[i] == '\\' && i + 1 < value.size()) ++i;
                }
            } else if (c == '(') {
                ++depth;
            } else if (c == ')' && depth > 0) {
                --depth;
            }
            // An unclosed string leaves `i` at the end already; going further would spoil the
            // bounds checks and the length of the value.
            if (i < value.size()) ++i;
        }
        // A fifth value refuses the whole text, and testing before the store keeps the index
        // within 0 to 3.
        if (count == 4) return false;
        // The pieces are views into `value`, so the caller must keep that text alive while using
        // `out`.
        values[count++] = value.substr(begin, i - begin);
    }
    switch (count) {
    case 1:
        out[0] = out[1] = out[2] = out[3] = values[0];
        return true;
    case 2:
        // "1px 2px" gives 1px to top and bottom, 2px to right and left.
        out[0] = out[2] = values[0];
        out[1] = out[3] = values[1];
        return true;
    case 3:
        // "1px 2px 3px" gives top 1px, right and left 2px, bottom 3px.
        out[0] = values[0];
        out[1] = out[3] = values[1];
        out[2] = values[2];
        return true;
    case 4:
        for (size_t side = 0; side < 4; ++side) out[side] = values[side];
        return true;
    // Reached with a count of 0, when the value is empty or all blanks.
    default:
        return false;
    }
}

} // namespace Quillmere::CSS::Internal
