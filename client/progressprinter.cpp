/*
 * Prints scan events as JSON, as a bar or as plain lines, chosen on each call from the console's
 * mode. status() updates m_progress and m_hint for drawBar(), and endBar() closes the bar before
 * other text is printed. m_barShown links the two: it is true while the cursor still stands on the
 * bar's line.
 */
#include "progressprinter.h"

#include "console.h"
#include "statusevent.h"

#include <QtGlobal>

namespace {

constexpr int barWidth = 30;

} // namespace

ProgressPrinter::ProgressPrinter(const Console &console)
    : m_console(console)
{ }

void ProgressPrinter::started(const QString &text, const QJsonObject &event)
{
    if (m_console.json()) {
        QJsonObject object = event;
        object.insert(QStringLiteral("event"), QStringLiteral("started"));
        m_console.printEvent(object);
        return;
    }
    m_console.print(text);
}

void ProgressPrinter::status(const StatusEvent &event)
{
    if (m_console.json()) {
        m_console.printEvent(event.toJson());
        return;
    }
    // Identification can report a retry too, so the kind is tested as well: only enrollment has a
    // bar.
    const bool barEvent = event.kind() == StatusEvent::Kind::Enroll
        && (event.eventName() == QLatin1String("progress")
            || event.eventName() == QLatin1String("retry"));
    if (m_console.isInteractive() && barEvent) {
        if (event.eventName() == QLatin1String("progress")) {
            // drawBar() needs a value from 0 to 100, or one of its character counts would be
            // negative.
            m_progress = qBound(0, event.progress(), 100);
            m_hint.clear();
        } else {
            // A retry keeps the percentage and adds a hint, which the next progress event clears.
            m_hint = event.text();
        }
        drawBar();
        return;
    }
    // Fills a bar already on screen, since success may arrive without a progress report of 100.
    if (m_barShown && event.isSuccess() && event.kind() == StatusEvent::Kind::Enroll) {
        m_progress = 100;
        m_hint.clear();
        drawBar();
    }
    endBar();
    m_console.print(event.text());
}

void ProgressPrinter::stopped(const QString &name, const QString &text)
{
    if (m_console.json()) {
        m_console.printEvent({{QStringLiteral("event"), name}});
        return;
    }
    endBar();
    m_console.error(text);
}

void ProgressPrinter::drawBar()
{
    // Multiplying first matters in integer division, which rounds down: 50 gives 15 of the 30
    // characters, 33 gives 9.
    const int filled = m_progress * barWidth / 100;
    // Carriage return and "erase to the end of the line" redraw it in place.
    QString line = QStringLiteral("\r\033[K[") + QString(filled, QLatin1Char('#'))
        + QString(barWidth - filled, QLatin1Char('-')) + QStringLiteral("] ")
        + QStringLiteral("%1%").arg(m_progress, 3);
    if (!m_hint.isEmpty())
        line += QStringLiteral("  ") + m_hint;
    m_console.write(line);
    m_barShown = true;
}

void ProgressPrinter::endBar()
{
    if (!m_barShown)
        return;
    m_console.write(QStringLiteral("\n"));
    m_barShown = false;
}
