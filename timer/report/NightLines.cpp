/*
 * Builds the sentences about a night of steps: holds, skips, follow-up times, record trouble and
 * the closing summary. The functions keep no state and print nothing; times, step names and
 * reasons come in as finished text, and outcomeText turns a status into the words that
 * followedFailed puts in parentheses. Where a line takes several texts, a single arg call fills
 * them in one pass, so a "%2" inside a step name is not taken for a place to fill. Chained calls
 * would lose that.
 */
#include "report/NightLines.h"

QString NightLines::stopped(const QString &pWhat, const QString &pAt, bool pEventStep, const QString &pNext)
{
    // The event step goes first: when it has not begun, pNext is not looked at, and the line says
    // that nothing of the event was sent. An empty pNext means that no step can be named, and the
    // last form leaves it out.
    if (pEventStep)
        return QStringLiteral("Stopped by %1 at %2, before the event step: the event commands were not sent").arg(pWhat, pAt);
    if (!pNext.isEmpty())
        return QStringLiteral("Stopped by %1 at %2, before %3: the rest of the night was not sent").arg(pWhat, pAt, pNext);
    return QStringLiteral("Stopped by %1 at %2: the rest of the night was not sent").arg(pWhat, pAt);
}

// pUntil completes the sentence after "it is skipped", so it must be a phrase that reads on from
// there, such as "at 21:30:00". pWhy is likewise a clause without a full stop.
QString NightLines::held(const QString &pStep, const QString &pWhy, const QString &pUntil)
{
    return QStringLiteral("%1 is held: %2. Admins can run it with now or give it a time with at; with no word from them "
                          "it is skipped %3")
        .arg(pStep, pWhy, pUntil);
}

// The short form of held, without the commands and the time limit.
QString NightLines::heldNotice(const QString &pStep, const QString &pWhy)
{
    return QStringLiteral("%1 is held: %2").arg(pStep, pWhy);
}

QString NightLines::heldByNotice(const QString &pStep, const QString &pBy)
{
    return QStringLiteral("%1 is held by %2: resume or at gives it a time").arg(pStep, pBy);
}

// A clause rather than a sentence, with no full stop, so that it fits where a reason is asked for,
// as pWhy in held.
QString NightLines::followedSkipped(const QString &pAnchor)
{
    return QStringLiteral("%1, which it follows, was skipped").arg(pAnchor);
}

// The status text brings its own parentheses: EffectNotSeen for "heat1" ends in "did not take
// effect (confirmed, no effect (status 11))".
QString NightLines::followedFailed(const QString &pAnchor, ExitStatus pStatus)
{
    return QStringLiteral("%1, which it follows, did not take effect (%2)").arg(pAnchor, outcomeText(pStatus));
}

// Says when a following step runs and what gave it its time: the start or the finish of the
// session its anchor began, or the confirmation of the anchor's commands when there was no race or
// qualifying. In that last case pFinished is not looked at. The event step is named by its session
// alone, any other anchor by its own name.
QString NightLines::followerTimed(const QString &pAnchor, bool pAnchorIsEvent, SessionEffect::Kind pSession,
                                  bool pFinished, const QString &pAt, const QString &pStep, const QString &pInstant)
{
    QString what;
    if (pSession == SessionEffect::Kind::Race || pSession == SessionEffect::Kind::Qualifying) {
        const bool qualifying = pSession == SessionEffect::Kind::Qualifying;
        // A start is the step's own line already ("The race started at
        // ..."): this one leads with the step that got its time.
        if (!pFinished) {
            const QString session = pAnchorIsEvent
                ? (qualifying ? QStringLiteral("qualifying") : QStringLiteral("the race"))
                : pAnchor + (qualifying ? QStringLiteral("'s qualifying") : QStringLiteral("'s race"));
            return QStringLiteral("%1 is at %2, after %3 started at %4").arg(pStep, pInstant, session, pAt);
        }
        // The same names as for a start, but capitalised, because here they open the sentence.
        what = pAnchorIsEvent ? (qualifying ? QStringLiteral("Qualifying") : QStringLiteral("The race"))
                              : pAnchor + (qualifying ? QStringLiteral("'s qualifying") : QStringLiteral("'s race"));
        what += QStringLiteral(" finished at ");
    } else {
        what = (pAnchorIsEvent ? QStringLiteral("The event commands") : pAnchor + QStringLiteral("'s commands"))
            + QStringLiteral(" were confirmed at ");
    }
    // For the anchor "heat1" with a finished race: "heat1's race finished at 20:45:10: heat2 is at
    // 20:50:00".
    return QStringLiteral("%1%2: %3 is at %4").arg(what, pAt, pStep, pInstant);
}

