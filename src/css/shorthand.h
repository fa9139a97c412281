#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// The shorthand properties whose parts an inlined style must keep apart:
// for each, the longhand properties it sets (every one it resets to its
// initial value included, as "font" resets "line-height"), so that a
// shorthand that wins the cascade can displace the longhands it beat.
//
// Covered: "padding", "margin", "border" with its sides ("border-top", ...),
// kinds ("border-color", "border-style", "border-width") and "border-image",
// "background" with "background-position", "font" with "font-variant",
// "list-style" and "outline". Every other name is no shorthand here.
//
// The longhands these set are numbered 0 to longhands - 1 in byte order of
// their names, so that a cascade can keep them in a plain array.
//
// The tables are static and read-only: safe from any thread. The objects
// handed out live as long as the process.

namespace Quillmere::CSS::Internal {

class Shorthand {
public:
    // The number of longhands that some shorthand sets.
    static constexpr size_t longhands = 54;

    // The shorthand called `name` (lower case), null for any other name.
    static Shorthand const* find(std::string_view name);

    // The number of the longhand called `name` (lower case), -1 when no
    // shorthand sets it.
    static int longhand(std::string_view name);

    // The name of longhand `number`. REQUIRES: number < longhands.
    static std::string_view name(size_t number);

    // The shorthand's name.
    constexpr std::string_view name() const { return _name; }

    // The numbers of the longhands it sets. For a box shorthand (see box())
    // the four sides in the order top, right, bottom, left.
    constexpr std::span<uint8_t const> parts() const { return _parts; }

    // True when the value gives the four sides as one to four values in the
    // order of the box ("padding", "margin", "border-color", "border-style",
    // "border-width"): one value is every side; two are top and bottom, then
    // right and left; three are top, right and left, then bottom.
    constexpr bool box() const { return _box; }

    // True for a box shorthand whose name sorts after that of one of its
    // longhands ("border-color" after "border-bottom-color"), so that in
    // byte order it may land after a declaration it should precede:
    // "border-color", "border-style" and "border-width".
    constexpr bool interleaved() const { return _interleaved; }

    // Splits `value` into the values of the four sides (top, right, bottom,
    // left), each a view into `value`, in `out`. False, with `out` undefined,
    // when the value does not give one to four values, or holds var() and so
    // cannot be split before it is computed.
    static bool sides(std::string_view value, std::string_view (&out)[4]);

    constexpr Shorthand(std::string_view name, std::span<uint8_t const> parts, bool box, bool interleaved)
        : _name(name), _parts(parts), _box(box), _interleaved(interleaved)
    {
    }

private:
    std::string_view _name;
    std::span<uint8_t const> _parts;
    bool _box;
    bool _interleaved;
};

} // namespace Quillmere::CSS::Internal
