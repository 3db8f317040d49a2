// The one axis of the speed curve: the speed of a GPS fix (or the third value of a baseline array).
#pragma once

#include "indexer.h"
#include "viewer/recording/GpsFix.h"

#include <array>

namespace nsutilex {

class speed_axis_indexer : public axis_indexer {
public:
    speed_axis_indexer() = default;
    explicit speed_axis_indexer(const std::array<int, 3>* baselines) : m_baselines(baselines) {}

    void set(const GpsFix* fix) {
        m_fix = fix;
        m_baselines = nullptr;
    }
    const int& value_at(int axis) override {
        static const int zero = 0;
        if (axis != 0)
            return zero;
        if (m_fix != nullptr)
            return m_fix->speed;
        if (m_baselines != nullptr)
            return (*m_baselines)[2];
        return zero;
    }
    int begin_key() const override { return 0; }
    int key_count() const override { return m_fix != nullptr || m_baselines != nullptr ? 1 : 0; }

private:
    const GpsFix* m_fix = nullptr;
    const std::array<int, 3>* m_baselines = nullptr;
};

} // namespace nsutilex
