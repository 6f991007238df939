#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <QPointer>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

// Work that waits (a call to another service that may be slow or stopped)
// kept away from the bridge's loop: the jobs run on a thread of their own,
// one after another in the order given, and each one's continuation runs
// on the loop afterwards.
class JobQueue : public QObject
{
    Q_OBJECT

public:
    explicit JobQueue(QObject *parent = nullptr);
    ~JobQueue() override;

    // Runs `job` on the queue's thread after the jobs given before it, then
    // `then` on the loop, unless `context` is gone by then. A job whose
    // turn comes after `deadline` is left out (`then` still runs); what
    // must be given back or stopped has none.
    void run(QObject *context, std::function<void()> job, std::function<void()> then,
        QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));
    // Waits until every job given so far has run.
    void drain();

private Q_SLOTS:
    // On the loop: the continuations of the jobs that ran.
    void deliver();

private:
    struct Job
    {
        quint64 id;
        std::function<void()> work;
        QDeadlineTimer deadline;
    };
    struct Continuation
    {
        QPointer<QObject> context;
        std::function<void()> then;
    };
    // The queue's thread: runs the jobs in turn and hands their ids back.
    void work();

    // The jobs and their results pass between the threads under this lock
    // only (which also shows the hand-over to the thread sanitizer).
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Job> m_jobs;
    std::vector<quint64> m_ran;
    bool m_working = false;
    bool m_ending = false;
    // On the loop only.
    quint64 m_lastJob = 0;
    std::map<quint64, Continuation> m_continuations;
    std::thread m_thread;
};
