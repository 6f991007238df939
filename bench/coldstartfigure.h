// Cold start: each service started by bus activation, first call to its reply.
#pragma once

namespace bench {

class Context;

void measureColdStart(Context &c);

} // namespace bench
