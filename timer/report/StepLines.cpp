/*
 * Builds whole sentences about one step from the name and the event flag given at construction.
 * The lines pass through said(), which puts the name in front for any step but the event step,
 * while theCommands() and theTime() supply the words that differ inside a sentence. The effect
 * lines share three helpers that put a session kind into words, and the notices at the end skip
 * said() and so carry no name. Nothing here changes the object or prints, so the methods can be
 * called in any order.
 */
#include "report/StepLines.h"

#include "report/NightLines.h"

#include <QStringList>

StepLines::StepLines(const QString &pName, bool pIsEvent)
    : mName(pName)
    , mIsEvent(pIsEvent)
{
}

QString StepLines::said(const QString &pLine) const
{
    // Only the name is added; the wording inside pLine stays as it is. A line that mentions the
    // commands or the time has to take those words from theCommands() or theTime() before it comes
    // here.
    return mIsEvent ? pLine : mName + QStringLiteral(": ") + pLine;
}

QString StepLines::theStep() const
{
    return mIsEvent ? QStringLiteral("The event step") : QStringLiteral("The step");
}

QString StepLines::theCommands() const
{
    // In lower case, for use inside a sentence; theStep() is capitalised to open one.
    return mIsEvent ? QStringLiteral("the event commands") : QStringLiteral("the commands");
}

QString StepLines::theTime() const
{
    return mIsEvent ? QStringLiteral("the event time") : QStringLiteral("its time");
}

QString StepLines::cannotRead(const QString &pFile, const QString &pReason) const
{
    // One arg() call with all the texts fills the places in a single pass, so a file name that
    // contains "%2" comes out unchanged. Chained calls would look for places inside the text
    // already put in.
    return said(QStringLiteral("Cannot read %1 (%2): %3 were not sent").arg(pFile, pReason, theCommands()));
}

QString StepLines::sendingLate(const QString &pLate) const
{
    // pLate is finished text that has to read on into "after": "2 min" gives "Sending the commands
    // 2 min after its time".
    return said(QStringLiteral("Sending the commands %1 after %2").arg(pLate, theTime()));
}

QString StepLines::fileNotPresent(const QString &pFile) const
{
    return said(QStringLiteral("File %1 not present, not running any commands").arg(pFile));
}

QString StepLines::startNotAppended(const QString &pRecord, const QString &pError) const
{
    // Only a warning, since the record is then written whole; startNotNoted() is the line for a
    // start that could not be noted, where the commands are held back.
    return said(QStringLiteral("Warning: cannot note the start in the event record %1 (%2): writing it whole")
                    .arg(pRecord, pError));
}

QString StepLines::startNotNoted(const QString &pRecord, const QString &pError) const
{
    return said(QStringLiteral("Cannot note the start in the event record %1 (%2): %3 were not sent, since a restart "
                               "could not tell that they had gone out")
                    .arg(pRecord, pError, theCommands()));
}

QString StepLines::recordNotWritten(const QString &pRecord, const QString &pError, const QString &pIfLost) const
{
    // pIfLost ends the sentence, so the caller says what follows from the missing record.
    return said(QStringLiteral("Warning: cannot write the event record %1 (%2): %3").arg(pRecord, pError, pIfLost));
}

QString StepLines::recordWrittenBut(const QString &pRecord, const QString &pWarning) const
{
    // The sentence comes from NightLines, so the night and its steps word this warning alike; only
    // the step's name is added here.
    return said(NightLines::recordWrittenBut(pRecord, pWarning));
}

QString StepLines::rejected(const QString &pCommand) const
{
    return said(QStringLiteral("LFS rejected %1").arg(pCommand));
}

QString StepLines::unknownCommand(const QString &pCommand) const
{
    return said(QStringLiteral("LFS does not know %1").arg(pCommand));
}

QString StepLines::processed(const QStringList &pCommands, int pMore) const
{
    // A copy, because the count of unlisted commands is appended as a last item. Two commands and
    // a pMore of 3 end in ", and 3 more"; with 0 nothing is added.
    QStringList listed = pCommands;
    if (pMore > 0)
        listed.append(QStringLiteral("and %1 more").arg(pMore));
    return said(QStringLiteral("LFS reported as processed: %1").arg(listed.join(QStringLiteral(", "))));
}

QString StepLines::confirmed(int pRefused) const
{
    // Confirming and refusing are not opposites here: with pRefused at 2 the line says that LFS
    // confirmed the commands but refused 2 of them.
    if (pRefused > 0)
        return said(QStringLiteral("LFS confirmed %1, but refused %2 of them").arg(theCommands()).arg(pRefused));
    return said(QStringLiteral("LFS confirmed %1").arg(theCommands()));
}

