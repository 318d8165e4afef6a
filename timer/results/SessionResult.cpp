/*
 * Keeps the drivers' results of one session in order and writes them out as CSV, JSON, chat lines
 * and console text. add() is the way in: it replaces a driver's earlier row and sorts again, so
 * classified drivers stand before the others and the front row is the winner if it is classified.
 * The writers rely on that order and count places themselves instead of printing resultNum.
 * fromJson() feeds a saved file's rows through add() too, taking names and flags from the raw
 * "lfs" object and not from the readable columns.
 */
#include "results/SessionResult.h"

#include "insim/IsResPacket.h"
#include "text/LfsText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <algorithm>
#include <limits>

namespace {

// The 30 and 45 second penalties are left out on purpose: they leave the driver classified, while
// one of these flags is enough to take the place away.
constexpr int DisqualifyingFlags
    = IsResPacket::CONF_PENALTY_DT | IsResPacket::CONF_PENALTY_SG | IsResPacket::CONF_DID_NOT_PIT;

// A name or a text from LFS as people read it: code pages decoded, colours
// stripped, control characters written out.
QString readable(const QByteArray &pText)
{
    return readableText(pText);
}

// A user name, plate or car: no colours to strip, but nothing in it may act.
QString plain(const QByteArray &pText)
{
    return sentText(pText);
}

// Makes one cell. The penalty text +30 s gets an apostrophe in front and then quotes, and is
// written as "'+30 s"; a name a"b is written as "a""b".
QString csvField(const QString &pField)
{
    QString field = pField;
    // A spreadsheet runs a cell that starts so as a formula: a quote first
    // makes it text.
    if (!field.isEmpty() && QStringLiteral("=+-@\t\r").contains(field.front()))
        field.prepend(QLatin1Char('\''));
    // The comparison with pField is true here just when the apostrophe was added, so such a cell
    // is quoted even if it has no comma, quote or line break.
    if (field.contains(QLatin1Char(',')) || field.contains(QLatin1Char('"')) || field.contains(QLatin1Char('\n'))
        || field.contains(QLatin1Char('\r')) || field != pField) {
        // Inner quotes are doubled before the outer pair goes on; the other way round the outer
        // pair would be doubled as well.
        field.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        field = QLatin1Char('"') + field + QLatin1Char('"');
    }
    return field;
}

// The header names, in the order in which csv() lists its fields. Nothing ties the two lists
// together, and json() spells the same names out again, so a new column has to be added in all
// three places.
const QStringList &columns()
{
    static const QStringList names{
        QStringLiteral("position"),     QStringLiteral("user_name"),       QStringLiteral("nickname"),
        QStringLiteral("car"),          QStringLiteral("plate"),           QStringLiteral("laps"),
        QStringLiteral("total_ms"),     QStringLiteral("total"),           QStringLiteral("gap"),
        QStringLiteral("best_lap_ms"),  QStringLiteral("best_lap"),        QStringLiteral("pit_stops"),
        QStringLiteral("penalty_seconds"), QStringLiteral("penalties"),    QStringLiteral("classified"),
    };
    return names;
}

// Raw bytes in a JSON string, one character a byte, read back whole.
QString bytesText(const QByteArray &pBytes)
{
    return QString::fromLatin1(pBytes);
}

} // namespace

bool SessionResult::Row::isDisqualified() const
{
    return (confirm & DisqualifyingFlags) != 0;
}

bool SessionResult::Row::isClassified() const
{
    // Both conditions count: a driver LFS gave place 0 but who has a disqualifying flag is not
    // classified, and the next classified row becomes the winner.
    return resultNum != IsResPacket::NotInTable && !isDisqualified();
}

