#pragma once

#include "platform/WorkerThreadStart.h"

namespace veldmoran::test
{
// While it lives (or until end()), no worker thread can be started, as at the host's thread limit.
class NoWorkerThreads
{
public:
    NoWorkerThreads() { setWorkerThreadStartsFailForTesting (true); }
    ~NoWorkerThreads() { end(); }
    void end() { setWorkerThreadStartsFailForTesting (false); }
    NoWorkerThreads (const NoWorkerThreads&) = delete;
    NoWorkerThreads& operator= (const NoWorkerThreads&) = delete;
};
} // namespace veldmoran::test
