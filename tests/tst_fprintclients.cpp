// The desktops' own clients of the fingerprint API, unchanged, against
// goodix-fprint-bridge, the real daemon and the simulated sensor: Debian's
// pam_fprintd.so in a PAM stack (pam_wrapper) and the fprintd-enroll, -list,
// -verify and -delete tools, unpacked from their packages into the build
// tree (tests/fprint-packages.sh). And the bridge's introspection beside the
// interface descriptions those packages publish.
#include "bridgeprocess.h"
#include "filetree.h"
#include "pamauthentication.h"
#include "polkitmock.h"
#include "servicefixture.h"
#include "testusers.h"

#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <QXmlStreamReader>

#include <ctime>
#include <memory>
#include <unistd.h>

namespace {

// Root of the tree the Debian packages were unpacked into, fixed at build time. The PAM module,
// the tools, the interface XML and the pam-configs profile are all looked up below it.
const QString packages = QStringLiteral(FPRINT_PACKAGES);
const QString alice = QLatin1String(TestUsers::alice.name);
const uint aliceUid = TestUsers::alice.uid;
const uint malloryUid = TestUsers::mallory.uid;
// The two polkit actions the tests grant. init() withdraws them again, so a test that needs one
// has to grant it itself.
const QString verifyAction = QStringLiteral("net.reactivated.fprint.device.verify");
const QString enrollAction = QStringLiteral("net.reactivated.fprint.device.enroll");

// Called with a user and a finger name, it gives one entry of the tree that startAll() lays out: a
// print that is enrolled before the daemon starts.
const auto enrolled = &SimulatorControl::templateFile;

// Messages are compared with their kind in front ("info: ", "error: ", "prompt: "), so a text
// shown through the wrong kind of PAM message fails too. The finger is named because alice has
// just one print, her right index finger.
const QString placeFinger
    = QStringLiteral("info: Place your right index finger on the fingerprint reader");
const QString noMatch = QStringLiteral("error: Failed to match fingerprint");

// An interface of an introspection document as comparable lines: its
// methods with their arguments, signals and properties.
QStringList members(const QString &xml, const QString &interface)
{
    // Each member becomes one line, such as "method Claim(in s username)". Two documents that
    // differ only in layout, comments, annotations or the order of members then compare equal.
    QStringList lines;
    QXmlStreamReader reader(xml);
    // True only between the start and end tags of the wanted interface, so others in the same
    // document, such as the standard D-Bus ones, add nothing.
    bool inside = false;
    QString member;
    QStringList arguments;
    while (!reader.atEnd()) {
        // Malformed XML makes atEnd() true, so the loop ends with the lines gathered so far. A
        // broken document therefore shows up as missing members.
        reader.readNext();
        const QXmlStreamAttributes attributes = reader.attributes();
        const QStringRef name = reader.name();
        if (reader.isStartElement() && name == QLatin1String("interface")) {
            // Set anew at each interface start tag. This branch has to come before the one that
            // skips everything outside, or no interface would ever be entered.
            inside = attributes.value(QLatin1String("name")) == interface;
        } else if (!inside) {
            continue;
        } else if (reader.isStartElement()
            && (name == QLatin1String("method") || name == QLatin1String("signal"))) {
            // Only remembered here: the arguments are child elements, so the line can't be written
            // before the end tag.
            member = name + QLatin1Char(' ') + attributes.value(QLatin1String("name"));
            arguments.clear();
        } else if (reader.isStartElement() && name == QLatin1String("arg")) {
            // Signal arguments often carry no direction, which leaves a leading space: " s result"
            // is trimmed to "s result". A missing name leaves a trailing space, trimmed as well.
            arguments << QStringLiteral("%1 %2 %3")
                             .arg(attributes.value(QLatin1String("direction")).toString(),
                                 attributes.value(QLatin1String("type")).toString(),
                                 attributes.value(QLatin1String("name")).toString())
                             .trimmed();
        } else if (reader.isEndElement()
            && (name == QLatin1String("method") || name == QLatin1String("signal"))) {
            // The reader reports an end element for a self-closing tag too, so a method without
            // arguments still gives a line, "method Release()".
            lines << member + QLatin1Char('(') + arguments.join(QStringLiteral(", "))
                    + QLatin1Char(')');
        } else if (reader.isStartElement() && name == QLatin1String("property")) {
            // Complete at the start tag, as all three parts are attributes. Annotations nested in
            // the property are passed over.
            lines << QStringLiteral("property %1 %2 %3")
                         .arg(attributes.value(QLatin1String("name")).toString(),
                             attributes.value(QLatin1String("type")).toString(),
                             attributes.value(QLatin1String("access")).toString());
        } else if (reader.isEndElement() && name == QLatin1String("interface")) {
            inside = false;
        }
    }
    // Makes the order of the members irrelevant. The order of arguments inside a member still
    // counts, since it is part of the call's signature.
    lines.sort();
    return lines;
}

// What a finished tool leaves behind. Tests pass out as the failure text, so that a failed check
// shows what the tool said.
struct Run
{
    // Stays -1 when the tool didn't end normally in time. A real exit code is never negative, so
    // the two can't be confused.
    int exitCode = -1;
    // Standard output and standard error together, in the order they were written.
    QString out;
};

} // namespace

