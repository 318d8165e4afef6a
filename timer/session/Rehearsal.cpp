/*
 * Turns a set of environment variables into either a usable rehearsal or a one-line reason for
 * refusing it. The checks in fromEnvironment run in a fixed order and the first that fails returns
 * at once, so a result is an untouched default (a real run), one with its problem text set, or one
 * switched on. The clock text makes a round trip: clockText writes it and readClock parses it
 * back, carrying it forward to the present. The line method then describes an accepted rehearsal
 * for the reader.
 */
#include "session/Rehearsal.h"

#include "time/TimeText.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QStringList>

namespace {

// The same folder however it is written: through links, when it is there.
QString folderIdentity(const QString &pFolder)
{
    // A relative path is resolved against the current directory, and "." and ".." are removed, so
    // spellings such as "a/../b" and "b" compare equal even when the folder does not exist.
    const QFileInfo info(QDir::cleanPath(QDir(pFolder).absolutePath()));
    const QString canonical = info.canonicalFilePath();
    // canonicalFilePath() is empty for a path that does not exist; without the fallback, two
    // different missing folders would both yield an empty text and count as the same.
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

// pText's instant and speed, "2031-05-17T19:28:00Z x30", and perhaps the
// wall clock's instant at which that clock read so ("at 2027-01-01T01:07:02.123Z"):
// the clock then runs on from there at pNowUs, as the rehearsal's host's does.
// False when it cannot be read or the speed is out of range.
bool readClock(const QString &pText, qint64 pNowUs, qint64 *pStartUs, double *pSpeed)
{
    // Two words give the instant and speed; four add "at" and the wall instant. Three words, or
    // more than four, are refused.
    const QStringList words = pText.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if ((words.size() != 2 && words.size() != 4) || !words.at(1).startsWith(QLatin1Char('x')))
        return false;
    const auto instant = [](const QString &pWord) {
        // An offset such as "+02:00" is accepted as well as "Z". The -1 marks failure, and the
        // callers' tests for a negative value also refuse instants before 1970.
        const QDateTime read = QDateTime::fromString(pWord, Qt::ISODateWithMs);
        // The machine's local time would move the night by its offset.
        return read.isValid() && read.timeSpec() != Qt::LocalTime ? read.toMSecsSinceEpoch() * 1000 : qint64(-1);
    };
    const qint64 start = instant(words.at(0));
    bool ok = false;
    const double speed = words.at(1).mid(1).toDouble(&ok);
    if (start < 0 || !ok || !Rehearsal::isSpeed(speed))
        return false;
    // With no "at" part the elapsed time is zero, so the clock reads exactly the given instant
    // now.
    qint64 since = pNowUs;
    if (words.size() == 4) {
        since = instant(words.at(3));
        if (words.at(2) != QLatin1String("at") || since < 0)
            return false;
    }
    *pStartUs = start + qint64(double(qMax<qint64>(0, pNowUs - since)) * speed);
    *pSpeed = speed;
    return true;
}

} // namespace

// The four-word form lets a run that starts later work out how far the clock has moved on.
// Microseconds are cut to milliseconds, and the speed is written with at most six significant
// digits.
QString Rehearsal::clockText(qint64 pStartUs, double pSpeed, qint64 pWallUs)
{
    const auto instant = [](qint64 pUs) {
        return QDateTime::fromMSecsSinceEpoch(pUs / 1000, Qt::UTC).toString(Qt::ISODateWithMs);
    };
    return instant(pStartUs) + QStringLiteral(" x") + QString::number(pSpeed) + QStringLiteral(" at ") + instant(pWallUs);
}

bool Rehearsal::isSameFolder(const QString &pFolder, const QString &pOther)
{
    return folderIdentity(pFolder) == folderIdentity(pOther);
}

Rehearsal Rehearsal::fromEnvironment(const QProcessEnvironment &pEnvironment, const QString &pRealStateFolder,
                                     qint64 pWallNowUs)
{
    Rehearsal rehearsal;
    const QStringList names{QString::fromLatin1(HostVariable), QString::fromLatin1(PortVariable),
                            QString::fromLatin1(StateVariable)};
    QStringList set;
    QStringList missing;
    // A variable set to an empty text counts as not set.
    for (const QString &name : names)
        (pEnvironment.value(name).isEmpty() ? missing : set).append(name);
    const QString clockName = QString::fromLatin1(ClockVariable);
    const QString clock = pEnvironment.value(clockName);
    if (set.isEmpty() && clock.isEmpty())
        return rehearsal;
    // The service runs the real night; its clock is the wall's.
    if (!pEnvironment.value(QStringLiteral("NOTIFY_SOCKET")).isEmpty()) {
        // The clock variable is counted with the others here, so the message names it too and the
        // verb agrees: one variable "is", two or more "are".
        rehearsal.problem = QStringLiteral("%1 %2 set in a run under systemd's service manager: a service never "
                                           "rehearses")
                                .arg((clock.isEmpty() ? set : set + QStringList{clockName}).join(QStringLiteral(" and ")),
                                     set.size() + (clock.isEmpty() ? 0 : 1) == 1 ? QStringLiteral("is")
                                                                                 : QStringLiteral("are"));
        return rehearsal;
    }
    // Reaching this with nothing in set means that the clock variable alone was given, since the
    // case of no variables has already returned.
    if (set.isEmpty()) {
        rehearsal.problem = QStringLiteral("%1 is set without %2: a rehearsal's clock goes only with its own host "
                                           "and record")
                                .arg(clockName, missing.join(QStringLiteral(" and ")));
        return rehearsal;
    }
    // Half a rehearsal would reach the real host or write the real record.
    if (!missing.isEmpty()) {
        rehearsal.problem = QStringLiteral("%1 %2 set without %3: a rehearsal needs all three, a real run none")
                                .arg(set.join(QStringLiteral(" and ")),
                                     set.size() == 1 ? QStringLiteral("is") : QStringLiteral("are"),
                                     missing.join(QStringLiteral(" and ")));
        return rehearsal;
    }
    const QString host = pEnvironment.value(names.at(0));
    const QHostAddress address(host);
    if (address.isNull() || !address.isLoopback()) {
        rehearsal.problem = QStringLiteral("%1 is \"%2\", expected an address of this machine (127.0.0.1): a "
                                           "rehearsal talks to its own substitute host only")
                                .arg(names.at(0), host);
        return rehearsal;
    }
    bool ok = false;
    const QString portText = pEnvironment.value(names.at(1));
    const uint port = portText.toUInt(&ok);
    // The upper limit keeps the later narrowing to quint16 exact: 65535 fits, 65536 would wrap to
    // 0.
    if (!ok || port == 0 || port > 65535) {
        rehearsal.problem = QStringLiteral("%1 is \"%2\", expected a port from 1 to 65535").arg(names.at(1), portText);
        return rehearsal;
    }
    const QString state = pEnvironment.value(names.at(2));
    if (isSameFolder(state, pRealStateFolder)) {
        rehearsal.problem = QStringLiteral("%1 is \"%2\", the real night's state folder: a rehearsal keeps its "
                                           "record apart")
                                .arg(names.at(2), QDir::toNativeSeparators(state));
        return rehearsal;
    }
    // readClock fills the two fields only on success; a refused or absent clock leaves them at -1
    // and 1, which stand for the wall clock.
    if (!clock.isEmpty() && !readClock(clock, pWallNowUs, &rehearsal.clockStartUs, &rehearsal.speed)) {
        rehearsal.problem = QStringLiteral("%1 is \"%2\", expected an instant in UTC and a speed from 1 to 1000, "
                                           "for example \"2031-05-17T19:28:00Z x30\"")
                                .arg(clockName, clock);
        return rehearsal;
    }
    // Set only once every check has passed, so a result with a problem is never on.
    rehearsal.on = true;
    rehearsal.server = address.toString().toLatin1();
    rehearsal.port = quint16(port);
    rehearsal.stateFolder = state;
    return rehearsal;
}

QString Rehearsal::line(const QByteArray &pConfigServer, qint32 pConfigPort) const
{
    const QString line =
        QStringLiteral("This is a rehearsal: it connects to the substitute host at %1 port %2, not to %3 port %4, "
                       "and keeps its record in %5, apart from the real night's")
            .arg(QString::fromLatin1(server))
            .arg(port)
            .arg(QString::fromUtf8(pConfigServer))
            .arg(pConfigPort)
            .arg(QDir::toNativeSeparators(stateFolder));
    // A negative start means no clock was given, so the sentence about it is left off.
    if (clockStartUs < 0)
        return line;
    // The instant shown is the clock's reading when the environment was read, with any time since
    // the "at" instant already added.
    return line + QStringLiteral("; its clock started at %1 and runs %2 times as fast as the wall's")
                      .arg(localTimeText(QDateTime::fromMSecsSinceEpoch(clockStartUs / 1000, Qt::UTC)), QString::number(speed));
}
