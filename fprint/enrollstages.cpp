#include "enrollstages.h"

#include <algorithm>

bool EnrollStages::progress(int percent)
{
    // The last stage is completion's alone.
    const int reached = std::min(std::clamp(percent, 0, 100) * count / 100, count - 1);
    if (reached <= m_passed)
        return false;
    ++m_passed;
    return true;
}