QString NightLines::unaskedStart(bool pQualifying, const QString &pTrack)
{
    return QStringLiteral("LFS started %1 that no step asked for (%2)")
        .arg(pQualifying ? QStringLiteral("qualifying") : QStringLiteral("a race"), pTrack);
}

QString NightLines::unaskedEnd(bool pQualifying, const QString &pAt)
{
    return QStringLiteral("%1 that no step asked for ended at %2")
        .arg(pQualifying ? QStringLiteral("Qualifying") : QStringLiteral("The race"), pAt);
}

// The hour is fixed in the text, not passed in, so the line is true only while the caller's limit
// for a hold is an hour.
QString NightLines::skippedHeldTooLong(const QString &pStep)
{
    return QStringLiteral("%1 is skipped: it was held an hour with no word from an admin").arg(pStep);
}

QString NightLines::skippedNotice(const QString &pStep)
{
    return QStringLiteral("%1 is skipped").arg(pStep);
}

QString NightLines::missedNotice(const QString &pStep)
{
    return QStringLiteral("%1 was missed: it is skipped").arg(pStep);
}

// Without a night of several steps there is nothing to tell apart, so the step's name is left out;
// stepNotice does the same.
QString NightLines::startsNow(bool pNight, const QString &pStep)
{
    return pNight ? QStringLiteral("%1 starts now").arg(pStep) : QStringLiteral("Starting now");
}

QString NightLines::stepNotice(bool pNight, const QString &pStep, const QString &pText)
{
    return pNight ? pStep + QStringLiteral(": ") + pText : pText;
}

QString NightLines::skipNotNoted(const QString &pStep, const QString &pError)
{
    return QStringLiteral("Warning: cannot note in the record that %1 is skipped (%2)").arg(pStep, pError);
}

QString NightLines::holdsNotNoted(const QString &pRecord, const QString &pError)
{
    return QStringLiteral("Warning: cannot note in the record %1 what is held (%2): a restart holds it anew")
        .arg(pRecord, pError);
}

// pWarning reads on after "but", so it must be a clause. The write itself counted, which sets this
// line apart from the two "cannot note" warnings above.
QString NightLines::recordWrittenBut(const QString &pRecord, const QString &pWarning)
{
    return QStringLiteral("Warning: the event record %1 was written, but %2").arg(pRecord, pWarning);
}

QString NightLines::recordNowHolds(const QString &pRecord)
{
    return QStringLiteral("The event record %1 now holds what could not be written before").arg(pRecord);
}

// A step without a time gets dashes in the shape of hh:mm:ss, which keeps the line's form.
QString NightLines::statusLine(const QString &pStep, const QString &pAt, const QString &pState)
{
    return QStringLiteral("%1 %2: %3").arg(pStep, pAt.isEmpty() ? QStringLiteral("--:--:--") : pAt, pState);
}

QString NightLines::summaryHeader(ExitStatus pStatus)
{
    return QStringLiteral("The night ends with status %1:").arg(int(pStatus));
}

// Empty texts stand for what did not happen. A step that never got a time and was not sent reads "
// heat2: at no time, sent -, effect -: " and then its state.
QString NightLines::summaryLine(const QString &pStep, const QString &pAt, const QString &pSent, const QString &pEffect,
                                const QString &pState)
{
    const QString none = QStringLiteral("-");
    return QStringLiteral("  %1: at %2, sent %3, effect %4: %5")
        .arg(pStep, pAt.isEmpty() ? QStringLiteral("no time") : pAt, pSent.isEmpty() ? none : pSent,
             pEffect.isEmpty() ? none : pEffect, pState);
}

// The numbers in these texts are written out by hand and must stay equal to the values in
// ExitStatus. Done and not sent carry none.
QString outcomeText(ExitStatus pStatus)
{
    switch (pStatus) {
    case StepConfirmed:
        return QStringLiteral("done");
    case StepFailed:
        return QStringLiteral("not sent");
    case StepUnconfirmed:
        return QStringLiteral("sent, never confirmed (status 3)");
    case CommandsRefused:
        return QStringLiteral("confirmed, a command refused (status 4)");
    case CancelledByAdmin:
        return QStringLiteral("cancelled (status 5)");
    case RecordUnusable:
        return QStringLiteral("not sent: the record (status 8)");
    case TooLate:
        return QStringLiteral("missed (status 10)");
    case EffectNotSeen:
        return QStringLiteral("confirmed, no effect (status 11)");
    case StepNotSent:
        return QStringLiteral("skipped, not sent (status 12)");
    default:
        // Statuses without words of their own show as a bare number: StoppedBeforeStep gives
        // "status 6".
        return QStringLiteral("status %1").arg(int(pStatus));
    }
}
