/*
 * Draws a boundary text character by character from a fixed alphabet, using the calling thread's
 * generator.
 */
#include "mime/randomboundary.h"

#include "mime/randomsource.h"

#include <ostream>
#include <random>

namespace Quillmere::Mime {

namespace {

std::string const& alphabet()
{
    static std::string const letters = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    return letters;
}

} // namespace

RandomBoundary::RandomBoundary()
{
    std::string const& letters = alphabet();
    std::mt19937& generator = RandomSource::generator();
    // Both bounds are included: 10 digits and 52 letters make indexes 0 to 61, so a change to the
    // alphabet must change this range too.
    std::uniform_int_distribution<int> position(0, 61);
    _text.reserve(48);
    for (int i = 0; i < 48; ++i) _text += letters[static_cast<size_t>(position(generator))];
}

std::ostream& operator<<(std::ostream& out, RandomBoundary const& boundary)
{
    return out << boundary.text();
}

} // namespace Quillmere::Mime