QString StepLines::unconfirmedAdvice() const
{
    return said(QStringLiteral("The step started and LFS never confirmed it: check the host; the record keeps a "
                               "restart from sending the commands again"));
}

QString StepLines::stoppedWhile(const QString &pWhat, const QString &pAt, bool pConfirming, double pWaitSeconds) const
{
    // Two moments of a stop: the commands are still leaving, or they have left and LFS's
    // confirmation is awaited. Both texts fit after "while".
    const QString state = pConfirming ? QStringLiteral("LFS confirms %1").arg(theCommands())
                                       : QStringLiteral("%1 leave for LFS").arg(theCommands());
    // The seconds are turned into text first, so that all four values go into one arg() call. Two
    // significant digits are kept: 0.333 shows as "0.33".
    return said(QStringLiteral("Stopped by %1 at %2 while %3: waiting %4 s for its answer")
                    .arg(pWhat, pAt, state, QString::number(pWaitSeconds, 'g', 2)));
}

QString StepLines::tooLate(const QString &pInstant, const QString &pLate, qint64 pLimitSeconds) const
{
    // theTime() is in lower case, and this sentence opens with the time, so the capitalised forms
    // are spelled out here.
    const QString time = mIsEvent ? QStringLiteral("The event time") : QStringLiteral("Its time");
    // The first arg() call fills %1 to %3 and leaves %4 as the lowest place, which the limit then
    // takes.
    return said(QStringLiteral("%1 %2 passed %3 ago, more than 'timer.late_limit' (%4 s) allows: the commands are "
                               "not sent")
                    .arg(time, pInstant, pLate)
                    .arg(pLimitSeconds));
}

QString StepLines::endNotWritten(const QString &pRecord, const QString &pError) const
{
    // What is lost is the moment of the finish, from which the steps after this one are timed.
    return said(QStringLiteral("Warning: cannot write the event record %1 (%2): a restart counts the steps after its "
                               "finish from when it learns of it anew")
                    .arg(pRecord, pError));
}

QString StepLines::fileMissingSincePlanned(const QString &pFile) const
{
    // For a file that was there at planning: its loss is news, so the line says what happens if it
    // stays away. fileNotPresentYet() makes no such comparison and only tells when the file is
    // read.
    return said(QStringLiteral("Warning: %1 is missing, but the step had it when it was planned: unless it is back by "
                               "%2, the commands are not sent")
                    .arg(pFile, theTime()));
}

QString StepLines::fileNotPresentYet(const QString &pFile) const
{
    return said(QStringLiteral("Warning: %1 is not present; it is read at %2").arg(pFile, theTime()));
}

QString StepLines::fileUnreadable(const QString &pFile, const QString &pReason) const
{
    return said(QStringLiteral("Warning: %1 cannot be read (%2): unless that is mended before %3, the commands are "
                               "not sent")
                    .arg(pFile, pReason, theTime()));
}

namespace {

QString startedText(SessionEffect::Kind pAwaited)
{
    // Any kind but a race or qualifying falls to the setup screen, None included, so callers
    // should pass a kind that is really awaited. notStartedText() chooses in the same way, and a
    // new kind needs a case in both.
    switch (pAwaited) {
    case SessionEffect::Kind::Race:
        return QStringLiteral("The race started");
    case SessionEffect::Kind::Qualifying:
        return QStringLiteral("Qualifying started");
    default:
        return QStringLiteral("LFS went to the setup screen");
    }
}

QString notStartedText(SessionEffect::Kind pAwaited)
{
    switch (pAwaited) {
    case SessionEffect::Kind::Race:
        return QStringLiteral("The race did not start");
    case SessionEffect::Kind::Qualifying:
        return QStringLiteral("Qualifying did not start");
    default:
        return QStringLiteral("LFS did not go to the setup screen");
    }
}

QString shownText(SessionEffect::Kind pShown)
{
    // None means that no change was seen, so it gets a sentence of its own in place of a session
    // name.
    return pShown == SessionEffect::Kind::None ? QStringLiteral("LFS showed no change")
                                               : QStringLiteral("LFS shows %1").arg(SessionEffect::name(pShown));
}

} // namespace

QString StepLines::effectSeen(SessionEffect::Kind pAwaited, const QString &pAfter, const QString &pValues) const
{
    // Without values the colon is left out too, and the line ends after the time.
    return said(QStringLiteral("%1 at %2%3")
                    .arg(startedText(pAwaited), pAfter, pValues.isEmpty() ? QString() : QStringLiteral(": ") + pValues));
}