QString SessionResult::Row::penaltyWords() const
{
    // The words come in a fixed order, with the verdict last: the 30 second flag together with the
    // missed pit stop gives "+30 s, did not pit, disqualified".
    QStringList words;
    if (confirm & IsResPacket::CONF_PENALTY_DT)
        words << QStringLiteral("drive-through");
    if (confirm & IsResPacket::CONF_PENALTY_SG)
        words << QStringLiteral("stop-go");
    if (confirm & IsResPacket::CONF_PENALTY_30)
        words << QStringLiteral("+30 s");
    if (confirm & IsResPacket::CONF_PENALTY_45)
        words << QStringLiteral("+45 s");
    if (confirm & IsResPacket::CONF_DID_NOT_PIT)
        words << QStringLiteral("did not pit");
    if (isDisqualified())
        words << QStringLiteral("disqualified");
    return words.join(QStringLiteral(", "));
}

SessionResult::SessionResult(Kind pKind, const QString &pStep, const QString &pTitle, const QDate &pDate)
    : mKind(pKind)
    , mStep(pStep)
    , mTitle(pTitle)
    , mDate(pDate)
{
}

bool SessionResult::add(const Row &pRow)
{
    // AI drivers share their connection's user name: the nickname tells them apart.
    const auto same = [&pRow](const Row &pOther) {
        return pOther.userName == pRow.userName && pOther.nickName == pRow.nickName;
    };
    const auto found = std::find_if(mRows.begin(), mRows.end(), same);
    if (found != mRows.end()) {
        // Together with the two names matched above, this compares each field of Row. A field
        // added to Row must be added here, or a change in it alone would be dropped as a repeat.
        // The reference is no longer valid once the row is erased below.
        const Row &was = *found;
        if (was.totalMs == pRow.totalMs && was.bestMs == pRow.bestMs && was.lapsDone == pRow.lapsDone
            && was.confirm == pRow.confirm && was.resultNum == pRow.resultNum && was.numStops == pRow.numStops
            && was.penaltySeconds == pRow.penaltySeconds && was.plate == pRow.plate && was.car == pRow.car)
            return false;
        // The old row goes and the new one is put at the end, not in the old place, so an updated
        // driver counts as the latest to come when the sort meets equal keys.
        mRows.erase(found);
    }
    mRows.push_back(pRow);
    // A race's places as LFS gives them. In qualifying LFS sends only the
    // driver who improved, and the others' places it gave earlier are stale:
    // the best laps decide. The others keep the order they came in.
    const bool qualifying = mKind == Kind::Qualifying;
    // Drivers who are not classified get the largest key and sink to the end. The sort must be
    // stable: with two best laps of 60000 ms the row added first stays ahead, and drivers with the
    // largest key keep their order.
    std::stable_sort(mRows.begin(), mRows.end(), [qualifying](const Row &pA, const Row &pB) {
        const qint64 a = !pA.isClassified() ? std::numeric_limits<qint64>::max() : qualifying ? pA.bestMs : pA.resultNum;
        const qint64 b = !pB.isClassified() ? std::numeric_limits<qint64>::max() : qualifying ? pB.bestMs : pB.resultNum;
        return a < b;
    });
    return true;
}

const SessionResult::Row *SessionResult::winner() const
{
    // Looking at the front is enough, because add() sorts classified rows first. The result is
    // null for an empty session or one without a classified driver. It points into mRows, so it
    // must not be kept across a call of add().
    return !mRows.empty() && mRows.front().isClassified() ? &mRows.front() : nullptr;
}

QString SessionResult::timeText(qint64 pMs)
{
    // A negative time is shown as 0:00.000. As an example of the split, 3723456 ms gives 1 hour,
    // 62 % 60 = 2 minutes, 3723 % 60 = 3 seconds and 456 ms, so "1:02:03.456".
    const qint64 ms = qMax<qint64>(0, pMs);
    const qint64 hours = ms / 3600000;
    const qint64 minutes = ms / 60000 % 60;
    const qint64 seconds = ms / 1000 % 60;
    const QString rest = QStringLiteral("%1.%2")
                             .arg(seconds, 2, 10, QLatin1Char('0'))
                             .arg(ms % 1000, 3, 10, QLatin1Char('0'));
    // Minutes are padded to two digits just when hours stand before them; a time under an hour
    // starts with the bare minutes, as in "0:59.812".
    if (hours > 0)
        return QStringLiteral("%1:%2:%3").arg(hours).arg(minutes, 2, 10, QLatin1Char('0')).arg(rest);
    return QStringLiteral("%1:%2").arg(minutes).arg(rest);
}

