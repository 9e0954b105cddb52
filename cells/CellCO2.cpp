/*
 * Fills the start values with -1, since value-initialised slots hold 0, and resets a cell's
 * conductivity run for a start.
 */
#include "CellCO2.h"

namespace oxv {

TCellCO2::TCellCO2() {
    for (auto& v : startValues)
        v = -1.0;
}

void TCellCO2::resetForStart() {
    LF_0 = -1.0;
    lastLF = -1.0;
    lastLFTime = -1.0;
    T = 0.0;
    for (auto& v : startValues)
        v = -1.0;
    startValueCount = 0;
    for (auto& g : gradients)
        g = 0.0;
}

} // namespace oxv
