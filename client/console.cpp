/*
 * Encodes text and JSON as UTF-8 and sends it through writeTo(), the one place that writes and
 * flushes.
 */
#include "console.h"

#include <QJsonDocument>

#include <cstdio>
#include <unistd.h>

namespace {

void writeTo(FILE *stream, const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

Console::Console(bool json)
    : m_json(json)
{ }

bool Console::isInteractive() const
{
    // With JSON the answer is false even on a terminal.
    return !m_json && isatty(STDOUT_FILENO);
}

void Console::print(const QString &line) const
{
    writeTo(stdout, line.toUtf8() + '\n');
}

void Console::printEvent(const QJsonObject &object) const
{
    writeTo(stdout, QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
}

void Console::printDocument(const QJsonObject &object) const
{
    // Indented JSON already ends with a line break, unlike the compact form in printEvent(), which
    // needs one added.
    writeTo(stdout, QJsonDocument(object).toJson(QJsonDocument::Indented));
}

void Console::write(const QString &text) const
{
    writeTo(stdout, text.toUtf8());
}

void Console::error(const QString &message) const
{
    writeTo(stderr, "goodix-fp: " + message.toUtf8() + '\n');
}
