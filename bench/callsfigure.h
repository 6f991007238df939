// Calls: rate and service CPU per call, one and four clients.
#pragma once

namespace bench {

class Context;

void measureCalls(Context &c);

} // namespace bench
