/*
 * Prints a cell as "(3,-1)", directly or through a stream.
 */
#include "sim/Runtime/Core.h"

namespace Tinderbrisk::Sim {

std::string Cell::ToString() const { return "(" + std::to_string(X) + "," + std::to_string(Y) + ")"; }

std::ostream& operator<<(std::ostream& os, const Cell& c) { return os << c.ToString(); }

} // namespace Tinderbrisk::Sim
