/*
 * Decodes one status signal: the code gives the event and its outcome, and msg may hold a JSON
 * object with details. The constructor parses msg once and the accessors read the stored result.
 * eventName() gives fixed words for programs, text() gives wording for people, and toJson()
 * carries both. Codes are read according to m_kind, except in isFinal() and isSuccess(), which
 * rely on both signals using the same numbers for their results.
 */
#include "statusevent.h"

#include "statuscodes.h"

#include <QJsonDocument>

StatusEvent::StatusEvent(Kind kind, const QString &id, int code, const QString &msg)
    : m_kind(kind)
    , m_id(id)
    , m_code(code)
    , m_msg(msg)
{
    const QJsonDocument document = QJsonDocument::fromJson(msg.toUtf8());
    // Text that is not JSON, or JSON that is not an object, such as [1], leaves m_detail empty and
    // m_detailValid false.
    m_detailValid = document.isObject();
    m_detail = document.object();
}

QString StatusEvent::signalName() const
{
    return m_kind == Kind::Enroll ? QStringLiteral("EnrollStatus") : QStringLiteral("VerifyStatus");
}

int StatusEvent::progress() const
{
    // A missing or non-numeric value gives 0. The range is not limited here: {"progress":140}
    // gives 140, and ProgressPrinter cuts it to 100 for its bar.
    return m_detail.value(QLatin1String("progress")).toInt();
}

int StatusEvent::subcode() const
{
    return m_detail.value(QLatin1String("subcode")).toInt();
}

// ProgressPrinter compares these words, so a change to "progress" or "retry" also changes when it
// draws its bar.
QString StatusEvent::eventName() const
{
    if (m_kind == Kind::Enroll) {
        switch (m_code) {
        case EnrollCode::Enrolled:
            return QStringLiteral("enrolled");
        case EnrollCode::NotEnrolled:
            return QStringLiteral("not-enrolled");
        case EnrollCode::Progress:
            return QStringLiteral("progress");
        case EnrollCode::Retry:
            return QStringLiteral("retry");
        }
    } else {
        switch (m_code) {
        case VerifyCode::Match:
            return QStringLiteral("match");
        case VerifyCode::NoMatch:
            return QStringLiteral("no-match");
        case VerifyCode::Retry:
            return QStringLiteral("retry");
        }
    }
    // Codes without a case above end up here. isFinal() is false for them, so a scan goes on
    // waiting.
    return QStringLiteral("unknown");
}

QString StatusEvent::text() const
{
    if (m_kind == Kind::Enroll) {
        switch (m_code) {
        case EnrollCode::Enrolled:
            return QStringLiteral("enrolled");
        case EnrollCode::NotEnrolled:
            return QStringLiteral("ended without a template");
        case EnrollCode::Progress:
            return QStringLiteral("progress %1%").arg(progress());
        case EnrollCode::Retry:
            // The service has already asked for the next capture.
            switch (subcode()) {
            case EnrollSubcode::PoorCapture:
                return QStringLiteral("poor capture, touch again");
            case EnrollSubcode::NotAccepted:
                return QStringLiteral("touch again");
            default:
                return QStringLiteral("capture not accepted (subcode %1), touch again")
                    .arg(subcode());
            }
        }
    } else {
        switch (m_code) {
        case VerifyCode::Match:
            return QStringLiteral("match");
        case VerifyCode::NoMatch:
            return QStringLiteral("no match");
        case VerifyCode::Retry:
            return QStringLiteral("try again");
        }
    }
    return QStringLiteral("unknown status %1").arg(m_code);
}

bool StatusEvent::isFinal() const
{
    // The same numbers for both signals.
    static_assert(EnrollCode::Enrolled == VerifyCode::Match
        && EnrollCode::NotEnrolled == VerifyCode::NoMatch);
    return m_code == EnrollCode::Enrolled || m_code == EnrollCode::NotEnrolled;
}

bool StatusEvent::isSuccess() const
{
    // Covers a match as well, through the equality asserted in isFinal().
    return m_code == EnrollCode::Enrolled;
}

QJsonObject StatusEvent::toJson() const
{
    QJsonObject object {
        {QStringLiteral("signal"), signalName()},
        {QStringLiteral("id"), m_id},
        {QStringLiteral("code"), m_code},
        {QStringLiteral("event"), eventName()},
        {QStringLiteral("text"), text()},
        {QStringLiteral("detail"), m_detail},
    };
    // The detail is an empty object in this case, so the raw text is added to keep what the
    // service sent.
    if (!m_detailValid)
        object.insert(QStringLiteral("msg"), m_msg);
    return object;
}
