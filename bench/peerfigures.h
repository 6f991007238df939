// The bridge beside fprintd: what both need, and one turn of sign-ins through pam_fprintd.
#pragma once

#include "context.h"
#include "service.h"

#include <string>
#include <vector>

namespace bench {

class Context;

// The bridge in the sandbox of goodix-fpd's `root`, `run` and `kept` (the
// sign-in record's folders; "" for none).
ServiceSetup peerSetup(const Context &c, PeerColumn column, const std::string &root,
    const std::string &run, const std::string &kept, const std::string &socket);
// fprintd, Debian's pam_fprintd, the polkit stand-in and fprintd's own
// enrollment of the virtual device's print: sets peerAvailable, or the note.
void preparePeer(Context &c);
#ifdef PAM_GOODIX_PATH
void signInThroughPeer(Context &c, PeerColumn column, const std::string &root,
    const std::string &run, const std::string &kept, const std::string &simulatorDir,
    const ServiceProcess &fpd, bool first, std::vector<double> *latencies);
#endif

} // namespace bench
