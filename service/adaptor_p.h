#pragma once

#include "goodixinstance.h"

class Adaptor;
class GoodixAdaptor;

class AdaptorPrivate
{
    Q_DECLARE_PUBLIC(Adaptor)

public:
    explicit AdaptorPrivate(Adaptor *q);
    ~AdaptorPrivate();

    void Claim(const QString &id, bool claimed);
    // Saves the template of the enrollment that has just completed; false if
    // it could not be handed to the library or the library did not store it.
    bool store();

    // Asks the library for the next enrollment capture and logs its answer.
    static void requestEnrollCapture();
    // Cancels the library's scans, both kinds, as FpScanCancel does: a
    // report that still comes asks for nothing more.
    static void cancelScans();

    Adaptor *const q_ptr;
    GoodixAdaptor *const adaptor;

private:
    void startSession();
    // The machine goes to sleep: the running scan is cancelled and the
    // session stopped; on waking both are started again as they were.
    void sleep();
    void wake();

    void handleRequest(GoodixType type, const FpRequestPtr &request);
    void handleEnroll(const goodix::_FpRequest &request, const QString &id);
    void handleVerify(const goodix::_FpRequest &request, const QString &id);
};
