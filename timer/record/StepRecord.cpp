/*
 * Works out which facts of a step are left once those written on a shifted clock are taken away.
 * withoutShiftedFacts widens the entry's mask through withFollowers, then clears each dropped fact
 * together with the values that belong to it.
 */
#include "record/StepRecord.h"

quint16 StepRecord::withFollowers(quint16 pFacts)
{
    // What a run wrote after a start cannot stand without it.
    if (pFacts & Started)
        pFacts |= Confirmed | Effect | Ended;
    // The tests build on each other, so their order matters: a bit set by one is seen by the next.
    // Started (8) alone becomes 120, Confirmed (16) alone 112.
    if (pFacts & Confirmed)
        pFacts |= Effect | Ended;
    if (pFacts & Effect)
        pFacts |= Ended;
    return pFacts;
}

StepRecord StepRecord::withoutShiftedFacts() const
{
    const quint16 dropped = withFollowers(shifted);
    StepRecord real = *this;
    // commandsPresent and definition have no bit in the mask, so they stay whatever is dropped.
    real.shifted = 0;
    if (dropped & Moved) {
        real.moved = QDateTime();
        real.movedBy.clear();
    }
    if (dropped & Cancelled) {
        real.cancelled = QDateTime();
        real.cancelledBy.clear();
    }
    if (dropped & Planned) {
        real.planned = QDateTime();
        real.boot.clear();
    }
    if (dropped & Started)
        real.started = QDateTime();
    if (dropped & Confirmed) {
        real.confirmed = QDateTime();
        real.refused = 0;
        real.expected.clear();
    }
    if (dropped & Effect) {
        real.effect = QDateTime();
        real.effectNote.clear();
        real.qualMins = 0;
    }
    if (dropped & Ended)
        real.ended = QDateTime();
    if (dropped & Skipped) {
        real.skipped = QDateTime();
        real.skipReason.clear();
        real.skippedBy.clear();
    }
    if (dropped & Held) {
        real.held = QDateTime();
        real.heldBy.clear();
        real.heldWhy.clear();
    }
    return real;
}
