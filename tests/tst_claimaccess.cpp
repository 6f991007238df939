// What every client of the reader shares about who may use it: the claim
// lock, the exclusive claim taken under it, and the safety rule. Every way
// in and every way it must refuse, against a scripted service and real
// files, locks and processes.
#include "claimchannel.h"
#include "claimlock.h"
#include "exclusiveclaim.h"
#include "filetree.h"
#include "safetyrule.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The service as the claim sees it: a State and a claim that follows the
// rules of Claim, with every call recorded.
class ScriptedService : public ClaimChannel
{
public:
    // The holder means something only while claimed is true. Tests set both fields by hand to
    // stage a claim that was made before the test began.
    std::string holder;
    bool claimed = false;
    // Makes deviceClaimed() fail without touching *value, as when the service gives no answer.
    bool failState = false;
    // Makes taking and giving back both fail and leaves the claim as it was, so a test decides
    // afterwards whether the lost call had gone through.
    bool failClaims = false;
    // Calls in the order they came, refused ones included. Tests compare the whole list, so an
    // extra or reordered call fails them as much as a missing one.
    QStringList calls;

    bool deviceClaimed(bool *value, std::string *why) override
    {
        calls << QStringLiteral("State");
        if (failState) {
            *why = "no answer";
            return false;
        }
        *value = claimed;
        return true;
    }

    // Only the holder may give a claim back, and taking it again under the same id succeeds. With
    // alice holding, ("bob", true) and ("bob", false) are refused while ("alice", true) passes.
    // Giving back on a free device is refused for anyone.
    bool claim(const std::string &id, bool take, std::string *why) override
    {
        calls << QStringLiteral("Claim(%1,%2)")
                     .arg(QString::fromStdString(id),
                         take ? QStringLiteral("true") : QStringLiteral("false"));
        // The claimed flag is part of the test, so an id left in the holder field of a free device
        // does not count as holding it.
        const bool held = claimed && holder == id;
        if (failClaims || (take && claimed && !held) || (!take && !held)) {
            *why = failClaims ? "no answer" : "device is claimed.";
            return false;
        }
        claimed = take;
        holder = take ? id : std::string();
        return true;
    }
};

// Another process holding the lock, as a sign-in in another terminal would.
class LockHolder
{
public:
    // Returns once the child has reported over the pipe, so the lock is already held, or known to
    // have failed, when the test goes on. Callers check ready() before they rely on it.
    explicit LockHolder(const QString &path)
    {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        // The child never leaves the branch below: it ends by a signal or by _exit, so it runs
        // neither the rest of the test nor the parent's destructors.
        m_pid = fork();
        if (m_pid == 0) {
            // Not QtTest's handler: a signal ends this child quietly.
            signal(SIGTERM, SIG_DFL);
            // Acquired after the fork, so the lock belongs to the child process. Neither a signal
            // nor _exit runs this object's destructor, which is why the record outlives the
            // process.
            ClaimLock lock(path.toStdString());
            std::string why;
            // The claim is recorded only if the lock was acquired. Either failure sends '0', and
            // ready() is then false.
            const char byte = lock.acquire(&why) == ClaimLock::Result::Acquired
                    && lock.recordClaim("alice", &why)
                ? '1'
                : '0';
            if (write(ready[1], &byte, 1) != 1)
                _exit(1);
            // Keeps the process, and with it the lock, alive until end() sends a signal.
            pause();
            _exit(0);
        }
        char byte = '0';
        m_ready = read(ready[0], &byte, 1) == 1 && byte == '1';
        close(ready[0]);
        close(ready[1]);
    }
    ~LockHolder() { end(SIGTERM); }

    bool ready() const { return m_ready; }
    pid_t pid() const { return m_pid; }
    // Dies as a killed sign-in would: the kernel drops the lock, the record
    // of its claim stays.
    void end(int signalNumber)
    {
        // Besides making a second end() harmless, this keeps 0 and -1 away from kill(), where they
        // would address the test's own process group or every process it may signal.
        if (m_pid <= 0)
            return;
        kill(m_pid, signalNumber);
        // Waiting means the process is really gone on return, so the next attempt on the lock
        // cannot still meet it.
        waitpid(m_pid, nullptr, 0);
        // The process id may be reused once it has been waited for, so the destructor must not
        // signal it again after an explicit end().
        m_pid = 0;
    }

private:
    pid_t m_pid = 0;
    bool m_ready = false;
};

