// The GPS speeds of a window of TimelineSeconds.
#pragma once

#include "speed_axis_indexer.h"
#include "timeline_value_indexer.h"

namespace nsutilex {

class speed_value_indexer : public timeline_value_indexer<speed_axis_indexer, GpsFix, &DataCtrl::GetGpsFix> {
public:
    using timeline_value_indexer::timeline_value_indexer;
};

} // namespace nsutilex
