/*
 * Answers for one step from its live run while there is one, and from the record otherwise.
 */
#include "night/NightStep.h"

#include "record/RecordStore.h"
#include "step/StepRun.h"

NightStep::NightStep(const StepPlan &pPlan, const RecordStore &pStore)
    : mPlan(pPlan)
    , mStore(pStore)
{
}

NightStep::~NightStep() = default;

QString NightStep::movedBy() const
{
    return record().movedBy;
}

QDateTime NightStep::startedAt() const
{
    // A run can exist before its commands go out, since it is prepared ahead, so its start counts
    // only once valid.
    if (mRun && mRun->startedAt().isValid())
        return mRun->startedAt();
    return record().started;
}

bool NightStep::isAwaitingEffect() const
{
    return mRun && mRun->isAwaitingEffect();
}

SessionEffect::Kind NightStep::awaitedEffect() const
{
    return mRun ? mRun->awaitedEffect() : SessionEffect::Kind::None;
}

qint64 NightStep::effectWaitedMs() const
{
    return mRun ? mRun->effectWaitedMs() : 0;
}

StepRecord NightStep::record() const
{
    return mUnwritten ? *mUnwritten : mStore.step(mPlan.name);
}
