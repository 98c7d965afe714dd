#pragma once

#include "host/motion_preference.h"

// A motion preference the test sets; set() announces like a desktop whose setting changed.
class FakeMotion : public MotionPreference
{
public:
    bool value = false;

    bool reduced() const override { return value; }
    void set(bool reduced)
    {
        value = reduced;
        announce(reduced);
    }
};
