// The samples of a window of TimelineSeconds, one per second, read from the index through Get; each
// value_at re-targets one axis view of type Axis, valid until the next call.
#pragma once

#include "indexer.h"
#include "viewer/recording/DataCtrl.h"

namespace nsutilex {

template <class Axis, class Sample, const Sample* (DataCtrl::*Get)(int) const>
class timeline_value_indexer : public value_indexer {
public:
    timeline_value_indexer(const DataCtrl* data, int start, int span) : m_data(data), m_start(start), m_span(span) {}

    axis_indexer& value_at(int second) override {
        m_axis.set(second < 0 || m_data == nullptr ? nullptr : (m_data->*Get)(second));
        return m_axis;
    }
    int begin_key() const override { return m_start; }
    int key_count() const override { return m_span; }

private:
    const DataCtrl* m_data;
    int m_start;
    int m_span;
    Axis m_axis;
};

} // namespace nsutilex
