#include "adaptor_p.h"

#include "adaptor.h"
#include "enrollstatus.h"
#include "fpresults.h"
#include "goodixadaptor.h"
#include "requestdump.h"
#include "sleepwatcher.h"
#include "statuscodes.h"
#include "statustext.h"
#include "templatestore.h"
#include "verifystatus.h"

#include <QDBusConnection>
#include <QDebug>
#include <QFileInfo>
#include <QLoggingCategory>

namespace {

constexpr int sessionStartAttempts = 4;
// Large enough for any version text the library writes.
constexpr int versionBufferSize = 72;

// The id a match report names as the owner of the matched template (the
// library reports the id its template was stored with), when that is an
// enrolled id other than the one holding the claim. A text that names no id
// directory (empty, a path, bytes that are not its exact UTF-8 name) names
// nobody.
std::optional<QString> otherIdMatched(const goodix::_FpRequest &request)
{
    const std::optional<QString> &claimedId = GoodixInstance::Instance()->claimedId;
    if (!claimedId)
        return std::nullopt;
    const char *text = request.matchedAccountinfo;
    const QByteArray bytes(text, int(qstrnlen(text, sizeof request.matchedAccountinfo)));
    const QString name = QString::fromUtf8(bytes);
    if (name == *claimedId || name.toUtf8() != bytes || !TemplateStore::isSingleComponent(name)
        || !QFileInfo(TemplateStore().idDirectory(name)).isDir())
        return std::nullopt;
    return name;
}

} // namespace

AdaptorPrivate::AdaptorPrivate(Adaptor *q)
    : q_ptr(q)
    , adaptor(new GoodixAdaptor(q))
{
    GoodixInstance *instance = GoodixInstance::Instance();
    qInfo() << "[FpInit] " << FpInit(instance->config);
    // Automatic connection with the service object as context: reports from
    // a library thread are queued to the main thread, reports made on the
    // main thread itself are handled at once.
    QObject::connect(instance, &GoodixInstance::requestChanged, q,
        [this](GoodixType type, const FpRequestPtr &request) { handleRequest(type, request); });
    auto *sleepWatcher = new SleepWatcher(QDBusConnection::systemBus(), q);
    QObject::connect(sleepWatcher, &SleepWatcher::goingToSleep, q, [this] { sleep(); });
    QObject::connect(sleepWatcher, &SleepWatcher::woken, q, [this] { wake(); });
}

AdaptorPrivate::~AdaptorPrivate()
{
    delete adaptor;
}

void AdaptorPrivate::Claim(const QString &id, bool claimed)
{
    Q_Q(Adaptor);
    GoodixInstance *instance = GoodixInstance::Instance();
    const bool heldById = instance->claimedId && *instance->claimedId == id;

    if (claimed) {
        if (!heldById) {
            if (instance->claimed) {
                q->sendErrorReply(QDBusError::AccessDenied, QStringLiteral("device is claimed."));
                return;
            }
            instance->claimedId = id;
            instance->claimed = true;
        }
        Q_EMIT q->stateChanged();
        // A sensor put to rest for the machine's sleep is started on waking.
        if (!instance->asleep)
            startSession();
        return;
    }

    if (!instance->claimed || !heldById) {
        q->sendErrorReply(QDBusError::AccessDenied, QStringLiteral("device is claimed."));
        return;
    }
    instance->claimedId.reset();
    instance->claimed.reset();
    // The scans started under the claim end with it, before its session.
    if ((instance->enrolling && instance->enrollId == id)
        || (instance->identifying && instance->identifyClaim == id))
        cancelScans();
    qInfo() << "[FpStopSession]" << FpStopSession();
    Q_EMIT q->stateChanged();
}

void AdaptorPrivate::startSession()
{
    GoodixInstance *instance = GoodixInstance::Instance();
    for (int attempt = 1; attempt <= sessionStartAttempts; ++attempt) {
        const int started = FpStartSession();
        qInfo() << "[FpStartSession] " << started;
        if (started == 0 || FpS3StartSession() == 0) {
            char version[versionBufferSize] = {};
            qInfo() << "[FpVersion] " << FpGetVersion(version);
            // The library need not terminate the text within the buffer.
            qInfo() << "[FpVersion] "
                    << QString::fromUtf8(version, int(qstrnlen(version, sizeof version)));
            return;
        }
        qInfo() << "start session failed, restarting... " << FpStopSession();
        qInfo() << "[FpExit]";
        FpExit();
        qInfo() << "[FpInit] " << FpInit(instance->config);
    }
}

void AdaptorPrivate::sleep()
{
    GoodixInstance *instance = GoodixInstance::Instance();
    if (instance->asleep)
        return;
    instance->asleep = true;
    // The scans stay marked running, so that waking asks for them again; a
    // sensor that loses power loses its session and whatever it was asked.
    if ((instance->enrolling && !instance->enrollFinger.isEmpty()) || instance->identifying)
        FpScanCancel();
    if (instance->claimed)
        qInfo() << "[FpStopSession]" << FpStopSession();
}

void AdaptorPrivate::wake()
{
    GoodixInstance *instance = GoodixInstance::Instance();
    if (!instance->asleep)
        return;
    instance->asleep = false;
    if (instance->claimed)
        startSession();
    if (instance->enrolling && !instance->enrollFinger.isEmpty())
        requestEnrollCapture();
    if (instance->identifying)
        FpAsyncIdentifyFingerWithoutAccountinfo(identifyCallback);
}