// The users, the bus and the polkit mock are set up once in initTestCase() and serve all rows. The
// daemon, the simulator and the bridge are started by startAll() in each row and stopped by
// cleanup(). Members are destroyed in reverse order, so the bridge and the mock go before the
// fixture whose bus they use.
class TestFprintClients : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    // Qt Test calls init() and cleanup() around each data row, not just around each test function,
    // so no row inherits a running daemon or a grant from the row before.
    void init();
    void cleanup();

    void introspectionMatchesThePeer_data();
    void introspectionMatchesThePeer();
    void pamFprintdOutcomes_data();
    void pamFprintdOutcomes();
    void pamFprintdTwoUsers_data();
    void pamFprintdTwoUsers();
    void toolsEnrollListVerifyDelete_data();
    void toolsEnrollListVerifyDelete();
    void pamFprintdKeepsThePasswordTheMasterKey();
    void signInsPastAnIdleClaim_data();
    void signInsPastAnIdleClaim();

private:
    // Lays out `tree` below the service's root, starts the daemon and, unless told otherwise, the
    // bridge. On failure it prints the reason and returns false, so callers wrap it in QVERIFY.
    bool startAll(const QStringList &tree, bool withBridge = true);
    // A tool from the package as `uid`, touching the sensor with each of
    // `touches` whenever a scan waits for one.
    Run runTool(uint uid, const QString &tool, const QStringList &arguments,
        const QStringList &touches = {});

    TestUsers m_users;
    ServiceFixture m_fixture;
    // Null in a row without the bridge, and between rows.
    std::unique_ptr<BridgeProcess> m_bridge;
    // Created only in initTestCase(), because it needs the address of a bus that is already
    // running.
    std::unique_ptr<PolkitMock> m_polkit;
    // Full path of the unpacked pam_fprintd.so, for use in the PAM stacks.
    QString m_pamModule;
    // Holds the password file of the master key test. The directory is removed with the test
    // object.
    QTemporaryDir m_passwords;
};

void TestFprintClients::initTestCase()
{
    // A skip in initTestCase() skips all the tests. Without root, setpriv could not switch to
    // alice or mallory either.
    if (geteuid() != 0)
        QSKIP("needs root: callers of other uids, and the daemon's mount namespace");
    // Searched for recursively, as the directory of PAM modules differs between architectures.
    QDirIterator found(
        packages, {QStringLiteral("pam_fprintd.so")}, QDir::Files, QDirIterator::Subdirectories);
    // Must be checked before next(), which needs an entry to return.
    QVERIFY2(found.hasNext(), "pam_fprintd.so is not unpacked: run the test fprint-packages");
    m_pamModule = found.next();
    QVERIFY2(m_users.install(), qPrintable(m_users.errorString()));
    QVERIFY2(m_fixture.startBus(), qPrintable(m_fixture.errorString()));
    // Takes what follows the first '=': "unix:path=/tmp/x/bus" gives "/tmp/x/bus". A trailing
    // ",guid=..." does no harm, since only the directory part is used below.
    const QString socket = m_fixture.bus().address().section(QLatin1Char('='), 1);
    // Callers with other uids need search permission on the directory to reach the socket in it.
    // The group gets no bits, which doesn't affect tools started by setpriv with their own gid and
    // no supplementary groups.
    QVERIFY(QFile::setPermissions(QFileInfo(socket).path(),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
            | QFile::ExeOther));
    // Runs for the whole test program, so what it allows outlasts a row until init() clears it.
    m_polkit = std::make_unique<PolkitMock>(m_fixture.bus().address());
    QVERIFY2(m_polkit->start(), qPrintable(m_polkit->errorString()));
}

void TestFprintClients::init()
{
    // These are the two users that tests give actions to. Starting from none, a row can't pass
    // thanks to a grant left by an earlier one.
    QVERIFY(m_polkit->setAllowed(aliceUid, {}));
    QVERIFY(m_polkit->setAllowed(malloryUid, {}));
}

void TestFprintClients::cleanup()
{
    // Also runs after a check has failed and left the test early, so the bridge may be missing or
    // only half started. It goes first, while the daemon it talks to is still there.
    if (m_bridge) {
        m_bridge->stop();
        m_bridge.reset();
    }
    m_fixture.stop();
}

