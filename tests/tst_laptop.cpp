// A closed lid and finger sign-in, with logind's stand-in on the bus giving
// the lid: the real pam_goodix.so, and Debian's pam_fprintd.so through
// goodix-fprint-bridge, each in a PAM stack (pam_wrapper) against the real
// daemon. With the lid closed the finger is not asked for; a lid closed while
// the finger is awaited ends the wait at once; opened again, the finger is
// asked for again; the administrator's setting turns it off. And a sign-in
// waiting across a suspend, answered by the finger after resume.
#include "bridgeprocess.h"
#include "filetree.h"
#include "logindmock.h"
#include "pamauthentication.h"
#include "polkitmock.h"
#include "servicefixture.h"
#include "testusers.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>
#include <unistd.h>

namespace {

// Runs every scenario as a PAM sign-in in a stack of its own against a daemon started afresh. The
// bus and the polkit mock are set up once; the logind mock, the finger templates, the recorded
// password sign-in and the daemon are renewed for each test function and data row. A test moves
// the lid or announces sleep through the logind mock, touches the reader through the simulator,
// then reads the sign-in's result, messages and log. Where the finger is awaited, the test first
// waits until the simulator reports an identification, so no touch or lid change comes too early.
const QString user = TestUsers::alice.name;
// Messages are compared as whole strings, so the prefix counts as well: the cue must arrive as
// info, the refusal as an error.
const QString placeFinger = "info: Place your finger on the fingerprint reader";
const QString lidClosed = "error: The lid is closed: use your password";
const QString idle = "ok enroll=0 identify=0";
// What "at once" means to the person at the terminal.
constexpr qint64 atOnceMs = 1000;

// pam_fprintd's words, and its options as Debian's profile gives them.
const QString fprintdPlaceFinger = "info: Place your right index finger on the fingerprint reader";
// The timeout of 10 seconds is ten times atOnceMs, so a wait that merely ran out cannot pass for
// one the lid ended.
const QStringList fprintdOptions = {"max-tries=1", "timeout=10"};

// For failure texts: the brackets keep an empty list visible as "[]", and two lines a and b read
// "[a | b]".
QString joined(const QStringList &lines)
{
    return '[' + lines.join(" | ") + ']';
}

} // namespace

// Members are destroyed in reverse order, so the mocks and the bridge, declared after m_fixture,
// go before the bus they are connected to.
class TestLaptop : public QObject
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
    void throughTheBridge_data();
    void throughTheBridge();
    void signInAcrossSleep();

private:
    std::unique_ptr<PamAuthentication> newSignIn();
    bool waitForIdentification();
    int state();

    TestUsers m_users;
    ServiceFixture m_fixture;
    // A new mock for each test keeps a lid closed in one from staying closed in the next. The
    // tests count on it starting with the lid open: closingWhileWaiting() never opens it.
    std::unique_ptr<LogindMock> m_logind;
    std::unique_ptr<PolkitMock> m_polkit;
    // Null except during throughTheBridge(), which is why cleanup() checks it first.
    std::unique_ptr<BridgeProcess> m_bridge;
    QTemporaryDir m_config;
    QString m_pamFprintd;
};

// A skip or a failed check here keeps all the test functions from running, so they may rely on the
// bus, the users and the path of pam_fprintd.so being there.
void TestLaptop::initTestCase()
{
    if (geteuid() != 0)
        QSKIP("needs root: the module and the daemon share a mount namespace set up as root");
    QVERIFY(m_config.isValid());
    QDirIterator found(
        FPRINT_PACKAGES, {"pam_fprintd.so"}, QDir::Files, QDirIterator::Subdirectories);
    QVERIFY2(found.hasNext(), "pam_fprintd.so is not unpacked: run the test fprint-packages");
    m_pamFprintd = found.next();
    QVERIFY2(m_users.install(), qPrintable(m_users.errorString()));
    QVERIFY2(m_fixture.startBus(), qPrintable(m_fixture.errorString()));
    m_polkit = std::make_unique<PolkitMock>(m_fixture.bus().address());
    QVERIFY2(m_polkit->start(), qPrintable(m_polkit->errorString()));
}

