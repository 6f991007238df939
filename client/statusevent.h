// One EnrollStatus or VerifyStatus signal of the service, with its JSON text
// decoded and its code put in words.
#pragma once

#include <QJsonObject>
#include <QString>

class StatusEvent
{
public:
    enum class Kind {
        Enroll,
        Verify,
    };

    StatusEvent(Kind kind, const QString &id, int code, const QString &msg);

    Kind kind() const { return m_kind; }
    QString signalName() const;
    QString id() const { return m_id; }
    int code() const { return m_code; }
    QString msg() const { return m_msg; }
    // The decoded msg; empty when it is not a JSON object.
    QJsonObject detail() const { return m_detail; }
    bool detailValid() const { return m_detailValid; }

    int progress() const;
    int subcode() const;
    // A short name for scripts: "progress", "retry", "enrolled", "match", ...
    QString eventName() const;
    // What happened, in words.
    QString text() const;
    // The enrollment or identification is over (with or without success).
    bool isFinal() const;
    bool isSuccess() const;

    QJsonObject toJson() const;

private:
    Kind m_kind;
    QString m_id;
    int m_code;
    QString m_msg;
    QJsonObject m_detail;
    bool m_detailValid = false;
};
