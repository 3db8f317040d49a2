/*
 * Walks data's event tree, keeping events that overlap the range and setting, from each node's
 * start, the flags that decide which subtrees are walked.
 */
#include "EventOverlapTraversaler.h"

#include "DataCtrl.h"

void EventOverlapTraversaler::visit(const NaEvent& event) {
    // With from 1000, a node starting at 930 stops the left walk (990 < 1000).
    m_goLeft = event.start + 60 >= m_from;
    m_goRight = event.start <= m_to;
    if (event.end >= m_from && event.start <= m_to) {
        m_out.push_back(event);
    }
}

void CollectOverlappingEvents(std::vector<NaEvent>& out, const DataCtrl& data, int from, int to) {
    out.clear();
    EventOverlapTraversaler visitor(from, to, out);
    ostd::tree::traverse(visitor, data.m_events);
}
