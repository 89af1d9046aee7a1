// The two fonts compiled into the library (generated at build time from the installed files).
#pragma once
#include <span>

namespace zpl::fontdata {
// Roboto Condensed Regular: font 0, P to V, the fallback and the symbol lettering.
std::span<const unsigned char> RobotoCondensedRegular();
// Liberation Mono Regular: the outline source of the fixed-cell fonts A to H.
std::span<const unsigned char> LiberationMonoRegular();
}  // namespace zpl::fontdata
