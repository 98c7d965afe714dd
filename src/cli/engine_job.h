#pragma once

// The command-line tool's own kill-on-close job object (Windows): every engine put into it ends when
// the tool ends, however it ends. Qt-free.

#include <memory>

namespace kestrix::host {
class ProcessWatch;
}

class EngineJob
{
public:
    EngineJob();
    ~EngineJob();
    EngineJob(const EngineJob &) = delete;
    EngineJob &operator=(const EngineJob &) = delete;

    // The job object exists.
    bool ready() const;
    // Puts the process into the job; false when it cannot.
    bool watch(long long pid) const;

private:
    std::unique_ptr<kestrix::host::ProcessWatch> job;
};
