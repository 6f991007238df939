// Idle wake-ups and memory: the services idle, then after many calls and reports.
#pragma once

namespace bench {

class Context;

void measureIdleAndMemory(Context &c);

} // namespace bench
