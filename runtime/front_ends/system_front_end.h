// The front end this system's runtime shows itself through, made when the
// server starts an instance.
#pragma once

#include <memory>

#include "interpreter/front_end.h"

namespace pocket::runtime {

// A console on POSIX, windows on Windows.
std::unique_ptr<FrontEnd> make_front_end();

}  // namespace pocket::runtime
