#include "processor/RestoreImportWait.h"

#include <algorithm>
#include <cmath>

namespace veldmoran
{
void RestoreImportWait::expect() noexcept
{
    expected.store (tickets.fetch_add (1) + 1);
}

void RestoreImportWait::release() noexcept
{
    expected.store (0);
    landed.signal();
}

void RestoreImportWait::interrupt() noexcept
{
    interruptions.fetch_add (1);
    landed.signal();
}

RestoreImportWait::Outcome RestoreImportWait::waitForImport() noexcept
{
    const auto ticket = expected.load();
    if (ticket == 0)
        return Outcome::nothingAwaited;
    if (ticket != budgetTicket)
    {
        budgetTicket = ticket;
        budgetLeftMilliseconds = budget;
    }

    const auto interruption = interruptions.load();
    waiting.store (true);
    auto outcome = Outcome::budgetSpent;
    try
    {
        // A signal left over from an earlier release only costs one more turn of the loop.
        while (budgetLeftMilliseconds > 0.0)
        {
            if (expected.load() != ticket)
            {
                outcome = Outcome::landed;
                break;
            }
            if (interruptions.load() != interruption)
            {
                outcome = Outcome::interrupted;
                break;
            }
            const double start = juce::Time::getMillisecondCounterHiRes();
            landed.wait ((int) std::ceil (budgetLeftMilliseconds));
            budgetLeftMilliseconds -= std::max (juce::Time::getMillisecondCounterHiRes() - start, 0.0);
        }
    }
    catch (...)
    {
        // The event could not be waited on: play what is loaded rather than wait again.
        budgetLeftMilliseconds = 0.0;
    }
    waiting.store (false);
    return outcome;
}
} // namespace veldmoran
