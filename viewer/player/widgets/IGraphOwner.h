// What the graph asks of the window that plays the recording while its cursor is dragged: the
// playback state (GraphDrag while dragged, Seek after), the position, and the two seek steps.
#pragma once

class IGraphOwner {
public:
    // Playback states the graph sets.
    static constexpr int kStateSeek = 2;
    static constexpr int kStateGraphDrag = 5;

    virtual ~IGraphOwner() = default;
    virtual void SetPlayState(int state) = 0;
    // The new position (TimelineSecond) while the cursor is dragged.
    virtual void SetTimelineSecond(int second) = 0;
    virtual void SetTimeFromTimelineSecond() = 0;
    virtual void SeekToCursor() = 0;
};
