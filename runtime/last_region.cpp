#include "last_region.h"

#include "errors.h"
#include "pictures.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

namespace Runtime {

QString lastRegionFile()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/kavri/last-region");
}

Status rememberLastRegion(const QRect& region)
{
    if (region.isEmpty())
        return succeeded();
    const QString file = lastRegionFile();
    if (!QDir().mkpath(QFileInfo(file).path()))
        return Failure::of(errPathNotFound);
    const QByteArray line = QStringLiteral("%1,%2,%3,%4\n")
                                .arg(region.x())
                                .arg(region.y())
                                .arg(region.width())
                                .arg(region.height())
                                .toLatin1();
    return WriteWholeFile(file, [&](QFileDevice& out) { return out.write(line) == line.size(); });
}

std::optional<QRect> lastRegion()
{
    QFile file(lastRegionFile());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    static const QRegularExpression form(
        QStringLiteral("^(-?\\d{1,9}),(-?\\d{1,9}),(\\d{1,9}),(\\d{1,9})\\n?$"));
    const QRegularExpressionMatch m = form.match(QString::fromLatin1(file.read(64)));
    if (!m.hasMatch())
        return std::nullopt;
    const QRect r(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
    if (r.isEmpty())
        return std::nullopt;
    return r;
}

}  // namespace Runtime
