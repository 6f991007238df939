/*
 * Starts every available service once per round, records each start-up time in milliseconds under
 * "startup", and stops the round's instances before the next round, so instances don't pile up
 * across rounds.
 */
#include "startupfigure.h"
#include "context.h"

namespace bench {

void measureStartUp(Context &c)
{
    progress("start-up: " + std::to_string(c.config.starts) + " starts of each service");
    for (int i = 0; i < c.config.starts; ++i) {
        for (int s = 0; s < serviceCount; ++s) {
            if (!c.available[s])
                continue;
            ServiceProcess &instance = c.startInstance(
                Service(s), "start-" + std::to_string(s) + '-' + std::to_string(i));
            c.results.add("startup", Service(s), instance.startupMs());
        }
        c.stopInstances();
    }
}

} // namespace bench