// The raw text of the record, or an empty string if the file cannot be opened, which fails the
// endsWith checks made on it.
QString recordOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A failed inspection is only logged, and the holder comes back as inspect() left it. The
// comparison in the calling test then decides.
ClaimLock::Holder holderAt(const QString &path)
{
    ClaimLock::Holder holder;
    std::string why;
    if (!ClaimLock::inspect(path.toStdString(), &holder, &why))
        qWarning("%s", why.c_str());
    return holder;
}

} // namespace

// Each test function and each data row gets its own temporary folder from init(), so no lock file
// or record passes from one to the next.
class TestClaimAccess : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void claimOnAFreeDevice();
    void lockHeldByALiveProcess();
    void strandedClaimGivenBack();
    void claimsOutsideTheLock_data();
    void claimsOutsideTheLock();
    void failedCallsLeaveTheRecord();
    void serviceLeft();
    void holderPastItsDeadline_data();
    void holderPastItsDeadline();
    void recordNotTheLockersOwn();
    void unsafeLockPlaces_data();
    void unsafeLockPlaces();
    void safetyRule_data();
    void safetyRule();

private:
    // The lock sits one folder down because that folder is under test as well: the claim makes it
    // when it is missing, and unsafeLockPlaces() prepares bad ones.
    QString lockPath() const { return m_dir->filePath(QStringLiteral("run/claim.lock")); }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestClaimAccess::init()
{
    // Assigning a new folder destroys the one before it, which removes its files.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestClaimAccess::claimOnAFreeDevice()
{
    ScriptedService service;
    std::string why;
    // Nobody holds a lock that was never made.
    QVERIFY(!holderAt(lockPath()).held);
    {
        // The inner scope ends while bob's claim is held, so that the destructor's own release can
        // be checked after it.
        ExclusiveClaim claim(service, lockPath().toStdString());
        QCOMPARE(claim.take("alice", &why), ExclusiveClaim::Outcome::Claimed);
        QVERIFY(claim.held());
        QVERIFY(!claim.strandedGivenBack());
        QCOMPARE(service.holder, std::string("alice"));
        const ClaimLock::Holder holder = holderAt(lockPath());
        QVERIFY(holder.held);
        QCOMPARE(holder.pid, getpid());
        // value_or() turns a missing id into an empty string, so the comparison fails with a
        // readable message instead of reading an empty optional.
        QCOMPARE(holder.claimId.value_or(std::string()), std::string("alice"));
        // The lock's folder is made for it, closed to others.
        QCOMPARE(QFileInfo(m_dir->filePath(QStringLiteral("run"))).permissions()
                & (QFile::WriteGroup | QFile::WriteOther),
            QFileDevice::Permissions());
        QVERIFY(claim.giveBack(&why));
        QVERIFY(!claim.held());
        QVERIFY(!holderAt(lockPath()).held);
        QVERIFY(!holderAt(lockPath()).claimId);
        // Taken again after it was given back.
        QCOMPARE(claim.take("bob", &why), ExclusiveClaim::Outcome::Claimed);
    }
    // The destructor gives back what is held.
    QVERIFY(!service.claimed);
    // Each take asks for State before it claims. The last entry, Claim(bob,false), comes from the
    // destructor, as no giveBack() was called for bob.
    QCOMPARE(service.calls,
        (QStringList {"State", "Claim(alice,true)", "Claim(alice,false)", "State",
            "Claim(bob,true)", "Claim(bob,false)"}));
}

void TestClaimAccess::lockHeldByALiveProcess()
{
    ScriptedService service;
    service.claimed = true;
    service.holder = "alice";
    LockHolder holder(lockPath());
    QVERIFY(holder.ready());

    std::string why;
    ExclusiveClaim claim(service, lockPath().toStdString());
    // The id is the same as the live holder's on purpose: the lock decides, and sharing an id
    // gives no right to share the claim.
    QCOMPARE(claim.take("alice", &why), ExclusiveClaim::Outcome::LockHeld);
    QCOMPARE(QString::fromStdString(why),
        QStringLiteral("the reader is in use by another sign-in or enrollment (claim lock held "
                       "by process %1)")
            .arg(holder.pid()));
    // Refused before the service was asked anything: the live holder's
    // claim and scan are its own.
    QCOMPARE(service.calls, QStringList());
    QVERIFY(!claim.held());
}

void TestClaimAccess::strandedClaimGivenBack()
{
    ScriptedService service;
    service.claimed = true;
    service.holder = "alice";
    LockHolder holder(lockPath());
    QVERIFY(holder.ready());
    // SIGKILL cannot be caught, so nothing in the child gets a chance to give back the claim or
    // clear the record.
    holder.end(SIGKILL);

    std::string why;
    ExclusiveClaim claim(service, lockPath().toStdString());
    QCOMPARE(claim.take("bob", &why), ExclusiveClaim::Outcome::Claimed);
    QCOMPARE(claim.strandedGivenBack().value_or(std::string()), std::string("alice"));
    // The first State says claimed and the record names alice, so her claim is given back. State
    // is asked again before bob's claim, which then finds the device free.
    QCOMPARE(
        service.calls, (QStringList {"State", "Claim(alice,false)", "State", "Claim(bob,true)"}));
    QCOMPARE(service.holder, std::string("bob"));
}

void TestClaimAccess::claimsOutsideTheLock_data()
{
    // The id that holds the device at the service, as opposed to the one named in the lock's
    // record.
    QTest::addColumn<QString>("holder");
    // Whether a dead process has left a record naming alice behind.
    QTest::addColumn<bool>("strandedRecord");
    // A root program calling Claim itself: its claim is respected.
    QTest::newRow("another id, no record") << "bob" << false;
    // Without a record, even a claim under the caller's own id counts as someone else's.
    QTest::newRow("the same id, no record") << "alice" << false;
    // The record names alice, but carol holds the device: the record is
    // stale and carol's claim is not given back.
    QTest::newRow("a record naming someone else") << "carol" << true;
}

void TestClaimAccess::claimsOutsideTheLock()
{
    QFETCH(QString, holder);
    QFETCH(bool, strandedRecord);
    ScriptedService service;
    service.claimed = true;
    service.holder = holder.toStdString();
    // The child is ended as this block closes, so its lock is free and its record for alice
    // remains when the claim below is tried.
    if (strandedRecord) {
        LockHolder dead(lockPath());
        QVERIFY(dead.ready());
    }

    std::string why;
    ExclusiveClaim claim(service, lockPath().toStdString());
    QCOMPARE(claim.take("alice", &why), ExclusiveClaim::Outcome::ClaimedElsewhere);
    QCOMPARE(QString::fromStdString(why),
        QStringLiteral("the reader is claimed by a client that does not use the claim lock"));
    QCOMPARE(service.holder, holder.toStdString());
    QVERIFY(service.claimed);
    // In the row where alice already holds the device, the scripted service would accept this call
    // and leave the same state behind. Only the list of calls shows that it was not made.
    QVERIFY(!service.calls.contains(QStringLiteral("Claim(alice,true)")));
    // The lock is not kept: the next client may try.
    ClaimLock lock(lockPath().toStdString());
    QCOMPARE(lock.acquire(&why), ClaimLock::Result::Acquired);
}

void TestClaimAccess::failedCallsLeaveTheRecord()
{
    ScriptedService service;
    std::string why;
    {
        ExclusiveClaim claim(service, lockPath().toStdString());
        // With State unanswered, the attempt fails before any claim is sent. The object is used
        // again below, so a failed take must leave it usable.
        service.failState = true;
        QCOMPARE(claim.take("alice", &why), ExclusiveClaim::Outcome::Failed);
        service.failState = false;
        // A claim whose reply was lost: the record stays, so the next
        // holder gives back what may have gone through.
        service.failClaims = true;
        QCOMPARE(claim.take("alice", &why), ExclusiveClaim::Outcome::Failed);
        QVERIFY(!claim.held());
    }
    // The first claim's destructor has run by now, so the record has outlived it as well. The id
    // is the last line and has no line end after it.
    QVERIFY(recordOf(lockPath()).endsWith(QLatin1String("\nid alice")));

    // Stages the case where the lost call did go through: the service has alice as holder although
    // her client was told it failed.
    service.failClaims = false;
    service.claimed = true;
    service.holder = "alice";
    ExclusiveClaim next(service, lockPath().toStdString());
    QCOMPARE(next.take("bob", &why), ExclusiveClaim::Outcome::Claimed);
    QCOMPARE(next.strandedGivenBack().value_or(std::string()), std::string("alice"));

    // A refused release keeps the record for the next holder too.
    service.failClaims = true;
    // The caller learns of the refusal through the result, and the id stays on record, so whoever
    // takes the lock next can try again.
    QVERIFY(!next.giveBack(&why));
    QVERIFY(recordOf(lockPath()).endsWith(QLatin1String("\nid bob")));
}

void TestClaimAccess::serviceLeft()
{
    ScriptedService service;
    std::string why;
    ExclusiveClaim claim(service, lockPath().toStdString());
    QCOMPARE(claim.take("alice", &why), ExclusiveClaim::Outcome::Claimed);
    service.calls.clear();
    // The service went and took the claim with it: nothing to give back,
    // nothing left on record.
    claim.forget();
    QVERIFY(!claim.held());
    // forget() must not call the service: it clears the claim on the client's side and in the
    // record only.
    QCOMPARE(service.calls, QStringList());
    QVERIFY(!holderAt(lockPath()).claimId);
}

void TestClaimAccess::holderPastItsDeadline_data()
{
    QTest::addColumn<QString>("nextId");
    QTest::newRow("another id") << "bob";
    // The stale holder must not give back the next one's claim of its id.
    QTest::newRow("the same id") << "alice";
}

void TestClaimAccess::holderPastItsDeadline()
{
    QFETCH(QString, nextId);
    const std::string next = nextId.toStdString();
    ScriptedService service;
    std::string why;
    // A sign-in whose time is up but that never gave back (it was stopped).
    ExclusiveClaim stale(service, lockPath().toStdString());
    // A deadline one second in the past makes the claim stale from the start, so the test does not
    // have to wait for it to run out.
    QCOMPARE(stale.take("alice", &why, ClaimLock::Clock::now() - std::chrono::seconds(1)),
        ExclusiveClaim::Outcome::Claimed);
    const ClaimLock::Holder before = holderAt(lockPath());
    QVERIFY(before.held);
    QVERIFY(before.stale());
    QCOMPARE(before.pid, getpid());
    QCOMPARE(before.program, std::string("tst_claimaccess"));
    service.calls.clear();

    ExclusiveClaim taker(service, lockPath().toStdString());
    // The stale object still exists and was never given back, so this take succeeds only by
    // replacing a holder whose deadline has passed.
    QCOMPARE(taker.take(next, &why), ExclusiveClaim::Outcome::Claimed);
    QVERIFY(taker.replacedHolder());
    QCOMPARE(taker.replacedHolder()->pid, getpid());
    QCOMPARE(taker.strandedGivenBack().value_or(std::string()), std::string("alice"));
    // For the row with bob this reads State, Claim(alice,false), State, Claim(bob,true): the stale
    // claim is given back first, then the new one is made.
    QCOMPARE(service.calls,
        (QStringList {
            "State", "Claim(alice,false)", "State", QStringLiteral("Claim(%1,true)").arg(nextId)}));
    QVERIFY(taker.stillOurs());
    // A replaced holder can find out that it lost its place by asking, before it acts on the
    // claim.
    QVERIFY(!stale.stillOurs());
    const ClaimLock::Holder after = holderAt(lockPath());
    QVERIFY(after.held);
    QVERIFY(!after.stale());
    QCOMPARE(after.claimId.value_or(std::string()), next);
    // The taker passed no deadline, so it was given one of its own that lies in the future.
    QVERIFY(after.deadline > ClaimLock::Clock::now());

    // Continued, the stale holder touches nothing of the next one's.
    service.calls.clear();
    // In the row with the same id the service would accept a release for alice, since she is the
    // holder again. The empty list of calls proves that the stale object itself holds back.
    QVERIFY(!stale.giveBack(&why));
    QCOMPARE(service.calls, QStringList());
    QCOMPARE(service.holder, next);
    QCOMPARE(holderAt(lockPath()).claimId.value_or(std::string()), next);

    QVERIFY(taker.giveBack(&why));
    QVERIFY(!service.claimed);
    // After an orderly release, the next client finds neither a holder to replace nor a claim to
    // give back.
    ExclusiveClaim third(service, lockPath().toStdString());
    QCOMPARE(third.take("carol", &why), ExclusiveClaim::Outcome::Claimed);
    QVERIFY(!third.replacedHolder());
    QVERIFY(!third.strandedGivenBack());
}

void TestClaimAccess::recordNotTheLockersOwn()
{
    // A process that has just taken the lock has not written its record
    // yet: the record before it, long past its deadline, is not the
    // holder's, and the holder is not replaced for it.
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("run")));
    QFile record(lockPath());
    QVERIFY(record.open(QIODevice::WriteOnly));
    // Written by hand in the record's own form, one key and value a line with the id last.
    // Deadline 0 lies far in the past, so trusting this record would make the holder look stale.
    record.write("pid 1\nprogram old\ndeadline 0\nid alice");
    record.close();
    // A lock file that others may write is refused, as unsafeLockPlaces() shows, and that refusal
    // would hide the case meant here.
    QVERIFY(record.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    int ready[2];
    QVERIFY(pipe(ready) == 0);
    const pid_t locker = fork();
    if (locker == 0) {
        signal(SIGTERM, SIG_DFL);
        // The child takes the bare flock instead of using ClaimLock, so the lock is held while the
        // old record stays in the file.
        const int fd = open(QFile::encodeName(lockPath()).constData(), O_RDWR);
        const char byte = fd >= 0 && flock(fd, LOCK_EX) == 0 ? '1' : '0';
        (void)!write(ready[1], &byte, 1);
        pause();
        _exit(0);
    }
    char byte = '0';
    QVERIFY(read(ready[0], &byte, 1) == 1 && byte == '1');
    close(ready[0]);
    close(ready[1]);

    const ClaimLock::Holder holder = holderAt(lockPath());
    ScriptedService service;
    std::string why;
    ExclusiveClaim claim(service, lockPath().toStdString());
    const ExclusiveClaim::Outcome outcome = claim.take("bob", &why);
    // The child is ended before the first check on the results, because a failing check returns
    // from the function at once and would leave the child waiting.
    kill(locker, SIGTERM);
    waitpid(locker, nullptr, 0);
    QVERIFY(holder.held);
    // The process reported is the one that has the lock, not the pid 1 written in the old record.
    QCOMPARE(holder.pid, locker);
    QVERIFY(!holder.stale());
    QCOMPARE(outcome, ExclusiveClaim::Outcome::LockHeld);
    QCOMPARE(service.calls, QStringList());
}

