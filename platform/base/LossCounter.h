#pragma once

// Frames lost at one place: producers add, one reader takes what came since its last take.

#include <atomic>

class LossCounter
{
public:
    LossCounter() = default;
    LossCounter(const LossCounter& other) : all(other.all.load()), taken(other.taken.load()) {}
    LossCounter& operator=(const LossCounter& other)
    {
        all = other.all.load();
        taken = other.taken.load();
        return *this;
    }

    void add(long long n = 1) { all += n; }
    // Everything added since the counter was made or reset.
    long long total() const { return all.load(); }
    // What was added since the last take (or reset).
    long long take()
    {
        const long long now = all.load();
        return now - taken.exchange(now);
    }
    void reset()
    {
        all = 0;
        taken = 0;
    }

private:
    std::atomic<long long> all{0};
    std::atomic<long long> taken{0};
};
