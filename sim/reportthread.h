// The library thread that delivers reports which do not answer a call inline.
#pragma once

#include "delivery.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace goodixsim {

class CallRecord;

class ReportThread
{
public:
    explicit ReportThread(CallRecord &record);

    // Starts the thread. It runs until the process ends, so the object must
    // never be destroyed.
    void start();

    // Queues a delivery behind the ones still waiting.
    void post(const Delivery &delivery);
    // Drops the queued answers; late reports stay.
    void dropAnswers();

private:
    void run();

    CallRecord &m_record;
    std::mutex m_mutex;
    std::condition_variable m_wakeUp;
    std::deque<Delivery> m_queue;
};

} // namespace goodixsim
