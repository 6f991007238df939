#include "reportthread.h"

#include "callrecord.h"

#include <algorithm>
#include <thread>

namespace goodixsim {

ReportThread::ReportThread(CallRecord &record)
    : m_record(record)
{ }

void ReportThread::start()
{
    std::thread(&ReportThread::run, this).detach();
}

void ReportThread::post(const Delivery &delivery)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(delivery);
    }
    m_wakeUp.notify_one();
}

void ReportThread::dropAnswers()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.erase(std::remove_if(m_queue.begin(), m_queue.end(),
                      [](const Delivery &delivery) { return delivery.answer; }),
        m_queue.end());
}

void ReportThread::run()
{
    for (;;) {
        Delivery delivery;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wakeUp.wait(lock, [this] { return !m_queue.empty(); });
            delivery = m_queue.front();
            m_queue.pop_front();
            // Recorded under the lock, so a cancel either drops this report
            // or finds its line already written before its own.
            m_record.writeReport(delivery, false);
        }
        // Without the lock: the callback may call into the library again.
        delivery.invoke();
    }
}

} // namespace goodixsim
