/*
 * Forwards to ProcessWatch, refusing pids outside 1 to 0x7FFFFFFF first so that narrowing to long
 * keeps the value.
 */
#include "cli/engine_job.h"

#include "host/win32/native_win32.h"

EngineJob::EngineJob() : job(std::make_unique<kestrix::host::ProcessWatch>()) {}

EngineJob::~EngineJob() = default;

bool EngineJob::ready() const
{
    return job->hasJob();
}

bool EngineJob::watch(long long pid) const
{
    return pid > 0 && pid <= 0x7FFFFFFF && job->watch(long(pid));
}
