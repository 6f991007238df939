/*
 * Times the first call to a service that the bus has to start, and beside it the sandbox wrapper
 * alone, so that its share of a start can be seen. Each round takes one sample of everything,
 * which spreads passing load over all columns.
 */
#include "coldstartfigure.h"
#include "context.h"

#include "activation.h"

namespace bench {

void measureColdStart(Context &c)
{
    progress("cold start: " + std::to_string(c.config.starts)
        + " starts of each service by bus activation");
    std::vector<ServiceSetup> setups;
    for (int s = 0; s < serviceCount; ++s) {
        if (c.available[s])
            setups.push_back(c.setup(Service(s)));
    }
    const std::string root = c.work + "/root-small";
    ActivationBus bus;
    std::string error;
    c.check(bus.start(c.work + "/activation", setups, FPD_SANDBOX_PATH, root, &error), error);
    for (int i = 0; i < c.config.starts; ++i) {
        for (int s = 0; s < serviceCount; ++s) {
            if (!c.available[s])
                continue;
            double ms = 0;
            c.check(bus.coldStart(c.setup(Service(s)), &ms, &error), error);
            c.results.add("cold", Service(s), ms);
        }
        // Filed under Fpd to have a column, though no service runs in this measurement.
        double ms = 0;
        c.check(sandboxAloneMs({FPD_SANDBOX_PATH, root}, &ms, &error), error);
        c.results.add("cold-sandbox", Fpd, ms);
    }
}

} // namespace bench
