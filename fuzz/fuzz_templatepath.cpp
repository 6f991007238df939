// The single-path-component rule and the path builders, on any names: a name
// that passes is one component both as Qt cleans the path and as bytes the
// kernel walks, so the id directory is exactly one level below the root and
// a template exactly one level below its id directory; a name that fails is
// one that could leave that level or reach the file system under another name.
#include "templatestore.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void check(bool condition, const char *what, const QString &id, const QString &finger)
{
    if (condition)
        return;
    std::fprintf(stderr, "fuzz_templatepath: %s\nid: %s\nfinger: %s\n", what,
        QFile::encodeName(id).toHex().constData(), QFile::encodeName(finger).toHex().constData());
    std::abort();
}

// The components the kernel walks: '/'-separated, empty ones skipped.
QList<QByteArray> components(const QString &path)
{
    QList<QByteArray> parts = QFile::encodeName(path).split('/');
    parts.removeAll(QByteArray());
    return parts;
}

QString takeName(const uint8_t *&data, size_t &size, uint8_t mode)
{
    size_t length = size == 0 ? 0 : std::min<size_t>(*data, size - 1);
    if (size > 0) {
        ++data;
        --size;
    }
    QString name;
    switch (mode % 3) {
    case 0:
        name = QString::fromUtf8(reinterpret_cast<const char *>(data), int(length));
        break;
    case 1:
        name = QString::fromLatin1(reinterpret_cast<const char *>(data), int(length));
        break;
    default:
        // Any 16-bit units, lone surrogates and NULs included.
        length &= ~size_t(1);
        name = QString::fromUtf16(reinterpret_cast<const char16_t *>(data), int(length / 2));
        break;
    }
    data += length;
    size -= length;
    return name;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t mode = *data++;
    --size;
    const QString id = takeName(data, size, mode);
    const QString finger = takeName(data, size, mode / 3);

    for (const QString &name : {id, finger}) {
        const bool single = TemplateStore::isSingleComponent(name);
        const QByteArray bytes = QFile::encodeName(name);
        // What could climb, stay or split, or reach the file system as
        // another name than the one given (an unpaired surrogate is dropped
        // or replaced in UTF-8): exactly these are refused.
        const bool unsafe = bytes.isEmpty() || bytes == "." || bytes == ".." || bytes.contains('/')
            || bytes.contains('\0') || QFile::decodeName(bytes) != name;
        check(single == !unsafe, "rule", id, finger);
    }
    if (!TemplateStore::isSingleComponent(id))
        return 0;

    for (const QString &root : {TemplateStore::defaultRoot, QStringLiteral("/tmp/r")}) {
        const TemplateStore store(root);
        const QString cleanRoot = QDir::cleanPath(root);
        const QString directory = store.idDirectory(id);
        check(QDir::cleanPath(directory) == cleanRoot + QLatin1Char('/') + id,
            "id directory cleans to root/id", id, finger);
        check(components(directory) == components(root) + QList<QByteArray> {QFile::encodeName(id)},
            "id directory is one component below the root", id, finger);
        if (!TemplateStore::isSingleComponent(finger))
            continue;
        const QString path = store.templatePath(id, finger);
        check(QFileInfo(QDir::cleanPath(path)).path() == QDir::cleanPath(directory),
            "template's folder is the id directory", id, finger);
        check(components(path) == components(directory) << QFile::encodeName(finger),
            "template is one component below the id directory", id, finger);
    }
    return 0;
}