QString StepLines::effectContradicted(SessionEffect::Kind pStarted, const QString &pAfter, SessionEffect::Kind pAwaited,
                                      const QString &pValues) const
{
    // These phrases follow "where" and carry their own article, unlike the sentences of
    // startedText().
    const QString awaited = pAwaited == SessionEffect::Kind::Race         ? QStringLiteral("a race")
                            : pAwaited == SessionEffect::Kind::Qualifying ? QStringLiteral("qualifying")
                                                                          : QStringLiteral("the setup screen");
    // A race started at 20:30:05 in place of qualifying gives "A race started at 20:30:05 where
    // qualifying was awaited". Any pStarted other than Qualifying is called a race, and empty
    // values leave out the brackets.
    return said(QStringLiteral("%1 started at %2 where %3 was awaited%4: the step did not take effect")
                    .arg(pStarted == SessionEffect::Kind::Qualifying ? QStringLiteral("Qualifying") : QStringLiteral("A race"),
                         pAfter, awaited, pValues.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(pValues)));
}

QString StepLines::effectMissing(SessionEffect::Kind pAwaited, double pWithinSeconds, SessionEffect::Kind pShown) const
{
    // Says both what failed to come and what LFS shows instead. For a race, 30 s and None: "The
    // race did not start within 30 s of LFS confirming the commands: LFS showed no change".
    return said(QStringLiteral("%1 within %2 s of LFS confirming the commands: %3")
                    .arg(notStartedText(pAwaited))
                    .arg(pWithinSeconds)
                    .arg(shownText(pShown)));
}

QString StepLines::effectStoppedWaiting(const QString &pWhat, const QString &pAt, SessionEffect::Kind pAwaited) const
{
    // A wait cut short proves nothing either way, so this line and effectClosedWaiting() call the
    // outcome unknown, where effectMissing() reports that the time ran out.
    return said(QStringLiteral("Stopped by %1 at %2 while waiting for %3: whether it came is unknown")
                    .arg(pWhat, pAt, SessionEffect::awaitedText(pAwaited)));
}

QString StepLines::effectClosedWaiting(SessionEffect::Kind pAwaited) const
{
    return said(QStringLiteral("The connection closed while waiting for %1: whether it came is unknown")
                    .arg(SessionEffect::awaitedText(pAwaited)));
}

QString StepLines::unconfirmedAtEnd() const
{
    // Here, in unconfirmedWithin() and in closedBeforeConfirmed() the commands had all been sent
    // and only the answer is lacking, so no count is given.
    return said(QStringLiteral("The commands were sent, but LFS had not confirmed them when tarvel ended"));
}

QString StepLines::unconfirmedWithin(double pSeconds) const
{
    return said(QStringLiteral("The commands were sent, but LFS did not confirm them within %1 s").arg(pSeconds));
}

QString StepLines::hostStoppedReading(int pGone, int pLines, double pSeconds) const
{
    // Here and in the two lines for a break while the commands were leaving, only part may have
    // gone out. The count tells how far it got: with pGone 3 and pLines 5, two lines were still
    // waiting.
    return said(QStringLiteral("LFS stopped reading: %1 of the %2 command line(s) had left for it, and the rest waited "
                               "%3 s to be sent")
                    .arg(pGone)
                    .arg(pLines)
                    .arg(pSeconds));
}

QString StepLines::stoppedLeaving(const QString &pWhat, int pGone, int pLines) const
{
    return said(QStringLiteral("Stopped by %1 while the commands were leaving: %2 of the %3 command line(s) had left "
                               "for LFS")
                    .arg(pWhat)
                    .arg(pGone)
                    .arg(pLines));
}

QString StepLines::closedBeforeConfirmed() const
{
    return said(QStringLiteral("The commands were sent, but the connection closed before LFS confirmed them"));
}

QString StepLines::closedLeaving(int pGone, int pLines) const
{
    return said(QStringLiteral("The connection closed while the commands were leaving: %1 of the %2 command line(s) "
                               "had left for LFS")
                    .arg(pGone)
                    .arg(pLines));
}

QString StepLines::noticeCannotRead(const QString &pFile) const
{
    // The notices are returned without the step's name; NightLines::stepNotice() takes the name
    // and the text separately.
    return QStringLiteral("tarvel did NOT send the commands: %1 cannot be read").arg(pFile);
}

QString StepLines::noticeRecordUnwritable() const
{
    return QStringLiteral("tarvel did NOT send the commands: its record cannot be written. Type them");
}

QString StepLines::noticeContradicted(SessionEffect::Kind pStarted) const
{
    return QStringLiteral("Not as planned: %1 started instead").arg(SessionEffect::name(pStarted));
}

QString StepLines::noticeMissing(SessionEffect::Kind pAwaited, SessionEffect::Kind pShown) const
{
    // Uses the same two helpers as effectMissing(), so the admins in the game read the same words
    // as that line, without the time waited.
    return QStringLiteral("%1: %2").arg(notStartedText(pAwaited), shownText(pShown));
}
