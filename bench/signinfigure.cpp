/*
 * Times sign-ins from the touch, both through pam_goodix and at a plain client, against one
 * sandboxed service instance. The folders, the sign-in record and the finger's template are
 * written before that instance starts. Each round then runs all the paths in turn, with
 * pam_fprintd's two columns among them if the peer is available, and the percentiles are taken
 * after the last round. A build without PAM_GOODIX_PATH only leaves a note.
 */
#include "signinfigure.h"
#include "context.h"

#include "peerfigures.h"
#include "stats.h"
#include "workload.h"
#include <ctime>
#include <filesystem>
#ifdef PAM_GOODIX_PATH
#include "signin.h"
#include "signinrecord.h"
#endif

namespace bench {

void measureSignIn(Context &c)
{
#ifdef PAM_GOODIX_PATH
    // The user's one finger, named as the desktops name a finger, so that
    // the bridge lists it.
    const SignIn signIn {peerUser, "bench-finger", c.work + "/signin/sim"};
    const std::string root = c.work + "/root-signin";
    const std::string run = c.work + "/signin-run";
    const std::string kept = c.work + "/signin-kept";
    std::filesystem::create_directories(root + '/' + peerUser);
    std::filesystem::create_directories(run);
    std::filesystem::create_directories(kept);
    // The user signed in with the password since the start, a moment ago:
    // the finger is offered.
    std::string recordError;
    c.check(SignInRecord(run + "/sign-in", kept + "/sign-in")
                .addPasswordSignIn(0, int64_t(std::time(nullptr)), &recordError),
        recordError);
    // The finger= value has to equal signIn.finger, the finger that the touches present, or no
    // touch would match.
    writeFile(root + '/' + peerUser + '/' + peerFinger,
        "goodix-sim-template 1\nfinger=bench-finger\nid=" + std::string(peerUser) + '\n');
    progress("sign-in: " + std::to_string(c.config.signInRounds) + " rounds of "
        + std::to_string(c.config.signIns) + " through pam_goodix and at a plain client"
        + (c.peerAvailable ? ", through pam_fprintd to the bridge and to fprintd" : ""));
    // This is a copy, so the folders and the logging rule set here apply to this instance alone.
    ServiceSetup fpd = c.setup(Fpd);
    fpd.sandboxRoot = root;
    fpd.sandboxRun = run;
    fpd.sandboxKept = kept;
    fpd.environment.push_back("QT_LOGGING_RULES=default.debug=false");
    // The folder must be the parent of signIn.simulatorDir: the instance uses "/sim" below it, and
    // the touches have to arrive there.
    ServiceProcess instance(fpd, c.bus.address(), c.work + "/signin");
    std::string error;
    c.check(instance.start(c.watch, &error), error);
    // The module runs behind the same sandbox command as the service, so both see the same
    // templates and sign-in record.
    const PamSignIn pamGoodix {peerUser, PAM_GOODIX_PATH, sandboxCommand(fpd),
        {"--simulator", signIn.simulatorDir, signIn.finger}};
    std::vector<double> signal;
    std::vector<double> pam;
    std::array<std::vector<double>, peerColumnCount> peer;
    for (int round = 0; round < c.config.signInRounds; ++round) {
        c.check(
            signalLatencies(c.watch.bus(), fpd, signIn, c.config.signIns, &signal, &error), error);
        c.check(pamLatencies(c.bus.address(), pamGoodix, c.work + "/signin/pam", c.config.signIns,
                    &pam, &error),
            error);
        if (c.peerAvailable) {
            // Both columns run within each round, so a slow change in the machine's load affects
            // them alike.
            for (const PeerColumn column : {Bridge, FprintdPeer})
                signInThroughPeer(c, column, root, run, kept, signIn.simulatorDir, instance,
                    round == 0, &peer[column]);
        }
        truncateFile(instance.logPath());
    }
    instance.stop(c.watch);
    c.results.add("signin-signal-median", Fpd, percentile(signal, 50));
    c.results.add("signin-signal-p99", Fpd, percentile(signal, 99));
    c.results.add("signin-pam-median", Fpd, percentile(pam, 50));
    c.results.add("signin-pam-p99", Fpd, percentile(pam, 99));
    // Without a peer the sample vectors are empty, and the condition ends the loop before the
    // first column, so no figure is added.
    for (int column = 0; c.peerAvailable && column < peerColumnCount; ++column) {
        c.peer.add("signin-median", column, percentile(peer[column], 50));
        c.peer.add("signin-p99", column, percentile(peer[column], 99));
    }
#else
    c.signInNote = "sign-in latency not measured: the PAM module pam_goodix is not built";
#endif
}

} // namespace bench
