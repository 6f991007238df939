// Each user's record of finger sign-ins and the rules that keep the password
// the master key: real files in a folder of the test's own, real processes
// counting at once, and the decision for every state that matters.
#include "passwordrules.h"
#include "signinrecord.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Tests a per-user store of failed finger attempts and password sign-ins, then the function that
// turns such a state into a decision. init() gives each test function and each data row a new
// temporary folder, with two parent folders but no record folders in it. record() builds a new
// SignInRecord on those paths at each call, so state() sees earlier writes through the files
// alone. The decision tests need no files: they fill a State by hand and pass it to
// PasswordRules::decide() with a fixed time. Functions ending in _data supply the rows that their
// namesakes fetch.
constexpr uid_t alice = 1001;
constexpr uid_t bob = 1002;
// Handed over as the current time, in seconds, so no result depends on the real clock.
constexpr int64_t now = 1800000000;
constexpr int64_t hour = 3600;

QString modeOf(const QString &path)
{
    struct stat status;
    // Any failure of lstat() gives "missing", not just an absent file. Links are not followed, so
    // a link would show its own mode and not its target's.
    if (lstat(QFile::encodeName(path).constData(), &status) != 0)
        return QStringLiteral("missing");
    // The mask drops the file type and keeps the permission bits: 040700 for a folder becomes
    // "700".
    return QString::number(status.st_mode & 07777, 8);
}

} // namespace

// Qt Test runs the private slots as tests in the order of their declaration, but calls init() and
// the _data functions by name around them. No test relies on one before it, since init() replaces
// the folder.
class TestSignInRecord : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void emptyWithoutARecord();
    void countsResetsAndPassword();
    void filesAreRootsAlone();
    void refusesWhatItDidNotWrite_data();
    void refusesWhatItDidNotWrite();
    void damagedRecordWithholds();
    void concurrentSignInsLoseNoCount();

    void decisions_data();
    void decisions();

private:
    // Holds the part that a restart loses: whether a password was given since boot. init() makes
    // the parent "run" but not the last folder, which SignInRecord has to make itself.
    QString boot() const { return m_dir->path() + QStringLiteral("/run/sign-in"); }
    // Holds the failed count and the time of the last password sign-in, which must outlive the
    // loss of boot().
    QString kept() const { return m_dir->path() + QStringLiteral("/lib/sign-in"); }
    SignInRecord record() const { return SignInRecord(boot().toStdString(), kept().toStdString()); }
    // Reads through a new SignInRecord, not one a test still holds. A failed read just prints a
    // warning here, so tests about failure call read() themselves.
    SignInRecord::State state(uid_t uid)
    {
        SignInRecord::State result;
        std::string why;
        if (!record().read(uid, &result, &why))
            qWarning("cannot read: %s", why.c_str());
        return result;
    }

    // A pointer, so that init() can put a new folder in its place; the old folder is deleted with
    // the object it replaces.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestSignInRecord::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The two parents must exist, but the record folders inside them are left out:
    // emptyWithoutARecord() expects to find them missing.
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("run")));
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("lib")));
}

void TestSignInRecord::emptyWithoutARecord()
{
    SignInRecord::State value;
    // Starts from values a blank record would not have, so the empty state below must come from
    // read() and not from what the variable held before.
    value.failedAttempts = 3;
    value.passwordSinceBoot = true;
    std::string why;
    QVERIFY2(record().read(alice, &value, &why), why.c_str());
    QCOMPARE(value.failedAttempts, 0);
    QVERIFY(!value.lastPasswordSignIn);
    QVERIFY(!value.passwordSinceBoot);
    // Reading makes nothing.
    QCOMPARE(modeOf(kept()), QStringLiteral("missing"));
    QCOMPARE(modeOf(boot()), QStringLiteral("missing"));
}

