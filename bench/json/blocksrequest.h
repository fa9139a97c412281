#pragma once

#include <string>

// A request for a document of 10,000 blocks of the common kinds (text,
// image, button, columns), with its data: the ordinary large request the
// benchmarks of the body's parse and of its census share.
std::string const& blocksRequest();
