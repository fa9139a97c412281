/*
 * Draws from a per-thread generator, reduced by remainder so the int stays non-negative.
 */
#include "toolbox/random.h"

#include <random>

namespace Quillmere::Toolbox {

int Random::rand()
{
    thread_local std::random_device device;
    thread_local std::mt19937 generator(device());
    return static_cast<int>(generator() % 2147483647u);
}

} // namespace Quillmere::Toolbox
