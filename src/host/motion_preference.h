#pragma once

#include <functional>
#include <utility>

// Whether the user asked the desktop for less motion, as the host reads it. An implementation calls
// announce() on the main thread whenever the answer changes. Free of Qt: the Windows one is built with
// the Qt-free code.
class MotionPreference
{
public:
    virtual ~MotionPreference() = default;

    virtual bool reduced() const = 0;

    // Called with the new answer after each change; an empty handler stops the calls.
    void setChangeHandler(std::function<void(bool)> handler) { changeHandler = std::move(handler); }

protected:
    void announce(bool value) const
    {
        if (changeHandler)
            changeHandler(value);
    }

private:
    std::function<void(bool)> changeHandler;
};