void TestSignInRecord::countsResetsAndPassword()
{
    SignInRecord r = record();
    std::string why;
    int count = 0;
    for (int expected = 1; expected <= 3; ++expected) {
        // Each call hands back the new total: 1, 2, 3.
        QVERIFY2(r.addFailedAttempt(alice, &count, &why), why.c_str());
        QCOMPARE(count, expected);
    }
    // Bob starts at 1 although alice stands at 3, so the counts are kept per user.
    QVERIFY2(r.addFailedAttempt(bob, &count, &why), why.c_str());
    QCOMPARE(count, 1);
    QCOMPARE(state(alice).failedAttempts, 3);
    QVERIFY(!state(alice).passwordSinceBoot);

    // A reset clears the count but is no password sign-in: it records no time, and it leaves bob's
    // count at 1.
    QVERIFY2(r.resetFailedAttempts(alice, &why), why.c_str());
    QCOMPARE(state(alice).failedAttempts, 0);
    QVERIFY(!state(alice).lastPasswordSignIn);
    QCOMPARE(state(bob).failedAttempts, 1);

    // Brings the count back to 1, so that addPasswordSignIn() has something to clear.
    QVERIFY(r.addFailedAttempt(alice, &count, &why));
    QVERIFY2(r.addPasswordSignIn(alice, now, &why), why.c_str());
    SignInRecord::State after = state(alice);
    QCOMPARE(after.failedAttempts, 0);
    // With value_or(-1) an absent time fails the comparison and shows as -1, where reading an
    // empty optional would be undefined.
    QCOMPARE(after.lastPasswordSignIn.value_or(-1), now);
    QVERIFY(after.passwordSinceBoot);
    QVERIFY(!state(bob).passwordSinceBoot);

    // A restart empties the boot-scoped part; the kept part stays.
    QVERIFY(QDir(boot()).removeRecursively());
    after = state(alice);
    QVERIFY(!after.passwordSinceBoot);
    QCOMPARE(after.lastPasswordSignIn.value_or(-1), now);
    QCOMPARE(state(bob).failedAttempts, 1);
}

