#pragma once

#include "NaEvent.h"
#include "splay_tree.h"

#include <vector>

class DataCtrl;

// Collects the events that overlap [from, to] (end >= from and start <= to). Subtrees are pruned by
// start alone: smaller starts once a node starts more than 60 seconds before from, larger starts once
// a node starts after to.
class EventOverlapTraversaler : public ostd::tree::traversaler<NaEvent> {
public:
    EventOverlapTraversaler(int from, int to, std::vector<NaEvent>& out) : m_from(from), m_to(to), m_out(out) {}

    void visit(const NaEvent& event) override;
    bool go_left() override { return m_goLeft; }
    bool go_right() override { return m_goRight; }

private:
    int m_from;
    int m_to;
    bool m_goLeft = false;
    bool m_goRight = false;
    std::vector<NaEvent>& m_out;
};

// Empties out, then appends the events of data's event tree that overlap [from, to], in walk order.
void CollectOverlappingEvents(std::vector<NaEvent>& out, const DataCtrl& data, int from, int to);