bool TestFprintClients::startAll(const QStringList &tree, bool withBridge)
{
    // The tree has to be complete before the daemon starts. If making it fails, the daemon isn't
    // started at all.
    if (!FileTree::make(m_fixture.service().root(), tree) || !m_fixture.start()) {
        qWarning("%s", qPrintable(m_fixture.errorString()));
        return false;
    }
    if (!withBridge)
        return true;
    // Each user signed in with the password a moment ago: the finger is offered.
    for (const uint uid : {0u, TestUsers::alice.uid, TestUsers::bob.uid, TestUsers::mallory.uid,
             TestUsers::nobody.uid}) {
        QString error;
        // The true marks the password as given since boot. With false the first sign-in has to use
        // the password, as the last part of the master key test shows, and the rows that expect a
        // scan would get none.
        if (!m_fixture.service().recordPasswordSignIn(
                uid, qint64(std::time(nullptr)), true, &error)) {
            qWarning("%s", qPrintable(error));
            return false;
        }
    }
    // Started last, when the bus, the daemon and the sign-in records are in place. It is stored
    // before start(), so cleanup() also stops one that failed to come up.
    m_bridge = std::make_unique<BridgeProcess>(m_fixture.bus(), m_fixture.service());
    if (!m_bridge->start()) {
        qWarning("%s", qPrintable(m_bridge->errorString()));
        return false;
    }
    return true;
}

Run TestFprintClients::runTool(
    uint uid, const QString &tool, const QStringList &arguments, const QStringList &touches)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The system bus address is taken from this variable, so the tool talks to the test's bus and
    // not to the machine's own.
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_fixture.bus().address());
    // The tests look for the tools' English texts, which a translated locale would change.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    // setpriv switches uid and gid and then becomes the tool itself, so the exit code read below
    // is the tool's. The groups are cleared so that nothing of root's membership is left.
    process.start(QStringLiteral("setpriv"),
        QStringList {QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(uid),
            QStringLiteral("--clear-groups"), packages + QStringLiteral("/usr/bin/") + tool}
            + arguments);
    for (const QString &touch : touches) {
        // The first word of a touch says which kind of scan must be waiting. "enroll touch
        // alice-print" waits for enroll=1, any other first word for identify=1. Waiting before
        // each touch ties it to a scan that is really running.
        if (!m_fixture.simulator().waitForPending(touch.startsWith(QLatin1String("enroll "))
                    ? QStringLiteral("ok enroll=1 identify=0")
                    : QStringLiteral("ok enroll=0 identify=1"))) {
            // The remaining touches are dropped, as they would wait in vain too. The tool still
            // runs to its end, and its output shows the test why no scan came.
            qWarning("%s waits for no touch", qPrintable(tool));
            break;
        }
        // Drops the first word and sends the rest: "identify touch mallory-thumb" becomes "touch
        // mallory-thumb".
        m_fixture.simulator().command(touch.section(QLatin1Char(' '), 1));
    }
    Run run;
    // A tool still running after 60 seconds, or ended by a signal, keeps -1. The destructor of
    // QProcess kills one that is still running.
    if (process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit)
        run.exitCode = process.exitCode();
    run.out = QString::fromUtf8(process.readAll());
    return run;
}

void TestFprintClients::introspectionMatchesThePeer_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("interface");
    QTest::newRow("manager") << "/net/reactivated/Fprint/Manager"
                             << "net.reactivated.Fprint.Manager";
    QTest::newRow("device") << "/net/reactivated/Fprint/Device/0"
                            << "net.reactivated.Fprint.Device";
}

