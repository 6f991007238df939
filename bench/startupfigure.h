// Start-up: each service from exec to answering its first call.
#pragma once

namespace bench {

class Context;

void measureStartUp(Context &c);

} // namespace bench