QString SessionResult::gapText(const Row &pRow) const
{
    const Row *first = winner();
    // The winner is recognised by address, so pRow must be a row inside mRows: a copy of the
    // winner would get "+0.000" instead of an empty text.
    if (!first || &pRow == first || !pRow.isClassified())
        return QString();
    // Qualifying compares best laps and ignores the laps driven: 60250 ms against 59812 ms gives
    // "+0.438".
    if (mKind == Kind::Qualifying)
        return QStringLiteral("+%1").arg(double(pRow.bestMs - first->bestMs) / 1000.0, 0, 'f', 3);
    // Laps come before time: 8 laps against the winner's 10 is "+2 laps", whatever the total times
    // say. Times are compared below for drivers who are not behind on laps, as in 603623 - 602415
    // = 1208 ms, "+1.208".
    const int laps = first->lapsDone - pRow.lapsDone;
    if (laps > 0)
        return laps == 1 ? QStringLiteral("+1 lap") : QStringLiteral("+%1 laps").arg(laps);
    return QStringLiteral("+%1").arg(double(pRow.totalMs - first->totalMs) / 1000.0, 0, 'f', 3);
}

QByteArray SessionResult::csv() const
{
    QStringList lines{columns().join(QLatin1Char(','))};
    // Places are counted over the classified rows, so they run 1, 2, 3 without a hole even where a
    // disqualified driver held one of LFS's places.
    int place = 0;
    for (const Row &row : mRows) {
        const bool classified = row.isClassified();
        // The gap without its sign: a cell that starts with + is a formula.
        QString gap = gapText(row);
        if (gap.startsWith(QLatin1Char('+')))
            gap.remove(0, 1);
        // The order must be that of columns(). The counter moves for classified rows alone; the
        // others get an empty position.
        const QStringList fields{
            classified ? QString::number(++place) : QString(),
            plain(row.userName),
            readable(row.nickName),
            plain(row.car),
            plain(row.plate),
            QString::number(row.lapsDone),
            QString::number(row.totalMs),
            timeText(row.totalMs),
            gap,
            QString::number(row.bestMs),
            timeText(row.bestMs),
            QString::number(row.numStops),
            QString::number(row.penaltySeconds),
            row.penaltyWords(),
            classified ? QStringLiteral("yes") : QStringLiteral("no"),
        };
        // Each field goes through csvField(), numbers and fixed words too, so no column depends on
        // its text being harmless.
        QStringList written;
        for (const QString &field : fields)
            written << csvField(field);
        lines << written.join(QLatin1Char(','));
    }
    // The last line ends in CR LF like the others; a session without rows still gives the header
    // line.
    return (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8();
}

QByteArray SessionResult::json() const
{
    QJsonArray rows;
    int place = 0;
    for (const Row &row : mRows) {
        const bool classified = row.isClassified();
        // Names are written twice: decoded at the top for people, and as raw bytes under "lfs".
        // Decoding can't be undone for certain, so fromJson() needs the second form. A driver
        // without a place has a null position, not 0.
        QJsonObject object{
            {QStringLiteral("position"), classified ? QJsonValue(++place) : QJsonValue()},
            {QStringLiteral("user_name"), plain(row.userName)},
            {QStringLiteral("nickname"), readable(row.nickName)},
            {QStringLiteral("car"), plain(row.car)},
            {QStringLiteral("plate"), plain(row.plate)},
            {QStringLiteral("laps"), row.lapsDone},
            {QStringLiteral("total_ms"), double(row.totalMs)},
            {QStringLiteral("total"), timeText(row.totalMs)},
            {QStringLiteral("gap"), gapText(row)},
            {QStringLiteral("best_lap_ms"), double(row.bestMs)},
            {QStringLiteral("best_lap"), timeText(row.bestMs)},
            {QStringLiteral("pit_stops"), row.numStops},
            {QStringLiteral("penalty_seconds"), row.penaltySeconds},
            {QStringLiteral("penalties"), row.penaltyWords()},
            {QStringLiteral("classified"), classified},
            // What LFS sent, one character a byte, for a restart to read back.
            {QStringLiteral("lfs"),
             QJsonObject{{QStringLiteral("user_name"), bytesText(row.userName)},
                         {QStringLiteral("nickname"), bytesText(row.nickName)},
                         {QStringLiteral("plate"), bytesText(row.plate)},
                         {QStringLiteral("car"), bytesText(row.car)},
                         {QStringLiteral("confirm"), row.confirm},
                         {QStringLiteral("result_num"), row.resultNum}}},
        };
        rows.append(object);
    }
    // Times go in as doubles, which hold whole numbers exactly up to 2^53, far above milliseconds
    // since 1970. The names of these keys and of those in the rows must stay in step with
    // fromJson().
    const QJsonObject document{
        {QStringLiteral("step"), mStep},
        {QStringLiteral("title"), mTitle},
        {QStringLiteral("date"), mDate.toString(Qt::ISODate)},
        {QStringLiteral("session"), mKind == Kind::Race ? QStringLiteral("race") : QStringLiteral("qualifying")},
        {QStringLiteral("complete"), mComplete},
        {QStringLiteral("session_started_ms"), double(mSessionStartMs)},
        {QStringLiteral("results"), rows},
    };
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

// Reads a file back. pError is written through on failure, so it must not be null; on success it
// is left as it was.
std::optional<SessionResult> SessionResult::fromJson(const QByteArray &pJson, QString *pError)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(pJson, &parseError);
    // A null document means the text could not be parsed and has the parser's message; valid JSON
    // with an array at the top is told apart from that.
    if (document.isNull() || !document.isObject()) {
        *pError = document.isNull() ? parseError.errorString() : QStringLiteral("not an object");
        return std::nullopt;
    }
    const QJsonObject top = document.object();
    const QString session = top.value(QStringLiteral("session")).toString();
    const QDate date = QDate::fromString(top.value(QStringLiteral("date")).toString(), Qt::ISODate);
    // The session kind, a valid date and the results array are required. Step, title, completeness
    // and start time may be missing and then read as empty, false or 0.
    if ((session != QLatin1String("race") && session != QLatin1String("qualifying")) || !date.isValid()
        || !top.value(QStringLiteral("results")).isArray()) {
        *pError = QStringLiteral("no session, date or results");
        return std::nullopt;
    }
    SessionResult result(session == QLatin1String("race") ? Kind::Race : Kind::Qualifying,
                         top.value(QStringLiteral("step")).toString(), top.value(QStringLiteral("title")).toString(),
                         date);
    result.mComplete = top.value(QStringLiteral("complete")).toBool();
    result.mSessionStartMs = qint64(top.value(QStringLiteral("session_started_ms")).toDouble());
    for (const QJsonValue &value : top.value(QStringLiteral("results")).toArray()) {
        // A value that is not an object reads as an empty one, so a damaged entry becomes a driver
        // with empty names and no place instead of failing the whole file.
        const QJsonObject object = value.toObject();
        const QJsonObject lfs = object.value(QStringLiteral("lfs")).toObject();
        Row row;
        // toLatin1() turns each character back into the byte that bytesText() made it from, so
        // colour codes and code pages return unchanged and the names still match what LFS sends
        // next.
        row.userName = lfs.value(QStringLiteral("user_name")).toString().toLatin1();
        row.nickName = lfs.value(QStringLiteral("nickname")).toString().toLatin1();
        row.plate = lfs.value(QStringLiteral("plate")).toString().toLatin1();
        row.car = lfs.value(QStringLiteral("car")).toString().toLatin1();
        row.confirm = lfs.value(QStringLiteral("confirm")).toInt();
        // The default matters: a missing number read as 0 would make this driver the winner.
        row.resultNum = lfs.value(QStringLiteral("result_num")).toInt(IsResPacket::NotInTable);
        row.lapsDone = object.value(QStringLiteral("laps")).toInt();
        row.totalMs = qint64(object.value(QStringLiteral("total_ms")).toDouble());
        row.bestMs = qint64(object.value(QStringLiteral("best_lap_ms")).toDouble());
        row.numStops = object.value(QStringLiteral("pit_stops")).toInt();
        row.penaltySeconds = object.value(QStringLiteral("penalty_seconds")).toInt();
        // The saved position is not read, since add() works the order out again. Rows that were
        // saved in order keep it, ties included, because the sort is stable.
        result.add(row);
    }
    return result;
}

QByteArrayList SessionResult::chatLines(int pCount, int pMaxBytes) const
{
    if (pCount <= 0 || !winner())
        return QByteArrayList();
    // Each name goes as players wrote it, colours and all, and the default
    // colour comes back after it.
    const auto name = [](const Row &pRow) -> QByteArray { return cutLfsText(pRow.nickName, 24) + "^8"; };
    QByteArrayList parts;
    int place = 0;
    for (const Row &row : mRows) {
        // Stopping at the first driver without a place loses nobody, since no classified row comes
        // after one.
        if (!row.isClassified() || place == pCount)
            break;
        ++place;
        // The first place shows a time of its own, the total in a race and the best lap in
        // qualifying; the places after it show their gap.
        const QString time = place == 1 ? timeText(mKind == Kind::Race ? row.totalMs : row.bestMs) : gapText(row);
        parts << QByteArray::number(place) + ". " + name(row) + ' ' + time.toLatin1();
    }
    // The search covers the whole field, not just the first pCount, so the fastest lap may belong
    // to a driver not listed. A best lap of 0 is passed over, or it would beat each real one; of
    // two equal laps the higher row keeps it.
    const Row *fastest = nullptr;
    for (const Row &row : mRows) {
        if (row.bestMs > 0 && !row.isDisqualified() && (!fastest || row.bestMs < fastest->bestMs))
            fastest = &row;
    }
    // Each piece with the separator before it; a line breaks between pieces,
    // and after the title, which with the first place may not fit in one.
    QByteArrayList pieces{toLfsText(mTitle, 80) + ':'};
    for (int index = 0; index < parts.size(); ++index)
        pieces << (index == 0 ? QByteArray(" ") : QByteArray(", ")) + parts.at(index);
    if (mKind == Kind::Race && fastest)
        pieces << "; fastest lap " + name(*fastest) + ' ' + timeText(fastest->bestMs).toLatin1();
    QByteArrayList lines;
    QByteArray line;
    for (const QByteArray &piece : pieces) {
        // Sizes are in bytes: with a limit of 100, a line of 90 and a piece of 20 make 110, so the
        // line is finished first. While the line is empty the piece is taken whatever its size,
        // which keeps an empty line from being sent.
        if (!line.isEmpty() && line.size() + piece.size() > pMaxBytes) {
            // A piece longer than a whole line is cut rather than sent over the limit.
            lines << cutLfsText(line, pMaxBytes);
            // A new line starts without the separator: ", 2. NAME" becomes "2. NAME". The title
            // has no separator, but it comes first, when the line is empty, and never gets here.
            line = piece.mid(piece.indexOf(' ') + 1);
        } else {
            line += piece;
        }
    }
    // The loop stores a line when the next piece overflows it, so the last one is still waiting
    // here.
    lines << cutLfsText(line, pMaxBytes);
    return lines;
}

QString SessionResult::winnerName() const
{
    const Row *first = winner();
    return first ? readable(first->nickName) : QString();
}

QString SessionResult::winnerLine() const
{
    const Row *first = winner();
    if (!first)
        return QString();
    // The four texts go to a single arg() call, which fills the places in one pass: a "%2" inside
    // a title or a name stays as it is. Chained calls would replace it.
    if (mKind == Kind::Qualifying)
        return QStringLiteral("%1 (%2): %3 on pole with %4").arg(mTitle, mStep, winnerName(), timeText(first->bestMs));
    const QString laps = first->lapsDone == 1 ? QStringLiteral("1 lap") : QStringLiteral("%1 laps").arg(first->lapsDone);
    return QStringLiteral("%1 (%2): won by %3 in %4, %5").arg(mTitle, mStep, winnerName(), timeText(first->totalMs), laps);
}
