/*
 * Hands out the process's single TRunState, built on first use.
 */
#include "RunState.h"

namespace oxv {

TRunState& runState() {
    static TRunState state;
    return state;
}

} // namespace oxv
