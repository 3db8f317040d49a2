// nsutilex::indexer: a keyed view of values, as the graph reads its samples: value_at (key) gives a
// reference to a value, begin_key the first key and key_count the number of keys.
#pragma once

namespace nsutilex {

template <class Key, class Value> class indexer {
public:
    virtual ~indexer() = default;
    virtual Value& value_at(Key key) = 0;
    virtual Key begin_key() const = 0;
    virtual int key_count() const = 0;
};

// An axis number to the axis value of one sample.
using axis_indexer = indexer<int, const int>;
// A TimelineSecond to the axis view of that second's sample.
using value_indexer = indexer<int, axis_indexer>;

} // namespace nsutilex
