// The G-sensor samples of a window of TimelineSeconds.
#pragma once

#include "sensor_axis_indexer.h"
#include "timeline_value_indexer.h"

namespace nsutilex {

class sensor_value_indexer
    : public timeline_value_indexer<sensor_axis_indexer, GSensorSample, &DataCtrl::GetGSensorSample> {
public:
    using timeline_value_indexer::timeline_value_indexer;
};

} // namespace nsutilex
