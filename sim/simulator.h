// The simulated sensor: the state behind the library functions and the
// control commands that steer it.
#pragma once

#include "callrecord.h"
#include "controlserver.h"
#include "delivery.h"
#include "reportthread.h"
#include "templateset.h"

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace goodixsim {

class Simulator
{
public:
    // Started by the first library call. Never destroyed: its threads run
    // until the process ends and must not find it gone.
    static Simulator &instance();

    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;

    int init(const FpConfig &config);
    // A call with no effect besides its record line and return value.
    int plainCall(const char *function);
    // FpStartSession and FpS3StartSession.
    int startSession(const char *function);
    int getVersion(char *version);
    int asyncRequest(RequestKind kind, FpRequestCallback callback);
    int scanCancel();
    int storeTemplate(const char *path, const char *id);
    int refreshTemplates();

    // Runs one control command line and returns the reply line.
    std::string execute(const std::string &line);

private:
    using Words = std::vector<std::string>;

    struct QueuedReport
    {
        goodix::_FpRequest request;
        bool inlineDelivery;
    };

    struct KindState
    {
        std::deque<QueuedReport> queued;
        bool pending = false;
        FpRequestCallback pendingCallback = nullptr;
        FpRequestCallback lastCallback = nullptr;
    };

    // Whether FpStoreTemplate writes the file: when it returns 0, whatever it
    // returns, or never.
    enum class StoreFile { OnSuccess, Always, Never };

    struct Command
    {
        const char *name;
        const char *usage;
        std::string (Simulator::*run)(const Words &words);
    };

    Simulator() = default;
    void start(const std::string &dir);
    void runScript(const std::string &path);

    // The helpers below expect m_mutex to be held.
    KindState &state(RequestKind kind) { return m_kinds[static_cast<int>(kind)]; }
    int takeReturnValue(const char *function);
    void answer(RequestKind kind, const goodix::_FpRequest &request);
    void noteScriptedAnswer(RequestKind kind, const goodix::_FpRequest &request);
    goodix::_FpRequest enrollCapture(const std::string &finger, bool poor);
    goodix::_FpRequest identifyCapture(const std::string &finger, bool poor) const;
    void completeEnrollment(const std::string &finger);
    void dropRequests();

    static const Command commands[];
    std::string ping(const Words &words);
    std::string setReturnValues(const Words &words);
    std::string setVersion(const Words &words);
    std::string setTouches(const Words &words);
    std::string queueReport(const Words &words);
    std::string deliverLate(const Words &words);
    std::string deliverBurst(const Words &words);
    std::string touch(const Words &words);
    std::string pending(const Words &words);
    std::string setStoreFile(const Words &words);
    std::string reset(const Words &words);
    std::string suspend(const Words &words);
    std::string resume(const Words &words);

    std::mutex m_mutex;
    CallRecord m_record;
    ReportThread m_reports {m_record};
    ControlServer m_control;

    std::map<std::string, std::deque<int>> m_returnValues;
    std::string m_version = "goodix-sim 1.0";
    uint32_t m_touches = 5;
    StoreFile m_storeFile = StoreFile::OnSuccess;
    KindState m_kinds[2];

    // The enrollment in progress: accepted captures of m_enrollingFinger.
    uint32_t m_captures = 0;
    std::string m_enrollingFinger;
    bool m_enrolled = false;
    std::string m_enrolledFinger;

    // A sleep of the machine: the sensor loses power and with it the
    // library's session. Without power no session starts; without a session
    // the sensor answers no touch until one is started again.
    bool m_powered = true;
    bool m_sessionLost = false;

    std::string m_templateDir;
    TemplateSet m_templates;
};

} // namespace goodixsim
