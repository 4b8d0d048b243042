#pragma once
// The five picture sizes a browser may ask for.
#include <string>
#include <utility>

namespace videocodec {

// Index 0 to 4: "QCIF", "CIF", "4CIF", "FULLHD", "ORIGINAL".
typedef int EResolutionT;

// Case-insensitive; any other name, the empty one included, means "CIF".
EResolutionT ParseResolution(std::string name);

// Width and height of a size index; "ORIGINAL" and unknown indexes give 0 x 0.
std::pair<int, int> GetResolutionSize(EResolutionT resolution);

}  // namespace videocodec
