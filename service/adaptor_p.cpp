#include "adaptor_p.h"

#include "adaptor.h"
#include "enrollstatus.h"
#include "goodixadaptor.h"
#include "requestdump.h"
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

    int code = 3;
    QJsonObject detail;
    bool nextCapture = true;
    switch (request.RequestEnrollResult) {
    case 1:
        qInfo() << "[Enroll]: complete.";
        nextCapture = false;
        if (store()) {
            code = 0;
        } else {
            // Nothing was saved: the enrollment ended without a template.
            code = 1;
            detail = EnrollStatusJson(EnrollStatus {});
        }
        break;
    case 2:
        code = 1;
        detail = EnrollStatusJson(EnrollStatus {});
        nextCapture = false;
        break;
    case 3:
        code = 2;
        detail = EnrollStatusJson(EnrollStatus {0, uint8_t(request.enrollingProgress & 0xff)});
        break;
    case 105:
        detail = EnrollStatusJson(EnrollStatus {2, 0});
        break;
    default:
        detail = EnrollStatusJson(EnrollStatus {5, 0});
        break;
    }

    // The next capture is requested before the client hears of this one.
    if (nextCapture && !GoodixInstance::Instance()->enrollFinger.isEmpty())
        requestEnrollCapture();
    Q_EMIT q->EnrollStatus(id, code, StatusText(detail));
}

void AdaptorPrivate::handleVerify(const goodix::_FpRequest &request, const QString &id)
{
    Q_Q(Adaptor);
    qInfo() << "[Type] Verify";

    int code;
    QJsonObject detail;
    switch (request.RequestIdentifyResult) {
    case 2:
    case 104:
        code = 0;
        break;
    case 1:
        code = 1;
        detail = VerifyStatusJson(VerifyStatus {2});
        break;
    default:
        code = 3;
        detail = VerifyStatusJson(VerifyStatus {4});
        FpAsyncIdentifyFingerWithoutAccountinfo(identifyCallback);
        break;
    }
    Q_EMIT q->VerifyStatus(id, code, StatusText(detail));
}
