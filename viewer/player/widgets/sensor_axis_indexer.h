// The three axes of one G-sensor sample (or of a baseline array of three values).
#pragma once

#include "indexer.h"
#include "viewer/recording/GSensorSample.h"

#include <array>

namespace nsutilex {

// Serves axes 0, 1 and 2 from the sample when one is set, otherwise from the baseline array.
class sensor_axis_indexer : public axis_indexer {
public:
    sensor_axis_indexer() = default;
    explicit sensor_axis_indexer(const std::array<int, 3>* baselines) : m_baselines(baselines) {}

    // Clearing the baselines means a later set(nullptr) leaves no axes at all rather than falling
    // back to them.
    void set(const GSensorSample* sample) {
        m_sample = sample;
        m_baselines = nullptr;
    }
    const int& value_at(int axis) override {
        // A static zero gives unknown axes, or no source at all, a reference that stays valid
        // after the call returns.
        static const int zero = 0;
        if (m_sample != nullptr) {
            switch (axis) {
            case 0:
                return m_sample->x;
            case 1:
                return m_sample->y;
            case 2:
                return m_sample->z;
            default:
                return zero;
            }
        }
        if (m_baselines != nullptr && axis >= 0 && axis < 3)
            return (*m_baselines)[static_cast<size_t>(axis)];
        return zero;
    }
    int begin_key() const override { return 0; }
    int key_count() const override { return m_sample != nullptr || m_baselines != nullptr ? 3 : 0; }

private:
    const GSensorSample* m_sample = nullptr;
    const std::array<int, 3>* m_baselines = nullptr;
};

} // namespace nsutilex