void TestClaimAccess::unsafeLockPlaces_data()
{
    // A small script the test reads itself: "chmod MODE PATH", "link PATH" or "mkdir PATH", with
    // the path relative to the temporary folder.
    QTest::addColumn<QString>("setup");
    QTest::newRow("folder writable by others") << "chmod 0777 run";
    QTest::newRow("folder writable by the group") << "chmod 0775 run";
    QTest::newRow("folder is a link") << "link run";
    QTest::newRow("lock file is a link") << "link run/claim.lock";
    QTest::newRow("lock file writable by others") << "chmod 0666 run/claim.lock";
    QTest::newRow("lock file is a folder") << "mkdir run/claim.lock";
}

void TestClaimAccess::unsafeLockPlaces()
{
    QFETCH(QString, setup);
    const QString base = m_dir->path();
    // Where the links lead. It stays empty unless the lock follows one of them.
    QVERIFY(QDir(base).mkdir(QStringLiteral("elsewhere")));
    const QStringList words = setup.split(QLatin1Char(' '));
    const QString target = base + QLatin1Char('/') + words.last();
    if (words.first() == QLatin1String("link")) {
        if (words.last() == QLatin1String("run")) {
            QVERIFY(QFile::link(base + QStringLiteral("/elsewhere"), target));
        } else {
            QVERIFY(QDir(base).mkdir(QStringLiteral("run")));
            // Sets the mode whatever the umask is, so the folder itself is acceptable and only the
            // lock file can be the reason for the refusal.
            QVERIFY(chmod(QFile::encodeName(base + QStringLiteral("/run")).constData(), 0755) == 0);
            // The link's target does not exist. Opening the lock through the link with permission
            // to create would make the file, which the last check of this test looks for.
            QVERIFY(QFile::link(base + QStringLiteral("/elsewhere/file"), target));
        }
    } else if (words.first() == QLatin1String("mkdir")) {
        QVERIFY(QDir(base).mkpath(words.last()));
        QVERIFY(chmod(QFile::encodeName(base + QStringLiteral("/run")).constData(), 0755) == 0);
    } else {
        QVERIFY(QDir(base).mkdir(QStringLiteral("run")));
        QVERIFY(chmod(QFile::encodeName(base + QStringLiteral("/run")).constData(), 0755) == 0);
        // Only a row about the lock file needs one made first. In the other chmod rows the target
        // is the folder itself.
        if (target.endsWith(QLatin1String(".lock"))) {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // The mode is read as octal, so "0775" becomes rwxrwxr-x. chmod() is not narrowed by the
        // umask, as a mode given on creation would be.
        QVERIFY(chmod(QFile::encodeName(target).constData(), mode_t(words.at(1).toInt(nullptr, 8)))
            == 0);
    }

    ScriptedService service;
    std::string why;
    ExclusiveClaim claim(service, lockPath().toStdString());
    QCOMPARE(claim.take("alice", &why), ExclusiveClaim::Outcome::Failed);
    QVERIFY(!why.empty());
    // An unfit place is refused before the service is asked anything.
    QCOMPARE(service.calls, QStringList());
    QVERIFY(!QFile::exists(base + QStringLiteral("/elsewhere/file")));
}

void TestClaimAccess::safetyRule_data()
{
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<bool>("offered");
    // The expected reason, empty where the rule allows. A %1 left in it stands for the temporary
    // folder, which the test fills in.
    QTest::addColumn<QString>("why");

    const QString others = QStringLiteral(
        "the id \"%1\" has enrolled fingers too, and the reader does not tell whose finger "
        "matched");
    QTest::newRow("nothing enrolled") << QStringList {"goodix/"} << true << "";
    QTest::newRow("only the user")
        << QStringList {"goodix/alice/thumb=t", "goodix/alice/.x=t"} << true << "";
    // A folder alone does not count as enrolled: bob needs at least one entry in it.
    QTest::newRow("another id, empty")
        << QStringList {"goodix/alice/thumb=t", "goodix/bob/"} << true << "";
    // A plain file directly in the root is not taken for an id.
    QTest::newRow("the library's files in the root")
        << QStringList {"goodix/alice/thumb=t", "goodix/index=x"} << true << "";
    QTest::newRow("another id with a finger") << QStringList {"goodix/alice/thumb=t",
        "goodix/bob/ring=t"} << false << others.arg(QStringLiteral("bob"));
    QTest::newRow("another id with a hidden file") << QStringList {"goodix/alice/thumb=t",
        "goodix/bob/.ring=t"} << false << others.arg(QStringLiteral("bob"));
    // Whatever lies in another id's folder counts, even a subfolder, so doubt leads to a refusal.
    QTest::newRow("another id with a subfolder") << QStringList {"goodix/alice/thumb=t",
        "goodix/bob/old/"} << false << others.arg(QStringLiteral("bob"));
    QTest::newRow("a hidden id") << QStringList {"goodix/.bob/ring=t"} << false
                                 << others.arg(QStringLiteral(".bob"));
    // Ids are compared exactly: "Alice" is another id than the "alice" being asked about.
    QTest::newRow("an id differing in case")
        << QStringList {"goodix/Alice/ring=t"} << false << others.arg(QStringLiteral("Alice"));
    // A link in the root counts as an id under the link's own name when its target has a finger.
    QTest::newRow("a link to another id's folder")
        << QStringList {"goodix/alice/thumb=t", "bob/ring=t", "goodix/bob->../bob"} << false
        << others.arg(QStringLiteral("bob"));
    // The line end in the id shows up as \x0a in the reason, so an id cannot break the message
    // into two lines.
    QTest::newRow("a control character in an id")
        << QStringList {"goodix/b\nb/ring=t"} << false << others.arg(QStringLiteral("b\\x0ab"));
    // A root that cannot be read gives a refusal, not the answer for an empty one.
    QTest::newRow("no root") << QStringList() << false
                             << "cannot read %1/goodix: No such file or directory, so other ids' "
                                "fingers cannot be ruled out";
}

void TestClaimAccess::safetyRule()
{
    QFETCH(QStringList, tree);
    QFETCH(bool, offered);
    QFETCH(QString, why);
    QVERIFY(FileTree::make(m_dir->path(), tree));

    std::string reason;
    // The folder is passed explicitly, so the rule reads the test's tree.
    const std::string root
        = QFile::encodeName(m_dir->filePath(QStringLiteral("goodix"))).toStdString();
    QCOMPARE(SafetyRule::onlyUserEnrolled("alice", &reason, root), offered);
    // The reason is compared only for a refusal. Filling in the folder only where %1 occurs avoids
    // Qt's warning about a missing place marker.
    if (!offered)
        QCOMPARE(QString::fromStdString(reason),
            why.contains(QLatin1String("%1")) ? why.arg(m_dir->path()) : why);
}

QTEST_GUILESS_MAIN(TestClaimAccess)
#include "tst_claimaccess.moc"