void TestSignInRecord::filesAreRootsAlone()
{
    std::string why;
    // A password sign-in writes to both folders, so one call is enough to check the modes of each.
    QVERIFY2(record().addPasswordSignIn(alice, now, &why), why.c_str());
    const QString name = QString::number(alice);
    QCOMPARE(modeOf(kept()), QStringLiteral("700"));
    QCOMPARE(modeOf(boot()), QStringLiteral("700"));
    QCOMPARE(modeOf(kept() + QLatin1Char('/') + name), QStringLiteral("600"));
    QCOMPARE(modeOf(boot() + QLatin1Char('/') + name), QStringLiteral("600"));
    // No temporary file is left behind.
    QCOMPARE(QDir(kept()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList {name});
    // Without root the process cannot become another user, so the test ends here as passed with
    // the modes alone checked.
    if (geteuid() != 0)
        return;
    // Another user can neither list the folder nor read the file.
    const struct passwd *nobody = getpwnam("nobody");
    QVERIFY(nobody);
    // QTemporaryDir makes its folder for the owner alone. Left so, the child would be stopped
    // there, and the test would pass whatever the modes further in.
    QVERIFY(chmod(QFile::encodeName(m_dir->path()).constData(), 0755) == 0);
    const QByteArray file = QFile::encodeName(kept() + QLatin1Char('/') + name);
    const QByteArray folder = QFile::encodeName(kept());
    const pid_t child = fork();
    if (child == 0) {
        // The group goes first: once the uid is given up, the process may no longer change its
        // gid. Exit code 3 means the switch failed, 1 that something could be opened, 0 that both
        // were refused.
        if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
            _exit(3);
        const bool fileOpens = open(file.constData(), O_RDONLY) >= 0;
        const bool folderOpens = open(folder.constData(), O_RDONLY | O_DIRECTORY) >= 0;
        _exit(fileOpens || folderOpens ? 1 : 0);
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
}

// The test replaces %1 in a reason with the path of the kept folder; the last row has none and is
// matched as it stands. Comparing the reason proves which check refused, not merely that one did.
void TestSignInRecord::refusesWhatItDidNotWrite_data()
{
    QTest::addColumn<QString>("plant");
    QTest::addColumn<QString>("reason");
    // The words after the path are the system's text for ELOOP, which open() gives for a link at
    // the end of the path when told not to follow it.
    QTest::newRow("a link in place of the user's file")
        << "file-link"
        << "cannot open %1/1001: Too many levels of symbolic links";
    QTest::newRow("a link in place of the folder") << "folder-link"
                                                   << "cannot open %1";
    QTest::newRow("a folder others can enter") << "open-folder"
                                               << "%1 is not a folder of this "
                                                  "user's alone";
    QTest::newRow("a file others can read") << "open-file"
                                            << "%1/1001 is not a record of this "
                                               "user's alone";
    QTest::newRow("a parent others can change") << "open-parent"
                                                << "is not a folder that only "
                                                   "this user can change";
}

void TestSignInRecord::refusesWhatItDidNotWrite()
{
    QFETCH(QString, plant);
    QFETCH(QString, reason);
    std::string why;
    // A sound record comes first, so the planted change is the one thing that can be refused
    // later. The count pointer may be null when the total is of no use.
    QVERIFY2(record().addFailedAttempt(alice, nullptr, &why), why.c_str());
    const QByteArray file = QFile::encodeName(kept() + QStringLiteral("/1001"));
    const QByteArray folder = QFile::encodeName(kept());
    const QByteArray elsewhere = QFile::encodeName(m_dir->path() + QStringLiteral("/elsewhere"));
    if (plant == QLatin1String("file-link")) {
        // The real record moves away and a link takes its name. The target keeps its good content
        // and mode, so the link itself must be the cause of the refusal.
        QVERIFY(QFile::rename(QString::fromUtf8(file), QString::fromUtf8(elsewhere)));
        QVERIFY(symlink(elsewhere.constData(), file.constData()) == 0);
    } else if (plant == QLatin1String("folder-link")) {
        QVERIFY(QFile::rename(kept(), QString::fromUtf8(elsewhere)));
        QVERIFY(symlink(elsewhere.constData(), folder.constData()) == 0);
    } else if (plant == QLatin1String("open-folder")) {
        QVERIFY(chmod(folder.constData(), 0755) == 0);
    } else if (plant == QLatin1String("open-file")) {
        QVERIFY(chmod(file.constData(), 0644) == 0);
    } else {
        // This branch is for "open-parent", the one name left: the parent is opened to everyone
        // while the record's own folder keeps its mode.
        QVERIFY(chmod(QFile::encodeName(m_dir->path() + QStringLiteral("/lib")).constData(), 0777)
            == 0);
    }
    SignInRecord::State value;
    why.clear();
    QVERIFY(!record().read(alice, &value, &why));
    QVERIFY2(QString::fromStdString(why).contains(reason.arg(kept())), why.c_str());
    // Nor is anything written through it.
    why.clear();
    QVERIFY(!record().resetFailedAttempts(alice, &why));
    QVERIFY(!why.empty());
    // For "file-link" the moved thing is the record itself; for "folder-link" it is the folder, so
    // /1001 is added. The 1 from the first attempt must still stand there, as a reset written
    // through the link would have changed it.
    if (plant.endsWith(QLatin1String("link"))) {
        QFile target(QString::fromUtf8(elsewhere)
            + (plant == QLatin1String("folder-link") ? QStringLiteral("/1001") : QString()));
        QVERIFY(target.open(QIODevice::ReadOnly));
        QCOMPARE(target.readAll(), QByteArray("failed-attempts 1\n"));
    }
}

void TestSignInRecord::damagedRecordWithholds()
{
    std::string why;
    QVERIFY(record().addPasswordSignIn(alice, now, &why));
    const QString path = kept() + QStringLiteral("/1001");
    // Four kinds of damage: an unknown key after a good line, a negative count, a last line
    // without its newline, and a number too large for 64 bits.
    for (const QByteArray &content : {QByteArray("failed-attempts 0\nunknown 1\n"),
             QByteArray("failed-attempts -1\n"), QByteArray("failed-attempts 0"),
             QByteArray("failed-attempts 99999999999999999999\n")}) {
        QFile file(path);
        // Truncating the existing file keeps its mode, so the refusal comes from the content and
        // not from the check on permissions.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        SignInRecord::State value;
        QVERIFY2(!record().read(alice, &value, &why), content.constData());
        QVERIFY2(why.find("is damaged") != std::string::npos, why.c_str());
    }
    // A failed attempt over a damaged record counts from the limit, not from 0.
    int count = 0;
    // This call must succeed where read() fails. A count begun again at 0 would give 1, and damage
    // to the file would then clear the failed attempts.
    QVERIFY(record().addFailedAttempt(alice, &count, &why));
    QVERIFY(count > PasswordRules::Limits::defaultMaxFailedAttempts);
    // The password mends it.
    QVERIFY(record().addPasswordSignIn(alice, now, &why));
    QCOMPARE(state(alice).failedAttempts, 0);
}

void TestSignInRecord::concurrentSignInsLoseNoCount()
{
    constexpr int processes = 6;
    constexpr int attempts = 40;
    std::vector<pid_t> children;
    for (int i = 0; i < processes; ++i) {
        const pid_t child = fork();
        if (child == 0) {
            // Each child makes its own object, so the processes have nothing but the files to
            // agree through.
            SignInRecord r = record();
            std::string why;
            for (int n = 0; n < attempts; ++n) {
                if (!r.addFailedAttempt(alice, nullptr, &why))
                    _exit(1);
                // Reading while the others write must work as well: a half-written file would fail
                // here as damaged.
                SignInRecord::State value;
                if (!r.read(alice, &value, &why))
                    _exit(2);
            }
            // Ends the child at once. Falling through, it would go on with the loop, fork children
            // of its own and run the remaining tests.
            _exit(0);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        // All children must have ended before the total is read. Exit code 1 tells of a failed
        // write, 2 of a failed read.
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
    }
    // 6 processes of 40 attempts make 240. If two of them read the same count and each stored it
    // plus one, the total would fall short.
    QCOMPARE(state(alice).failedAttempts, processes * attempts);
}

void TestSignInRecord::decisions_data()
{
    QTest::addColumn<int>("failed");
    QTest::addColumn<bool>("sinceBoot");
    // Hours since the last password sign-in; -1 for none on record.
    QTest::addColumn<int>("hoursAgo");
    // A 0 turns this rule off, and so it does in maxHours.
    QTest::addColumn<int>("maxFailed");
    QTest::addColumn<bool>("afterBoot");
    QTest::addColumn<int>("maxHours");
    QTest::addColumn<int>("decision");

    using D = PasswordRules::Decision;
    QTest::newRow("fresh password sign-in") << 0 << true << 0 << 5 << true << 48 << int(D::Offered);
    QTest::newRow("4 failed") << 4 << true << 1 << 5 << true << 48 << int(D::Offered);
    // Reaching the limit is enough to refuse: 4 of 5 is still offered, 5 of 5 is not.
    QTest::newRow("5 failed") << 5 << true << 1 << 5 << true << 48 << int(D::TooManyAttempts);
    QTest::newRow("5 failed, rule off") << 5 << true << 1 << 0 << true << 48 << int(D::Offered);
    QTest::newRow("3 failed, limit 3")
        << 3 << true << 1 << 3 << true << 48 << int(D::TooManyAttempts);
    // The count and the boot rule would both refuse here; the count takes precedence as the reason
    // given.
    QTest::newRow("5 failed and no boot: the count is said")
        << 5 << false << 1 << 5 << true << 48 << int(D::TooManyAttempts);
    QTest::newRow("not since boot") << 0 << false << 1 << 5 << true << 48 << int(D::NotSinceBoot);
    QTest::newRow("not since boot, rule off")
        << 0 << false << 1 << 5 << false << 48 << int(D::Offered);
    QTest::newRow("47 hours ago") << 0 << true << 47 << 5 << true << 48 << int(D::Offered);
    QTest::newRow("49 hours ago") << 0 << true << 49 << 5 << true << 48
                                  << int(D::TooLongSincePassword);
    QTest::newRow("49 hours ago, rule off") << 0 << true << 49 << 5 << true << 0 << int(D::Offered);
    QTest::newRow("49 hours ago, limit 72")
        << 0 << true << 49 << 5 << true << 72 << int(D::Offered);
    QTest::newRow("none on record")
        << 0 << true << -1 << 5 << true << 48 << int(D::TooLongSincePassword);
    QTest::newRow("none on record, rule off")
        << 0 << true << -1 << 5 << true << 0 << int(D::Offered);
    // -2 puts the password at now + 7200. A time in the future cannot show that the password is
    // recent, so it counts as too long ago.
    QTest::newRow("ahead of the clock")
        << 0 << true << -2 << 5 << true << 48 << int(D::TooLongSincePassword);
    // Each of the three rules would refuse this state if it were on.
    QTest::newRow("all off") << 1000 << false << -1 << 0 << false << 0 << int(D::Offered);
}

void TestSignInRecord::decisions()
{
    QFETCH(int, failed);
    QFETCH(bool, sinceBoot);
    QFETCH(int, hoursAgo);
    QFETCH(int, maxFailed);
    QFETCH(bool, afterBoot);
    QFETCH(int, maxHours);
    QFETCH(int, decision);

    SignInRecord::State value;
    value.failedAttempts = failed;
    value.passwordSinceBoot = sinceBoot;
    // 47 hours give 1800000000 - 169200 = 1799830800. For -1 the optional stays empty, so a row
    // cannot express one hour ahead of the clock.
    if (hoursAgo != -1)
        value.lastPasswordSignIn = now - int64_t(hoursAgo) * hour;
    PasswordRules::Limits limits;
    limits.maxFailedAttempts = maxFailed;
    limits.passwordAfterBoot = afterBoot;
    limits.maxHoursSincePassword = maxHours;
    std::string why;
    const PasswordRules::Decision result = PasswordRules::decide(value, limits, now, &why);
    QVERIFY2(int(result) == decision, why.c_str());
    // A refusal must come with a reason and a text for the user, and an offer with neither.
    QCOMPARE(why.empty(), result == PasswordRules::Decision::Offered);
    QCOMPARE(QByteArray(PasswordRules::userText(result)).isEmpty(),
        result == PasswordRules::Decision::Offered);
}

// Makes a main() with a QCoreApplication, so the test runs without a display. The .moc file
// included after it holds the meta-object code for a Q_OBJECT class declared in a .cpp file.
QTEST_GUILESS_MAIN(TestSignInRecord)
#include "tst_signinrecord.moc"
