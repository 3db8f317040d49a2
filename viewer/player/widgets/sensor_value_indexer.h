// The G-sensor samples of a window of TimelineSeconds; each value_at re-targets one axis view, valid
// until the next call.
#pragma once

#include "DataCtrl.h"
#include "sensor_axis_indexer.h"

namespace nsutilex {

class sensor_value_indexer : public value_indexer {
public:
    sensor_value_indexer(const DataCtrl* data, int start, int span) : m_data(data), m_start(start), m_span(span) {}

    axis_indexer& value_at(int second) override {
        m_axis.set(second < 0 || m_data == nullptr ? nullptr : m_data->GetGSensorSample(second));
        return m_axis;
    }
    int begin_key() const override { return m_start; }
    int key_count() const override { return m_span; }

private:
    const DataCtrl* m_data;
    int m_start;
    int m_span;
    sensor_axis_indexer m_axis;
};

} // namespace nsutilex