// The daemon starts last, so that it finds logind on the bus and the templates and the password
// record on disk. The thumb serves the tests of pam_goodix, the right index finger the one through
// the bridge.
void TestLaptop::init()
{
    m_logind = std::make_unique<LogindMock>(m_fixture.bus().address());
    QVERIFY2(m_logind->start(), qPrintable(m_logind->errorString()));
    QVERIFY(FileTree::make(m_fixture.service().root(),
        {SimulatorControl::templateFile(user, "thumb"),
            SimulatorControl::templateFile(user, "right-index-finger")}));
    // A password sign-in a moment ago: the finger is offered.
    QString error;
    QVERIFY2(m_fixture.service().recordPasswordSignIn(
                 TestUsers::alice.uid, qint64(std::time(nullptr)), true, &error),
        qPrintable(error));
    QVERIFY_SERVICE_STARTS(m_fixture);
}

// A failed check returns from the test function at once, so whatever must be undone is undone here
// and not at a test's end. The bridge stops before the daemon, and the daemon before the logind
// mock it listens to.
void TestLaptop::cleanup()
{
    if (m_bridge) {
        m_bridge->stop();
        m_bridge.reset();
    }
    // Processes started by later tests would otherwise inherit the bridge's settings file.
    qunsetenv("GOODIX_SIGN_IN_CONF");
    m_fixture.stop();
    m_logind.reset();
}

std::unique_ptr<PamAuthentication> TestLaptop::newSignIn()
{
    return std::make_unique<PamAuthentication>(m_fixture.service().root(),
        m_fixture.service().runDir(), m_fixture.bus().address(), m_fixture.service().keptDir());
}

// Compares the simulator's full answer, so an enrolment running beside the identification would
// not count as the expected state.
bool TestLaptop::waitForIdentification()
{
    return m_fixture.simulator().waitForPending("ok enroll=0 identify=1");
}

int TestLaptop::state()
{
    return m_fixture.proxy().state();
}

void TestLaptop::closedThenOpened()
{
    QVERIFY2(m_logind->setLidClosed(true), qPrintable(m_logind->errorString()));
    // Marks where the simulator's record stands before the sign-in, so that callNamesAfter()
    // returns just the library calls made since.
    const int before = m_fixture.simulator().recordCount();
    std::unique_ptr<PamAuthentication> pam = newSignIn();
    QVERIFY2(pam->start(user), qPrintable(pam->errorString()));
    QVERIFY(pam->finish());
    QCOMPARE(pam->result(), "PAM_AUTHINFO_UNAVAIL");
    QCOMPARE(pam->messages(), QStringList {lidClosed});
    QVERIFY2(pam->elapsedMs() < atOnceMs, qPrintable(QString::number(pam->elapsedMs())));
    QVERIFY2(pam->syslogLines().contains(
                 "fingerprint sign-in not offered to \"alice\": the lid is closed"),
        qPrintable(joined(pam->syslogLines())));
    // The reader was never asked.
    QCOMPARE(state(), 1);
    QCOMPARE(m_fixture.simulator().callNamesAfter(before), QStringList());

    // The same daemon goes on running, so this also shows that an earlier refusal does not outlast
    // the closed lid.
    QVERIFY2(m_logind->setLidClosed(false), qPrintable(m_logind->errorString()));
    pam = newSignIn();
    QVERIFY2(pam->start(user), qPrintable(pam->errorString()));
    QVERIFY(waitForIdentification());
    QCOMPARE(m_fixture.simulator().command("touch alice-thumb"), "ok identify");
    QVERIFY(pam->finish());
    QCOMPARE(pam->result(), "PAM_SUCCESS");
    QCOMPARE(pam->messages(), QStringList {placeFinger});
}

void TestLaptop::closingWhileWaiting()
{
    std::unique_ptr<PamAuthentication> pam = newSignIn();
    QVERIFY2(pam->start(user), qPrintable(pam->errorString()));
    QVERIFY(waitForIdentification());
    // The scan and the cue reach the test by different ways, so both are awaited: closing the lid
    // before the cue was shown could change the list of messages expected below.
    QVERIFY(pam->waitForLine(placeFinger));
    QElapsedTimer closed;
    // Started before the lid is moved, so the limit covers the whole way from logind's change to
    // the end of the sign-in, but not the time spent waiting beforehand.
    closed.start();
    QVERIFY2(m_logind->setLidClosed(true), qPrintable(m_logind->errorString()));
    QVERIFY(pam->finish());
    QVERIFY2(closed.elapsed() < atOnceMs, qPrintable(QString::number(closed.elapsed())));
    QCOMPARE(pam->result(), "PAM_AUTHINFO_UNAVAIL");
    // The extra parentheses are needed: braces do not shield a comma from the preprocessor, which
    // would split the list into two macro arguments.
    QCOMPARE(pam->messages(), (QStringList {placeFinger, lidClosed}));
    QVERIFY2(
        pam->syslogLines().contains("fingerprint sign-in ended for \"alice\": the lid was closed"),
        qPrintable(joined(pam->syslogLines())));
    // Nothing is left behind: the scan stopped, the reader free.
    QCOMPARE(state(), 1);
    QCOMPARE(m_fixture.simulator().command("pending"), idle);
}

