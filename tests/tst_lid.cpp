// A closed lid and finger sign-in, with logind's stand-in on the bus giving
// the lid: the real pam_goodix.so in a PAM stack (pam_wrapper) against the
// real daemon. With the lid closed the finger is not asked for; a lid closed
// while the finger is awaited ends the wait at once; opened again, the finger
// is asked for again; the administrator's setting turns it off.
#include "filetree.h"
#include "logindmock.h"
#include "pamauthentication.h"
#include "servicefixture.h"
#include "testusers.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>
#include <unistd.h>

namespace {

// Drives the PAM module through one sign-in at a time while the test plays the surroundings: the
// logind mock supplies the lid, the simulator the finger. The bus lasts for the whole run, but the
// mock, the thumb's template, the password record and the daemon are set up again for each test
// function and data row, so no lid state carries over. Each test checks the PAM result together
// with the exact messages shown, and where the reason matters, the module's syslog lines.
const QString user = TestUsers::alice.name;
const QString placeFinger = "info: Place your finger on the fingerprint reader";
const QString lidClosed = "error: The lid is closed: use your password";
// The simulator's answer to "pending" with nothing running; waitForIdentification() looks for the
// same text with identify=1.
const QString idle = "ok enroll=0 identify=0";
// What "at once" means to the person at the terminal.
constexpr qint64 atOnceMs = 1000;

QString joined(const QStringList &lines)
{
    return '[' + lines.join(" | ") + ']';
}

} // namespace

// m_logind is declared after m_fixture and so destroyed before it, while the bus it is connected
// to still exists.
class TestLid : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void closedThenOpened();
    void closingWhileWaiting();
    void settingOff_data();
    void settingOff();

private:
    std::unique_ptr<PamAuthentication> newSignIn();
    bool waitForIdentification();
    int state();

    ServiceFixture m_fixture;
    std::unique_ptr<LogindMock> m_logind;
    QTemporaryDir m_config;
    TestUsers m_users;
};

// Without root the skip here applies to the whole run, as Qt Test then calls none of the test
// functions.
void TestLid::initTestCase()
{
    if (geteuid() != 0)
        QSKIP("needs root: the module and the daemon share a mount namespace set up as root");
    QVERIFY(m_config.isValid());
    QVERIFY2(m_users.install(), qPrintable(m_users.errorString()));
    QVERIFY2(m_fixture.startBus(), qPrintable(m_fixture.errorString()));
}

void TestLid::init()
{
    // On the bus before the daemon starts, so the daemon has a logind to ask about the lid from
    // its first moment.
    m_logind = std::make_unique<LogindMock>(m_fixture.bus().address());
    QVERIFY2(m_logind->start(), qPrintable(m_logind->errorString()));
    QVERIFY(FileTree::make(
        m_fixture.service().root(), {SimulatorControl::templateFile(user, "thumb")}));
    // A password sign-in a moment ago: the finger is offered.
    QString error;
    QVERIFY2(m_fixture.service().recordPasswordSignIn(
                 TestUsers::alice.uid, qint64(std::time(nullptr)), true, &error),
        qPrintable(error));
    QVERIFY_SERVICE_STARTS(m_fixture);
}

// Also runs after a failed test, so the next init() finds no daemon left over. The daemon stops
// while its logind is still on the bus.
void TestLid::cleanup()
{
    m_fixture.stop();
    m_logind.reset();
}

// Takes the directories and the bus address from the running fixture, so that the module meets
// this test's daemon. Each object is used for a single sign-in; a second attempt gets a new one.
std::unique_ptr<PamAuthentication> TestLid::newSignIn()
{
    return std::make_unique<PamAuthentication>(m_fixture.service().root(),
        m_fixture.service().runDir(), m_fixture.bus().address(), m_fixture.service().keptDir());
}

bool TestLid::waitForIdentification()
{
    return m_fixture.simulator().waitForPending("ok enroll=0 identify=1");
}

// Asks the daemon over the bus, whereas "pending" asks the simulator: closingWhileWaiting()
// compares both, as either side alone could still be busy.
int TestLid::state()
{
    return m_fixture.proxy().state();
}

