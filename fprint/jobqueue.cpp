/*
 * Runs jobs one at a time on a thread of its own and their continuations on the thread of the
 * queue object. run() files the continuation under a number and queues the job; work() runs it and
 * notes the number, and deliver() looks the continuation up. A job whose deadline passed while it
 * waited is skipped, yet its continuation still runs.
 */
#include "jobqueue.h"

JobQueue::JobQueue(QObject *parent)
    : QObject(parent)
{
    // Started in the body, once the members the thread uses are constructed.
    m_thread = std::thread([this] { work(); });
}

JobQueue::~JobQueue()
{
    {
        std::lock_guard<std::mutex> locked(m_lock);
        m_ending = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void JobQueue::run(QObject *context, std::function<void()> job, std::function<void()> then,
    QDeadlineTimer deadline)
{
    // The counter and the continuations have no lock, so run() must be called on the thread where
    // deliver() runs.
    const quint64 id = ++m_lastJob;
    m_continuations.emplace(id, Continuation {context, std::move(then)});
    {
        std::lock_guard<std::mutex> locked(m_lock);
        m_jobs.push_back({id, std::move(job), deadline});
    }
    m_changed.notify_all();
}

void JobQueue::drain()
{
    std::unique_lock<std::mutex> locked(m_lock);
    // Continuations may still be pending on return. A job must not call this, as it would wait for
    // itself.
    m_changed.wait(locked, [this] { return m_jobs.empty() && !m_working; });
}

void JobQueue::work()
{
    std::unique_lock<std::mutex> locked(m_lock);
    for (;;) {
        // Ending, the jobs given still run: they give back what they hold.
        m_changed.wait(locked, [this] { return m_ending || !m_jobs.empty(); });
        if (m_jobs.empty())
            return;
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_working = true;
        locked.unlock();
        if (!job.deadline.hasExpired())
            job.work();
        // Destroys what the job captured before drain() can see it as finished.
        job.work = nullptr;
        locked.lock();
        m_working = false;
        // If three jobs end before the loop turns, only the first posts an event, and deliver()
        // takes all three.
        const bool first = m_ran.empty();
        m_ran.push_back(job.id);
        m_changed.notify_all();
        // One wake-up of the loop for the results that are waiting (by
        // name: Qt makes the event itself).
        if (first)
            QMetaObject::invokeMethod(this, "deliver", Qt::QueuedConnection);
    }
}

void JobQueue::deliver()
{
    std::vector<quint64> ran;
    {
        std::lock_guard<std::mutex> locked(m_lock);
        ran.swap(m_ran);
    }
    for (quint64 id : ran) {
        const auto found = m_continuations.find(id);
        if (found == m_continuations.end())
            continue;
        // Moved out and erased first, because the continuation may call run() and change the map.
        const Continuation continuation = std::move(found->second);
        m_continuations.erase(found);
        if (continuation.context)
            continuation.then();
    }
}
