// Reports: the sensor library's reports turned into signals, in bursts and one at a time.
#pragma once

namespace bench {

class Context;

void measureReports(Context &c);

} // namespace bench