void TestLid::closedThenOpened()
{
    QVERIFY2(m_logind->setLidClosed(true), qPrintable(m_logind->errorString()));
    // Taken before the sign-in starts, so that the empty list below speaks of this sign-in and not
    // of calls made earlier.
    const int before = m_fixture.simulator().recordCount();
    std::unique_ptr<PamAuthentication> pam = newSignIn();
    QVERIFY2(pam->start(user), qPrintable(pam->errorString()));
    QVERIFY(pam->finish());
    // The module reports that it could not judge, not that the person failed, which would be
    // PAM_AUTH_ERR.
    QCOMPARE(pam->result(), "PAM_AUTHINFO_UNAVAIL");
    QCOMPARE(pam->messages(), QStringList {lidClosed});
    QVERIFY2(pam->elapsedMs() < atOnceMs, qPrintable(QString::number(pam->elapsedMs())));
    QVERIFY2(pam->syslogLines().contains(
                 "fingerprint sign-in not offered to \"alice\": the lid is closed"),
        qPrintable(joined(pam->syslogLines())));
    // The reader was never asked.
    QCOMPARE(state(), 1);
    QCOMPARE(m_fixture.simulator().callNamesAfter(before), QStringList());

    QVERIFY2(m_logind->setLidClosed(false), qPrintable(m_logind->errorString()));
    pam = newSignIn();
    QVERIFY2(pam->start(user), qPrintable(pam->errorString()));
    // The touch has to wait for this: a finger put down before the scan runs would have no
    // identification to answer.
    QVERIFY(waitForIdentification());
    QCOMPARE(m_fixture.simulator().command("touch alice-thumb"), "ok identify");
    QVERIFY(pam->finish());
    QCOMPARE(pam->result(), "PAM_SUCCESS");
    QCOMPARE(pam->messages(), QStringList {placeFinger});
}

void TestLid::closingWhileWaiting()
{
    std::unique_ptr<PamAuthentication> pam = newSignIn();
    QVERIFY2(pam->start(user), qPrintable(pam->errorString()));
    QVERIFY(waitForIdentification());
    // The expected messages begin with the cue, so it must have been shown before the lid closes.
    QVERIFY(pam->waitForLine(placeFinger));
    QElapsedTimer closed;
    closed.start();
    QVERIFY2(m_logind->setLidClosed(true), qPrintable(m_logind->errorString()));
    QVERIFY(pam->finish());
    QVERIFY2(closed.elapsed() < atOnceMs, qPrintable(QString::number(closed.elapsed())));
    QCOMPARE(pam->result(), "PAM_AUTHINFO_UNAVAIL");
    QCOMPARE(pam->messages(), (QStringList {placeFinger, lidClosed}));
    QVERIFY2(
        pam->syslogLines().contains("fingerprint sign-in ended for \"alice\": the lid was closed"),
        qPrintable(joined(pam->syslogLines())));
    // Nothing is left behind: the scan stopped, the reader free.
    QCOMPARE(state(), 1);
    // Asked once, without waiting: the scan must already be stopped when the sign-in returns.
    QCOMPARE(m_fixture.simulator().command("pending"), idle);
}

void TestLid::settingOff_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<bool>("fingerOffered");

    // The comment puts the setting on the second line, so this row also shows that a line starting
    // with "#" is passed over.
    QTest::newRow("off") << QByteArray("# a USB reader\nlid-closed-means-password = no\n") << true;
    QTest::newRow("on") << QByteArray("lid-closed-means-password = yes\n") << false;
    // The missing "s" is intended. The line says "no", yet the finger is refused, so an unknown
    // name leaves the lid rule on.
    QTest::newRow("a typo keeps the default")
        << QByteArray("lid-closed-means-pasword = no\n") << false;
}

void TestLid::settingOff()
{
    QFETCH(QByteArray, settings);
    QFETCH(bool, fingerOffered);
    const QString path = m_config.filePath("sign-in.conf");
    QVERIFY(FileTree::make(m_config.path(), {"sign-in.conf=" + QString::fromUtf8(settings)}));
    QVERIFY2(m_logind->setLidClosed(true), qPrintable(m_logind->errorString()));
    std::unique_ptr<PamAuthentication> pam = newSignIn();
    PamAuthentication::Options options;
    // Points the module at this row's file, which the next row overwrites under the same name.
    options.moduleArguments = QStringList {"config=" + path};
    QVERIFY2(pam->start(user, options), qPrintable(pam->errorString()));
    if (fingerOffered) {
        QVERIFY(waitForIdentification());
        QCOMPARE(m_fixture.simulator().command("touch alice-thumb"), "ok identify");
    }
    QVERIFY(pam->finish());
    QCOMPARE(pam->result(), fingerOffered ? "PAM_SUCCESS" : "PAM_AUTHINFO_UNAVAIL");
    QCOMPARE(pam->messages(), QStringList {fingerOffered ? placeFinger : lidClosed});
    // Matches the start of the row's name, so the two have to be changed together.
    if (QByteArray(QTest::currentDataTag()).startsWith("a typo"))
        QVERIFY2(pam->syslogLines().contains(
                     path + ":1: unknown setting \"lid-closed-means-pasword\"; ignored"),
            qPrintable(joined(pam->syslogLines())));
}

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestLid)

#include "tst_lid.moc"