void TestLaptop::settingOff_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<bool>("fingerOffered");

    QTest::newRow("off") << QByteArray("# a USB reader\nlid-closed-means-password = no\n") << true;
    // With the lid closed in every row, "yes" must give the same refusal as the misspelt name
    // below, whose "no" has no effect.
    QTest::newRow("on") << QByteArray("lid-closed-means-password = yes\n") << false;
    QTest::newRow("a typo keeps the default")
        << QByteArray("lid-closed-means-pasword = no\n") << false;
}

void TestLaptop::settingOff()
{
    QFETCH(QByteArray, settings);
    QFETCH(bool, fingerOffered);
    const QString path = m_config.filePath("sign-in.conf");
    // The entry is a file name, "=" and the contents. The settings contain "=" too, so the test
    // counts on the first one ending the name.
    QVERIFY(FileTree::make(m_config.path(), {"sign-in.conf=" + QString::fromUtf8(settings)}));
    QVERIFY2(m_logind->setLidClosed(true), qPrintable(m_logind->errorString()));
    std::unique_ptr<PamAuthentication> pam = newSignIn();
    PamAuthentication::Options options;
    options.moduleArguments = QStringList {"config=" + path};
    QVERIFY2(pam->start(user, options), qPrintable(pam->errorString()));
    // In the other rows no identification ever becomes pending, and waiting for one would fail the
    // test.
    if (fingerOffered) {
        QVERIFY(waitForIdentification());
        QCOMPARE(m_fixture.simulator().command("touch alice-thumb"), "ok identify");
    }
    QVERIFY(pam->finish());
    QCOMPARE(pam->result(), fingerOffered ? "PAM_SUCCESS" : "PAM_AUTHINFO_UNAVAIL");
    QCOMPARE(pam->messages(), QStringList {fingerOffered ? placeFinger : lidClosed});
    // Tied to the row's name in settingOff_data(): rename the row and this check silently drops
    // out. The 1 after the path is the line of the misspelt setting.
    if (QByteArray(QTest::currentDataTag()).startsWith("a typo"))
        QVERIFY2(pam->syslogLines().contains(
                     path + ":1: unknown setting \"lid-closed-means-pasword\"; ignored"),
            qPrintable(joined(pam->syslogLines())));
}

void TestLaptop::throughTheBridge_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<bool>("closedAtStart");
    QTest::addColumn<bool>("fingerOffered");

    QTest::newRow("lid open") << QByteArray() << false << true;
    QTest::newRow("lid closed") << QByteArray() << true << false;
    // Here fingerOffered is false although the finger is asked for: it tells whether the sign-in
    // ends by the finger. The word "closing" in the name selects the branch in throughTheBridge().
    QTest::newRow("lid closing while waiting") << QByteArray() << false << false;
    QTest::newRow("lid closed, setting off")
        << QByteArray("lid-closed-means-password = no\n") << true << true;
}

