/*
 * Turns reports into stages newly passed, so the caller can announce each one.
 */
#include "enrollstages.h"

#include <algorithm>

int EnrollStages::progress(int percent)
{
    // The last stage (count - 1 passed) is completion's alone.
    constexpr int lastBeforeCompletion = count - 2;
    // At 50 percent this is 50 * 9 / 100 = 4: from 0 passed, four stages pass; from 6, the target
    // is 7 and one passes.
    const int byPercent = std::clamp(percent, 0, 100) * (count - 1) / 100;
    const int target = std::min(std::max(m_passed + 1, byPercent), lastBeforeCompletion);
    const int passing = std::max(0, target - m_passed);
    m_passed += passing;
    return passing;
}

int EnrollStages::complete()
{
    const int passing = count - 1 - m_passed;
    m_passed = count - 1;
    return passing;
}
