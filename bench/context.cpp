/*
 * Carries the state that the figures share and the helpers they report through. A figure asks for
 * a service, setup describes how to run and call it, and startInstance launches it on the private
 * bus and keeps it in instances. Errors go through check to fatal, which ends the process, so code
 * after a check can rely on success.
 */
#include "context.h"

#include "children.h"

#include <filesystem>
#include <fstream>
#include <iostream>

namespace bench {

void progress(const std::string &text)
{
    std::cerr << "goodix-bench: " << text << std::endl;
}

[[noreturn]] void fatal(const std::string &text)
{
    // std::exit does not destroy local objects, so the children have to be ended here and not by a
    // destructor further up.
    terminateChildren();
    std::cerr << "goodix-bench: " << text << std::endl;
    std::exit(1);
}

void writeFile(const std::string &path, const std::string &content)
{
    std::ofstream file(path);
    file << content;
    if (!file)
        fatal("cannot write " + path);
}

void truncateFile(const std::string &path)
{
    // Opening with trunc empties the file, or creates it if it is missing; unlike in writeFile, a
    // failure is ignored.
    std::ofstream(path, std::ios::trunc);
}

Context::Context(Config config)
    : config(std::move(config))
{ }

Context::~Context()
{
    // The instances go while their bus still runs, and the folder goes last, once neither needs
    // it.
    instances.clear();
    bus.stop();
    if (!config.keep && !work.empty())
        std::filesystem::remove_all(work);
}

ServiceSetup Context::setup(Service service, bool largeRoot, bool debugOff) const
{
    ServiceSetup setup;
    // headers is indexed by the enum value, so its order must follow Service.
    setup.label = headers[service];
    setup.objectPath = "/finger";
    // Names as long as the service's: message sizes are alike too.
    setup.interface = "org.tarnel.Authenticate.Fingerprint.Simple";
    setup.listMethod = "ListFingers";
    setup.environment = {"QT_FORCE_STDERR_LOGGING=1"};
    setup.unset = {"QT_LOGGING_RULES", "QT_MESSAGE_PATTERN"};
    switch (service) {
    case Fpd:
        // Fpd has an interface of its own; the two minimal services keep the one set above.
        setup.busName = setup.interface = "org.tarnel.Authenticate.Fingerprint.Goodix";
        setup.command = {GOODIX_FPD_PATH};
        setup.sandbox = FPD_SANDBOX_PATH;
        setup.sandboxRoot = work + (largeRoot ? "/root-large" : "/root-small");
        setup.simulator = true;
        if (debugOff)
            setup.environment.push_back("QT_LOGGING_RULES=default.debug=false");
        break;
    case QtMinimal:
        setup.busName = "org.tarnel.Authenticate.Fingerprint.QtMini";
        setup.command = {QT_SERVICE_PATH, setup.busName};
        break;
    case SdBusMinimal:
        setup.busName = "org.tarnel.Authenticate.Fingerprint.SdMini";
        setup.command = {SDBUS_SERVICE_PATH, setup.busName};
        break;
    case Fprintd:
        setup.busName = "net.reactivated.Fprint";
        setup.objectPath = "/net/reactivated/Fprint/Manager";
        setup.interface = "net.reactivated.Fprint.Manager";
        setup.listMethod = "GetDevices";
        // GetDevices takes no argument and returns an array of object paths, D-Bus type 'o'.
        setup.listTakesId = false;
        setup.listElement = 'o';
        setup.command = {config.fprintd, "-t"};
        break;
    case serviceCount:
        break;
    }
    return setup;
}

void Context::check(bool ok, const std::string &error)
{
    if (!ok) {
        // Set before fatal so that no cleanup on the way out removes the files the message points
        // to.
        config.keep = true;
        fatal(error + "\n(files kept in " + work + ")");
    }
}

ServiceProcess &Context::startInstance(
    Service service, const std::string &name, bool largeRoot, bool debugOff)
{
    auto instance = std::make_unique<ServiceProcess>(
        setup(service, largeRoot, debugOff), bus.address(), work + '/' + name);
    std::string error;
    check(instance->start(watch, &error), error);
    // Stored only after a successful start. The returned reference lasts until this entry is
    // replaced or instances is cleared.
    instances[service] = std::move(instance);
    return *instances[service];
}

void Context::stopInstances()
{
    for (auto &entry : instances)
        entry.second->stop(watch);
    instances.clear();
}

} // namespace bench