void TestLaptop::throughTheBridge()
{
    QFETCH(QByteArray, settings);
    QFETCH(bool, closedAtStart);
    QFETCH(bool, fingerOffered);
    // The bridge reads the settings at each verification, from the file
    // its environment names.
    QVERIFY(FileTree::make(m_config.path(), {"bridge.conf=" + QString::fromUtf8(settings)}));
    // Must be set before the bridge starts, since a process gets its copy of the environment at
    // its start.
    qputenv("GOODIX_SIGN_IN_CONF", m_config.filePath("bridge.conf").toUtf8());
    m_bridge = std::make_unique<BridgeProcess>(m_fixture.bus(), m_fixture.service());
    QVERIFY2(m_bridge->start(), qPrintable(m_bridge->errorString()));
    QVERIFY2(m_logind->setLidClosed(closedAtStart), qPrintable(m_logind->errorString()));

    std::unique_ptr<PamAuthentication> pam = newSignIn();
    PamAuthentication::Options options;
    options.modulePath = m_pamFprintd;
    options.moduleArguments = fprintdOptions;
    QVERIFY2(pam->start(user, options), qPrintable(pam->errorString()));
    const bool closing = QByteArray(QTest::currentDataTag()).contains("closing");
    QElapsedTimer closed;
    // The row "lid closed" takes neither branch: its sign-in has to end with no help from the
    // test.
    if (closing) {
        QVERIFY(waitForIdentification());
        QVERIFY(pam->waitForLine(fprintdPlaceFinger));
        closed.start();
        QVERIFY2(m_logind->setLidClosed(true), qPrintable(m_logind->errorString()));
    } else if (fingerOffered) {
        QVERIFY(waitForIdentification());
        QCOMPARE(m_fixture.simulator().command("touch alice-right-index-finger"), "ok identify");
    }
    QVERIFY2(pam->finish(), qPrintable(pam->errorString()));
    // Two clocks: a lid closed midway is timed from its closing, a refusal from the start of the
    // sign-in. A successful sign-in has no limit.
    if (closing)
        QVERIFY2(closed.elapsed() < atOnceMs, qPrintable(QString::number(closed.elapsed())));
    else if (!fingerOffered)
        QVERIFY2(pam->elapsedMs() < atOnceMs, qPrintable(QString::number(pam->elapsedMs())));
    // The password comes next: pam_fprintd gives way without a word of its
    // own, and the bridge's log says why.
    QCOMPARE(pam->result(), fingerOffered ? "PAM_SUCCESS" : "PAM_AUTHINFO_UNAVAIL");
    // The cue is missing only if the lid was closed from the start and the setting left on. For
    // "lid closing while waiting" closedAtStart is false, so the cue is expected; for "setting
    // off" fingerOffered is true, so it is expected too.
    QCOMPARE(pam->messages(),
        closedAtStart && !fingerOffered ? QStringList() : QStringList {fprintdPlaceFinger});
    if (!fingerOffered)
        QVERIFY2(m_bridge->log().contains(
                     closing ? "ended: the lid was closed" : "not offered: the lid is closed"),
            qPrintable(m_bridge->log()));
    // Polled, unlike in closingWhileWaiting(): the reader may be released through the bridge a
    // little after the PAM module has returned.
    QTRY_COMPARE(state(), 1);
    QVERIFY(m_fixture.simulator().waitForPending(idle));
}

void TestLaptop::signInAcrossSleep()
{
    std::unique_ptr<PamAuthentication> pam = newSignIn();
    QVERIFY2(pam->start(user), qPrintable(pam->errorString()));
    QVERIFY(waitForIdentification());
    QVERIFY(pam->waitForLine(placeFinger));
    // The daemon's inhibitor is what makes logind wait for it. It must be held before sleep is
    // announced, or the count of 0 awaited below would prove nothing.
    QVERIFY2(m_logind->waitForInhibitors(1), qPrintable(m_fixture.service().log()));
    QVERIFY2(m_logind->prepareForSleep(true), qPrintable(m_logind->errorString()));
    // The released inhibitor is the daemon's word that it is ready, so the simulated reader is
    // suspended only after it. On the way back the reader resumes first, and then the end of sleep
    // is announced.
    QVERIFY2(m_logind->waitForInhibitors(0), qPrintable(m_fixture.service().log()));
    QVERIFY_SIMULATOR(m_fixture.simulator(), "suspend");
    QVERIFY_SIMULATOR(m_fixture.simulator(), "resume");
    QVERIFY2(m_logind->prepareForSleep(false), qPrintable(m_logind->errorString()));
    // No second start(): the sign-in begun before the sleep is still the one waiting, and the
    // daemon has to have an identification running for it again.
    QVERIFY(waitForIdentification());
    QCOMPARE(m_fixture.simulator().command("touch alice-thumb"), "ok identify");
    QVERIFY(pam->finish());
    QCOMPARE(pam->result(), "PAM_SUCCESS");
    // The person saw the one cue, nothing of the sleep.
    QCOMPARE(pam->messages(), QStringList {placeFinger});
}

QTEST_GUILESS_MAIN(TestLaptop)

#include "tst_laptop.moc"
