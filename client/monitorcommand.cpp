/*
 * Turns each StatusEvent from the client into one console line or JSON event and decides when to
 * stop. start() subscribes and then probes the service, onStatus() prints and counts, and end()
 * passes the exit status on through finished. The m_ended flag joins these paths: an interruption,
 * a reached count and a failed probe together lead to a single finished signal.
 */
#include "monitorcommand.h"

#include "console.h"
#include "exitstatus.h"
#include "interruptwatcher.h"
#include "serviceclient.h"
#include "statusevent.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

QString compact(const QJsonDocument &document)
{
    return QString::fromUtf8(document.toJson(QJsonDocument::Compact));
}

// The id as a JSON string, so an empty one (nobody holds the claim) shows.
QString quoted(const QString &text)
{
    // The text is wrapped in an array, as in ["ab"], and the brackets are cut off, which leaves
    // "ab" with its quotes and JSON escapes.
    return compact(QJsonDocument(QJsonArray {text})).mid(1).chopped(1);
}

} // namespace

MonitorCommand::MonitorCommand(
    ServiceClient &client, const Console &console, int count, QObject *parent)
    : Command(parent)
    , m_client(client)
    , m_console(console)
    , m_count(count)
    , m_interrupts(new InterruptWatcher(this))
{
    // Interrupting is the ordinary way to end monitoring.
    connect(m_interrupts, &InterruptWatcher::interrupted, this, [this] { end(ExitSuccess); });
}

void MonitorCommand::start()
{
    m_client.watchStatus();
    connect(&m_client, &ServiceClient::status, this, &MonitorCommand::onStatus);
    // Only to tell a missing service apart; the subscription above stands
    // whenever the service (re)appears.
    QVariantMap properties;
    const ServiceError error = m_client.readProperties(&properties);
    if (error) {
        m_console.error(error.message());
        end(error.exitStatus());
        return;
    }
    if (m_console.json())
        m_console.printEvent({{QStringLiteral("event"), QStringLiteral("started")}});
    else
        m_console.print(QStringLiteral("monitoring the status signals"));
}

void MonitorCommand::onStatus(const StatusEvent &event)
{
    if (m_ended)
        return;
    if (m_console.json()) {
        m_console.printEvent(event.toJson());
    } else {
        const QString detail
            = event.detailValid() ? compact(QJsonDocument(event.detail())) : event.msg();
        // The arg overload that takes all the strings at once fills the places in a single pass,
        // so a %1 inside the service's text is not replaced in turn.
        m_console.print(QStringLiteral("%1 id=%2 code=%3 (%4) %5")
                            .arg(event.signalName(), quoted(event.id()),
                                QString::number(event.code()), event.text(), detail));
    }
    // With a count of 0 nothing is counted; with 2, the second event raises m_seen to 2 and ends
    // the command.
    if (m_count > 0 && ++m_seen >= m_count)
        end(ExitSuccess);
}

void MonitorCommand::end(int exitStatus)
{
    if (m_ended)
        return;
    m_ended = true;
    Q_EMIT finished(exitStatus);
}
