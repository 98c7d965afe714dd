#pragma once

#include <memory>
#include <vector>

// Set once: when its owner is disposed, or destroyed. Lifetimes made from it see the change.
class LifetimeFlag
{
public:
    LifetimeFlag() : ended(std::make_shared<bool>(false)) {}
    ~LifetimeFlag() { *ended = true; }
    LifetimeFlag(const LifetimeFlag &) = delete;
    LifetimeFlag &operator=(const LifetimeFlag &) = delete;

    void end() { *ended = true; }
    bool hasEnded() const { return *ended; }
    std::shared_ptr<const bool> state() const { return ended; }

private:
    std::shared_ptr<bool> ended;
};

// Taken by value into a coroutine before its first suspension and tested after each one: false once
// any of its flags has ended (the program is shutting down, or the object that took it is gone), and
// then nothing of that object may be touched.
class Lifetime
{
public:
    Lifetime() = default;
    explicit Lifetime(const LifetimeFlag &flag) : flags{flag.state()} {}

    explicit operator bool() const
    {
        for (const auto &f : flags)
            if (*f)
                return false;
        return !flags.empty();
    }

    // Also ends with `flag`.
    Lifetime with(const LifetimeFlag &flag) const
    {
        Lifetime combined = *this;
        combined.flags.push_back(flag.state());
        return combined;
    }

private:
    std::vector<std::shared_ptr<const bool>> flags;
};