bool AdaptorPrivate::store()
{
    GoodixInstance *instance = GoodixInstance::Instance();
    // Once the id that enrolled has given the claim back, the finger on the
    // reader may be anybody's, and another id may hold the claim now.
    if (instance->enrollId && instance->claimedId != instance->enrollId) {
        qWarning().nospace() << "[FpStoreTemplate] enrollment of " << *instance->enrollId
                             << " not saved: its claim has ended";
        return false;
    }
    const TemplateStore templates;
    const QString id = instance->enrollId.value_or(QString());
    const QString &finger = instance->enrollFinger;

    if (!instance->enrollId || !TemplateStore::isFingerName(finger)
        || !templates.ensureIdDirectory(id)) {
        qWarning()
            << QStringLiteral("[FpStoreTemplate] create %1 failed!").arg(templates.idDirectory(id));
        return false;
    }
    const QByteArray path = templates.templatePath(id, finger).toUtf8();
    const QByteArray idText = id.toUtf8();
    const int stored = FpStoreTemplate(path.constData(), idText.constData());
    qInfo() << "[FpStoreTemplate] " << stored;
    FpRefreshTemplates();
    // A negative result is the library's failure; what a positive one means
    // is the library's, so only a missing file makes it a failure too.
    return stored >= 0 && templates.hasTemplate(id, finger);
}

void AdaptorPrivate::requestEnrollCapture()
{
    qInfo() << "[FpAsyncEnrollFinger] " << FpAsyncEnrollFinger(enrollCallback);
}

void AdaptorPrivate::cancelScans()
{
    GoodixInstance *instance = GoodixInstance::Instance();
    instance->enrolling = false;
    instance->identifying = false;
    FpScanCancel();
}

void AdaptorPrivate::handleRequest(GoodixType type, const FpRequestPtr &request)
{
    qInfo() << "----- begin -----";
    // Qt formats a message in full before it checks whether its category is
    // enabled; the dump is long, so it is only made when it will be written.
    const QLoggingCategory *category = QLoggingCategory::defaultCategory();
    if (!category || category->isDebugEnabled())
        qDebug() << *request;
    // A report may come while nobody holds the claim; it still gets its
    // signal, with the empty id.
    const QString id = GoodixInstance::Instance()->claimedId.value_or(QString());

    switch (type) {
    case GoodixType::Enroll:
        handleEnroll(*request, id);
        break;
    case GoodixType::Verify:
        handleVerify(*request, id);
        break;
    }
}

void AdaptorPrivate::handleEnroll(const goodix::_FpRequest &request, const QString &id)
{
    Q_Q(Adaptor);
    qInfo() << "[Type] Enroll";

    int code = EnrollCode::Retry;
    QString text;
    bool nextCapture = true;
    switch (request.RequestEnrollResult) {
    case goodix::EnrollResult::Complete:
        qInfo() << "[Enroll]: complete.";
        nextCapture = false;
        if (store()) {
            code = EnrollCode::Enrolled;
            text = StatusText(QJsonObject());
        } else {
            // Nothing was saved: the enrollment ended without a template.
            code = EnrollCode::NotEnrolled;
            text = StatusText(EnrollStatusJson(EnrollStatus {}));
        }
        break;
    case goodix::EnrollResult::Ended:
        code = EnrollCode::NotEnrolled;
        text = StatusText(EnrollStatusJson(EnrollStatus {}));
        nextCapture = false;
        break;
    case goodix::EnrollResult::Progress:
        code = EnrollCode::Progress;
        text = StatusText(EnrollStatusJson(
            EnrollStatus {EnrollSubcode::None, uint8_t(request.enrollingProgress & 0xff)}));
        break;
    case goodix::EnrollResult::PoorCapture:
        text = StatusText(EnrollStatusJson(EnrollStatus {EnrollSubcode::PoorCapture, 0}));
        break;
    default:
        text = StatusText(EnrollStatusJson(EnrollStatus {EnrollSubcode::NotAccepted, 0}));
        break;
    }

    // A final report ends the enrollment; any other asks for the next
    // capture while it still runs, before the client hears of this one.
    GoodixInstance *instance = GoodixInstance::Instance();
    if (!nextCapture)
        instance->enrolling = false;
    else if (instance->enrolling && !instance->enrollFinger.isEmpty() && !instance->asleep)
        requestEnrollCapture();
    Q_EMIT q->EnrollStatus(id, code, text);
}

void AdaptorPrivate::handleVerify(const goodix::_FpRequest &request, const QString &id)
{
    Q_Q(Adaptor);
    qInfo() << "[Type] Verify";

    GoodixInstance *instance = GoodixInstance::Instance();
    int code;
    QString text;
    switch (request.RequestIdentifyResult) {
    case goodix::IdentifyResult::Match:
    case goodix::IdentifyResult::OtherMatch:
        instance->identifying = false;
        // Another id's finger never counts for the id holding the claim.
        if (const std::optional<QString> other = otherIdMatched(request)) {
            qWarning().nospace() << "[Verify] matched a template of " << *other
                                 << ", not of the claimed id " << id << ": no match";
            code = VerifyCode::NoMatch;
            text = StatusText(VerifyStatusJson(VerifyStatus {VerifySubcode::NoMatch}));
            break;
        }
        code = VerifyCode::Match;
        text = StatusText(QJsonObject());
        break;
    case goodix::IdentifyResult::NoMatch:
        instance->identifying = false;
        code = VerifyCode::NoMatch;
        text = StatusText(VerifyStatusJson(VerifyStatus {VerifySubcode::NoMatch}));
        break;
    default:
        code = VerifyCode::Retry;
        text = StatusText(VerifyStatusJson(VerifyStatus {VerifySubcode::Retry}));
        if (instance->identifying && !instance->asleep)
            FpAsyncIdentifyFingerWithoutAccountinfo(identifyCallback);
        break;
    }
    Q_EMIT q->VerifyStatus(id, code, text);
}
