// The bridge's cold start beside fprintd's: the first use of the API after boot.
#pragma once

namespace bench {

class Context;

void measurePeerColdStart(Context &c);

} // namespace bench
