#include "adaptor_p.h"

#include "adaptor.h"
#include "enrollstatus.h"
#include "fpresults.h"
#include "goodixadaptor.h"
#include "requestdump.h"
#include "statuscodes.h"
#include "statustext.h"
#include "templatestore.h"
#include "verifystatus.h"

#include <QDebug>
#include <QLoggingCategory>

namespace {

constexpr int sessionStartAttempts = 4;
// Large enough for any version text the library writes.
constexpr int versionBufferSize = 72;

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
        startSession();
        return;
    }

    if (!instance->claimed || !heldById) {
        q->sendErrorReply(QDBusError::AccessDenied, QStringLiteral("device is claimed."));
        return;
    }
    instance->claimedId.reset();
    instance->claimed.reset();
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

bool AdaptorPrivate::store()
{
    GoodixInstance *instance = GoodixInstance::Instance();
    const TemplateStore templates;
    const QString id = instance->claimedId.value_or(QString());
    const QString &finger = instance->enrollFinger;

    if (!instance->claimedId || !TemplateStore::isSingleComponent(finger)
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

    // The next capture is requested before the client hears of this one.
    if (nextCapture && !GoodixInstance::Instance()->enrollFinger.isEmpty())
        requestEnrollCapture();
    Q_EMIT q->EnrollStatus(id, code, text);
}

void AdaptorPrivate::handleVerify(const goodix::_FpRequest &request, const QString &id)
{
    Q_Q(Adaptor);
    qInfo() << "[Type] Verify";

    int code;
    QString text;
    switch (request.RequestIdentifyResult) {
    case goodix::IdentifyResult::Match:
    case goodix::IdentifyResult::OtherMatch:
        code = VerifyCode::Match;
        text = StatusText(QJsonObject());
        break;
    case goodix::IdentifyResult::NoMatch:
        code = VerifyCode::NoMatch;
        text = StatusText(VerifyStatusJson(VerifyStatus {VerifySubcode::NoMatch}));
        break;
    default:
        code = VerifyCode::Retry;
        text = StatusText(VerifyStatusJson(VerifyStatus {VerifySubcode::Retry}));
        FpAsyncIdentifyFingerWithoutAccountinfo(identifyCallback);
        break;
    }
    Q_EMIT q->VerifyStatus(id, code, text);
}