void TestFprintClients::introspectionMatchesThePeer()
{
    QFETCH(QString, path);
    QFETCH(QString, interface);
    // No prints are needed, as only the interfaces are looked at.
    QVERIFY(startAll({}));
    // The packages name each file after its interface, so the column serves both for the path and
    // for the filter.
    QFile published(packages + QStringLiteral("/usr/share/dbus-1/interfaces/")
        + interface + QStringLiteral(".xml"));
    QVERIFY(published.open(QIODevice::ReadOnly));
    const QStringList expected = members(QString::fromUtf8(published.readAll()), interface);
    // Two empty lists would compare equal, so a misspelt interface name could otherwise pass
    // unnoticed.
    QVERIFY(!expected.isEmpty());
    const QDBusMessage reply = m_fixture.bus().connection().call(
        QDBusMessage::createMethodCall(QStringLiteral("net.reactivated.Fprint"), path,
            QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect")));
    // Checked first, so that an error reply is reported as such and not as a list of missing
    // members.
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    // The bridge's document may describe further interfaces, which members() leaves out. The
    // wanted one must match in both directions: an extra member fails as much as a missing one.
    QCOMPARE(members(reply.arguments().value(0).toString(), interface), expected);
}

void TestFprintClients::pamFprintdOutcomes_data()
{
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<bool>("withBridge");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("touches");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QStringList>("messages");

    const QStringList alone {enrolled(alice, QStringLiteral("right-index-finger"))};
    const QString match = QStringLiteral("touch alice-right-index-finger");
    const QString stranger = QStringLiteral("touch mallory-thumb");
    // One try and ten seconds. The rows "a poor capture" and "time-out" depend on these values.
    const QStringList debian {QStringLiteral("max-tries=1"), QStringLiteral("timeout=10")};
    QTest::newRow("match") << alone << true << debian << QStringList {match} << "PAM_SUCCESS"
                           << QStringList {placeFinger};
    // A poor capture doesn't use up a try: with max-tries=1 the second touch is still accepted.
    QTest::newRow("a poor capture, then a match")
        << alone << true << debian << QStringList {match + " poor", match} << "PAM_SUCCESS"
        << QStringList {placeFinger, "error: Place your finger on the reader again"};
    // Each of the two touches gives a prompt and an error, four messages in all, and the second
    // failure uses up max-tries=2.
    QTest::newRow("no match until max-tries")
        << alone << true
        << QStringList {QStringLiteral("max-tries=2"), QStringLiteral("timeout=10")}
        << QStringList {stranger, stranger} << "PAM_MAXTRIES"
        << QStringList {placeFinger, noMatch, placeFinger, noMatch};
    // With nothing to verify, the module gives up before it prompts. No message and no touch are
    // expected.
    QTest::newRow("no prints") << QStringList() << true << debian << QStringList()
                               << "PAM_AUTHINFO_UNAVAIL" << QStringList();
    // "thumb" is not a finger name of the fprintd interface, which has "left-thumb" and
    // "right-thumb". For the client alice then has no prints, and the outcome is that of the row
    // above.
    QTest::newRow("a finger under a name of its own")
        << QStringList {enrolled(alice, QStringLiteral("thumb"))} << true << debian << QStringList()
        << "PAM_AUTHINFO_UNAVAIL" << QStringList();
    // bob's print must not change what alice is asked: the prompt still names her right index
    // finger.
    QTest::newRow("another user enrolled")
        << QStringList {alone.first(),
               enrolled(QStringLiteral("bob"), QStringLiteral("left-thumb"))}
        << true << debian << QStringList {match} << "PAM_SUCCESS" << QStringList {placeFinger};
    // Nobody answers on the bus, which must look to the PAM stack just like a user without prints.
    QTest::newRow("no service") << alone << false << debian << QStringList()
                                << "PAM_AUTHINFO_UNAVAIL" << QStringList();
    // No touch comes, so this row takes the ten seconds of timeout=10.
    QTest::newRow("time-out") << alone << true << debian << QStringList() << "PAM_AUTHINFO_UNAVAIL"
                              << QStringList {placeFinger, "info: Verification timed out"};
}

void TestFprintClients::pamFprintdOutcomes()
{
    QFETCH(QStringList, tree);
    QFETCH(bool, withBridge);
    QFETCH(QStringList, options);
    QFETCH(QStringList, touches);
    QFETCH(QString, result);
    QFETCH(QStringList, messages);
    QVERIFY(startAll(tree, withBridge));

    PamAuthentication pam(
        m_fixture.service().root(), m_fixture.service().runDir(), m_fixture.bus().address());
    PamAuthentication::Options pamOptions;
    // Puts Debian's module into the stack. signInsPastAnIdleClaim() leaves the path unset and gets
    // pam_goodix.
    pamOptions.modulePath = m_pamModule;
    pamOptions.moduleArguments = options;
    // Returns while the sign-in is still going on, so the touches can be given in the middle of
    // it. finish() then waits for the result.
    QVERIFY2(pam.start(alice, pamOptions), qPrintable(pam.errorString()));
    for (const QString &touch : qAsConst(touches)) {
        // Waiting before each touch matters most in the rows with two: the second must meet the
        // next scan.
        QVERIFY(m_fixture.simulator().waitForPending(QStringLiteral("ok enroll=0 identify=1")));
        QVERIFY_SIMULATOR(m_fixture.simulator(), touch);
    }
    QVERIFY2(pam.finish(), qPrintable(pam.errorString()));
    QCOMPARE(pam.result(), result);
    // Joined to one string, so that a mismatch prints the whole conversation and not just the
    // first differing element.
    QCOMPARE(pam.messages().join(QLatin1Char('|')), messages.join(QLatin1Char('|')));
    // pam_fprintd leaves without a word: the bridge gave back the claim
    // and stopped the scan.
    QTRY_COMPARE(m_fixture.proxy().state(), 1);
    // The row without the bridge passes here as well, as no scan was ever started.
    QVERIFY(m_fixture.simulator().waitForPending(QStringLiteral("ok enroll=0 identify=0")));
}

void TestFprintClients::pamFprintdTwoUsers_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("finger"); // whose finger touches the reader
    QTest::addColumn<QString>("accounts"); // what the simulated library names with a match
    QTest::addColumn<QString>("result");
    QTest::addColumn<QStringList>("messages");

    const QString bob = QLatin1String(TestUsers::bob.name);
    const QStringList signedIn {placeFinger};
    const QStringList notRecognised {placeFinger, noMatch};
    // While the library names the account, the outcome depends only on whether the finger belongs
    // to the user who signs in. These four rows cover both users with both fingers.
    QTest::newRow("alice, her finger") << alice << alice << "named"
                                       << "PAM_SUCCESS" << signedIn;
    QTest::newRow("alice, bob's finger") << alice << bob << "named"
                                         << "PAM_MAXTRIES" << notRecognised;
    QTest::newRow("bob, his finger") << bob << bob << "named"
                                     << "PAM_SUCCESS" << signedIn;
    QTest::newRow("bob, alice's finger") << bob << alice << "named"
                                         << "PAM_MAXTRIES" << notRecognised;
    // A library that names nobody: no finger can be told apart, so none
    // counts while both have fingers.
    QTest::newRow("names nobody: alice, her finger") << alice << alice << "nobody"
                                                     << "PAM_MAXTRIES" << notRecognised;
    QTest::newRow("names nobody: bob, alice's finger") << bob << alice << "nobody"
                                                       << "PAM_MAXTRIES" << notRecognised;
}

void TestFprintClients::pamFprintdTwoUsers()
{
    QFETCH(QString, user);
    QFETCH(QString, finger);
    QFETCH(QString, accounts);
    QFETCH(QString, result);
    QFETCH(QStringList, messages);
    const QString bob = QLatin1String(TestUsers::bob.name);
    // Both users enroll the same finger name, so the prompt is the same for both and can't give
    // away whose print matched.
    QVERIFY(startAll({enrolled(alice, QStringLiteral("right-index-finger")),
        enrolled(bob, QStringLiteral("right-index-finger"))}));
    // Has to be set before the sign-in starts, as it decides what the match reports.
    QVERIFY_SIMULATOR(m_fixture.simulator(), QStringLiteral("accounts ") + accounts);

    PamAuthentication pam(
        m_fixture.service().root(), m_fixture.service().runDir(), m_fixture.bus().address());
    PamAuthentication::Options pamOptions;
    pamOptions.modulePath = m_pamModule;
    // With one try, a single touch that isn't accepted already ends in PAM_MAXTRIES.
    pamOptions.moduleArguments
        = QStringList {QStringLiteral("max-tries=1"), QStringLiteral("timeout=10")};
    QVERIFY2(pam.start(user, pamOptions), qPrintable(pam.errorString()));
    QVERIFY(m_fixture.simulator().waitForPending(QStringLiteral("ok enroll=0 identify=1")));
    // For the row "alice, bob's finger" this is "touch bob-right-index-finger" while alice signs
    // in.
    QVERIFY_SIMULATOR(
        m_fixture.simulator(), QStringLiteral("touch %1-right-index-finger").arg(finger));
    QVERIFY2(pam.finish(), qPrintable(pam.errorString()));
    QCOMPARE(pam.result(), result);
    QCOMPARE(pam.messages().join(QLatin1Char('|')), messages.join(QLatin1Char('|')));
    QTRY_COMPARE(m_fixture.proxy().state(), 1);
}

void TestFprintClients::toolsEnrollListVerifyDelete_data()
{
    QTest::addColumn<uint>("uid");
    QTest::addColumn<QString>("user");
    // Root acts for alice by naming her, while in the second row alice acts for herself under
    // polkit.
    QTest::newRow("root for alice") << 0u << alice;
    QTest::newRow("alice herself (polkit: verify, enroll)") << aliceUid << alice;
}

void TestFprintClients::toolsEnrollListVerifyDelete()
{
    QFETCH(uint, uid);
    QFETCH(QString, user);
    QVERIFY(startAll({}));
    QVERIFY(m_polkit->setAllowed(aliceUid, {verifyAction, enrollAction}));
    // The name of the simulated finger is independent of the name it is enrolled under:
    // "alice-print" is stored as right-index-finger, the tool's default.
    const QString touch = QStringLiteral("touch ") + user + QStringLiteral("-print");
    // fprintd-enroll and fprintd-verify take the caller when no user is given, so alice's row also
    // covers the empty user name. fprintd-list and fprintd-delete get the name in both rows.
    const QStringList forAlice = uid == 0 ? QStringList {user} : QStringList();

    // Enrollment takes five touches here, each given only when the reader waits for the next one.
    Run run = runTool(uid, QStringLiteral("fprintd-enroll"), forAlice,
        QVector<QString>(5, QStringLiteral("enroll ") + touch).toList());
    QVERIFY2(run.exitCode == 0, qPrintable(run.out));
    QVERIFY2(
        run.out.contains(QLatin1String("Enroll result: enroll-completed")), qPrintable(run.out));
    // One stage for each touch but the last, which completes.
    QCOMPARE(run.out.count(QStringLiteral("Enroll result: enroll-stage-passed")), 4);
    // The two lines must follow each other directly: the fifth touch reports completion alone,
    // without a fifth stage before it.
    QVERIFY2(run.out.contains(QLatin1String("Enroll result: enroll-stage-passed\n"
                                            "Enroll result: enroll-completed")),
        qPrintable(run.out));

    run = runTool(uid, QStringLiteral("fprintd-list"), {user});
    QVERIFY2(run.exitCode == 0, qPrintable(run.out));
    QVERIFY2(run.out.contains(QLatin1String(" - #0: right-index-finger")), qPrintable(run.out));

    // A stranger's finger must give both the verdict in the output and a failing exit code, since
    // scripts rely on the latter.
    run = runTool(uid, QStringLiteral("fprintd-verify"), forAlice,
        {QStringLiteral("identify touch mallory-thumb")});
    QVERIFY2(run.exitCode != 0, qPrintable(run.out));
    QVERIFY2(run.out.contains(QLatin1String("Verify result: verify-no-match (done)")),
        qPrintable(run.out));
    run = runTool(
        uid, QStringLiteral("fprintd-verify"), forAlice, {QStringLiteral("identify ") + touch});
    QVERIFY2(run.exitCode == 0, qPrintable(run.out));
    QVERIFY2(
        run.out.contains(QLatin1String("Verify result: verify-match (done)")), qPrintable(run.out));
    // With one print enrolled, the bridge can name the finger it expects.
    QVERIFY2(run.out.contains(QLatin1String("Verifying: right-index-finger")), qPrintable(run.out));

    // With a second finger, fprintd-verify still asks for the first one, but
    // the reader matches either: the bridge says so.
    const QString thumb = QStringLiteral("touch ") + user + QStringLiteral("-thumb");
    // A different simulated finger, so the verification below can only succeed through the second
    // print.
    run = runTool(uid, QStringLiteral("fprintd-enroll"),
        QStringList {QStringLiteral("-f"), QStringLiteral("left-thumb")} + forAlice,
        QVector<QString>(5, QStringLiteral("enroll ") + thumb).toList());
    QVERIFY2(run.exitCode == 0, qPrintable(run.out));
    run = runTool(
        uid, QStringLiteral("fprintd-verify"), forAlice, {QStringLiteral("identify ") + thumb});
    QVERIFY2(run.exitCode == 0, qPrintable(run.out));
    QVERIFY2(run.out.contains(QLatin1String("Verifying: any")), qPrintable(run.out));
    QVERIFY2(
        run.out.contains(QLatin1String("Verify result: verify-match (done)")), qPrintable(run.out));

    // Deletes both prints at once; the list and the look at the files below confirm that neither
    // is left.
    run = runTool(uid, QStringLiteral("fprintd-delete"), {user});
    QVERIFY2(run.exitCode == 0, qPrintable(run.out));
    run = runTool(uid, QStringLiteral("fprintd-list"), {user});
    QVERIFY2(run.out.contains(QLatin1String("has no fingers enrolled")), qPrintable(run.out));
    // Entries for files have the form "name=content", so the filter keeps files and ignores
    // directories that may stay behind.
    QCOMPARE(
        FileTree::snapshot(m_fixture.service().root()).filter(QStringLiteral("=")), QStringList());
    // Compared without retrying: the tools have ended, and the reader must be free already.
    QCOMPARE(m_fixture.proxy().state(), 1);
}

void TestFprintClients::pamFprintdKeepsThePasswordTheMasterKey()
{
    // Through common-auth as pam-auth-update builds it from Debian's
    // pam_fprintd profile and ours that records password sign-ins.
    QVERIFY(startAll({enrolled(alice, QStringLiteral("right-index-finger"))}));
    const QString passdb = m_passwords.filePath(QStringLiteral("passdb"));
    // One line of the form user:password:service, so the password counts only for the service
    // these sign-ins use.
    QVERIFY(FileTree::make(m_passwords.path(),
        {QStringLiteral("passdb=alice:a long password:") + PamAuthentication::serviceName}));
    PamAuthentication::Options options;
    // Debian's profile is read from the package, so its own options apply, while the module's path
    // is replaced by that of the unpacked one.
    options.stack = PamAuthentication::profileStack(
        packages + QStringLiteral("/usr/share/pam-configs/fprintd"), m_pamModule, passdb);
    // An empty stack would mean that the profile couldn't be built, and the sign-ins below would
    // test something else.
    QVERIFY(!options.stack.isEmpty());
    const QString match = QStringLiteral("touch alice-right-index-finger");
    const QString stranger = QStringLiteral("touch mallory-thumb");
    const QString prompt = QStringLiteral("prompt: Password: ");
    // One sign-in of alice. An empty touch means that no scan is expected, and an empty password
    // makes the password step fail. Problems are only warned about, because QVERIFY returns from
    // its function without a value and this lambda has to return the sign-in.
    const auto signIn = [&](const QString &touch, const QString &password) {
        auto pam = std::make_unique<PamAuthentication>(m_fixture.service().root(),
            m_fixture.service().runDir(), m_fixture.bus().address(), m_fixture.service().keptDir());
        PamAuthentication::Options these = options;
        these.password = password;
        if (!pam->start(alice, these))
            qWarning("%s", qPrintable(pam->errorString()));
        // Without a touch there is no waiting either: where the finger is withheld, no scan would
        // ever come.
        if (!touch.isEmpty()) {
            if (m_fixture.simulator().waitForPending(QStringLiteral("ok enroll=0 identify=1")))
                m_fixture.simulator().command(touch);
            else
                qWarning("no identification for '%s'", qPrintable(touch));
        }
        if (!pam->finish())
            qWarning("%s", qPrintable(pam->errorString()));
        return pam;
    };

    // 4 wrong, then the right one: the count starts again.
    for (int i = 1; i <= 4; ++i) {
        // The stranger's finger is refused, then the empty password fails too. A failed password
        // must not reset the count, or it would never climb.
        const auto pam = signIn(stranger, QString());
        QCOMPARE(pam->messages(), (QStringList {placeFinger, noMatch, prompt}));
        // Read from the service's own record, which must grow by exactly one with each sign-in: 1,
        // 2, 3, 4.
        QCOMPARE(m_fixture.service().signInRecord(aliceUid).failedAttempts, i);
    }
    QCOMPARE(signIn(match, QString())->result(), QStringLiteral("PAM_SUCCESS"));
    // Without this reset the next loop would reach 5 at its first wrong finger, and its later
    // sign-ins would find no scan to touch.
    QCOMPARE(m_fixture.service().signInRecord(aliceUid).failedAttempts, 0);

    // 5 wrong: the bridge refuses the next VerifyStart, pam_fprintd goes to
    // the password at once, and the scan is never started.
    for (int i = 1; i <= 5; ++i)
        QCOMPARE(signIn(stranger, QString())->result(), QStringLiteral("PAM_AUTH_ERR"));
    // The limit is reached, but not yet enforced: the fifth attempt itself was still allowed to
    // scan.
    QCOMPARE(m_fixture.service().signInRecord(aliceUid).failedAttempts, 5);
    // Gives the right password and no touch. The sign-in must get through on the password alone.
    const auto withheld = signIn(QString(), QStringLiteral("a long password"));
    QCOMPARE(withheld->result(), QStringLiteral("PAM_SUCCESS"));
    // pam_fprintd shows nothing of a refused VerifyStart: the password at once.
    QCOMPARE(withheld->messages(), QStringList {prompt});
    // The messages alone don't tell why the password was asked for. The log proves that it was the
    // count, and not a fault of the bridge.
    QVERIFY2(m_bridge->log().contains(
                 QStringLiteral("verification for \"alice\" withheld: 5 fingerprint attempts in a "
                                "row were not recognised; the password is needed")),
        qPrintable(m_bridge->log()));
    // The password sign-in was recorded: the finger is offered again.
    SignInRecord::State afterPassword = m_fixture.service().signInRecord(aliceUid);
    QCOMPARE(afterPassword.failedAttempts, 0);
    QVERIFY(afterPassword.passwordSinceBoot);

    // A finger sign-in through pam_fprintd gives no password: it is not
    // taken for one (the time of the last password sign-in stays).
    const qint64 earlier = qint64(std::time(nullptr)) - 3600;
    QString error;
    // An hour back, so that a sign-in wrongly recorded as a password would visibly move the time.
    // With the current time, the two might fall in the same second.
    QVERIFY2(m_fixture.service().recordPasswordSignIn(aliceUid, earlier, true, &error),
        qPrintable(error));
    const auto byFinger = signIn(match, QString());
    QCOMPARE(byFinger->result(), QStringLiteral("PAM_SUCCESS"));
    QCOMPARE(byFinger->messages(), QStringList {placeFinger});
    // A missing time becomes -1 and fails the comparison. The cast is there because QCOMPARE wants
    // the same type on both sides, and qint64 and int64_t can be different ones.
    QCOMPARE(m_fixture.service().signInRecord(aliceUid).lastPasswordSignIn.value_or(-1),
        int64_t(earlier));

    // A fresh start: the first sign-in gets the password, the second the finger.
    QVERIFY2(m_fixture.service().recordPasswordSignIn(aliceUid, earlier, false, &error),
        qPrintable(error));
    // The record now says that no password was given since boot, so no scan is offered though no
    // attempt has failed.
    const auto first = signIn(QString(), QStringLiteral("a long password"));
    QCOMPARE(first->result(), QStringLiteral("PAM_SUCCESS"));
    QCOMPARE(first->messages(), QStringList {prompt});
    // Nothing was recorded by hand in between: the password sign-in just before is what brings the
    // finger back.
    QCOMPARE(signIn(match, QString())->result(), QStringLiteral("PAM_SUCCESS"));
    QTRY_COMPARE(m_fixture.proxy().state(), 1);
}

void TestFprintClients::signInsPastAnIdleClaim_data()
{
    // holderAfter is the line mallory's process prints when it gives back its claim after the
    // sign-in. It shows whether the claim was still hers.
    QTest::addColumn<bool>("fprintd");
    QTest::addColumn<QString>("holderAfter");
    // pam_goodix goes past the bridge; pam_fprintd's claim (as root, the
    // sign-in of sudo or a greeter) takes the idle one's place.
    QTest::newRow("alice's sign-in through pam_goodix") << false << "Release ok";
    QTest::newRow("root's sign-in for alice through Debian's pam_fprintd")
        << true << "Release net.reactivated.Fprint.Error.ClaimDevice";
}

// mallory claims the reader through the bridge and walks away; the next
// sign-ins at the machine are answered by alice's touch all the same.
void TestFprintClients::signInsPastAnIdleClaim()
{
    QFETCH(bool, fprintd);
    QFETCH(QString, holderAfter);
    QVERIFY(startAll({enrolled(alice, QStringLiteral("right-index-finger"))}));
    // The one action mallory needs to claim the reader.
    QVERIFY(m_polkit->setAllowed(malloryUid, {verifyAction}));
    QProcess holder;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_fixture.bus().address());
    holder.setProcessEnvironment(env);
    // Errors go to the test's own output, as the standard output is compared word for word below.
    holder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The caller works through its arguments in order: it claims with an empty user name, says
    // "ready", waits until its input is closed, then releases.
    holder.start(QStringLiteral("setpriv"),
        {QStringLiteral("--reuid=%1").arg(malloryUid), QStringLiteral("--regid=%1").arg(malloryUid),
            QStringLiteral("--clear-groups"), QStringLiteral(FPRINT_CALLER_PATH),
            QStringLiteral("call:Claim:"), QStringLiteral("ready"), QStringLiteral("hold"),
            QStringLiteral("call:Release")});
    QByteArray said;
    const QDeadlineTimer deadline(20000);
    // Ends at "ready", after 20 seconds or when the process is gone. The short waits of 100 ms let
    // all three be looked at again and again.
    while (!said.contains("ready\n") && !deadline.hasExpired()
        && holder.state() != QProcess::NotRunning) {
        holder.waitForReadyRead(100);
        said += holder.readAllStandardOutput();
    }
    // The sign-in below means something only if the claim was really granted first.
    QCOMPARE(QString::fromUtf8(said), QStringLiteral("Claim ok\nready\n"));

    PamAuthentication pam(m_fixture.service().root(), m_fixture.service().runDir(),
        m_fixture.bus().address(), m_fixture.service().keptDir());
    PamAuthentication::Options options;
    // Without a module path the stack uses pam_goodix, which needs no claim from the bridge.
    if (fprintd) {
        options.modulePath = m_pamModule;
        options.moduleArguments
            = QStringList {QStringLiteral("max-tries=1"), QStringLiteral("timeout=10")};
    }
    QVERIFY2(pam.start(alice, options), qPrintable(pam.errorString()));
    // The core of the test: a scan for alice starts although mallory's process still holds or held
    // the claim.
    QVERIFY(m_fixture.simulator().waitForPending(QStringLiteral("ok enroll=0 identify=1")));
    QVERIFY_SIMULATOR(m_fixture.simulator(), QStringLiteral("touch alice-right-index-finger"));
    QVERIFY2(pam.finish(), qPrintable(pam.errorString()));
    // The module's syslog lines go into the failure text, as the result alone wouldn't say where
    // the sign-in stopped.
    QVERIFY2(pam.result() == QLatin1String("PAM_SUCCESS"),
        qPrintable(pam.result() + QLatin1Char(' ') + pam.syslogLines().join(QLatin1Char('|'))));

    // End of input is what the holder waits for, so its Release comes only after the sign-in has
    // ended.
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(30000));
    said += holder.readAllStandardOutput();
    QCOMPARE(QString::fromUtf8(said).split(QLatin1Char('\n')).value(2), holderAfter);
    QTRY_COMPARE(m_fixture.proxy().state(), 1);
}

// Runs on a QCoreApplication: there is an event loop for D-Bus and processes, but no display is
// needed.
QTEST_GUILESS_MAIN(TestFprintClients)
#include "tst_fprintclients.moc"
