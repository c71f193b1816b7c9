#include <cstdlib>
#include <cstring>

#include "frame/trace.h"

int main() {
    // The operator's switch for the developer's trace.
    const char* trace = std::getenv("POCKET_TRACE");
    if (trace != nullptr && std::strcmp(trace, "0") != 0) pocket::INI_Trace("BUG", 8);
    return 0;
}
