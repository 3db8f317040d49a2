// A small fixed table of {key, value} pairs, searched from the first pair inserted: the first pair
// with a key wins. The built-in tables are constant-initialised from it, so they are ready before any
// other static initialiser can look at them.
#pragma once

#include <array>
#include <cstddef>
#include <stdexcept>

class CharCodeTable {
public:
    struct Pair {
        char key = 0;
        int value = 0;
    };
    static constexpr std::size_t kCapacity = 16;

    constexpr CharCodeTable() = default;

    // A table holding the one pair; And appends the next ones in order.
    static constexpr CharCodeTable Of(char key, int value) { return CharCodeTable().And(key, value); }
    constexpr CharCodeTable And(char key, int value) const {
        if (m_count == kCapacity)
            throw std::length_error("CharCodeTable is full");
        CharCodeTable next = *this;
        next.m_pairs[next.m_count++] = Pair{key, value};
        return next;
    }

    // Moves the built pairs into a global table.
    static void AssignTo(CharCodeTable&& built, CharCodeTable& global) { global = built; }

    // The first pair with the key, or notFound.
    static constexpr Pair Find(const CharCodeTable& table, char key, Pair notFound) {
        for (std::size_t i = 0; i < table.m_count; ++i)
            if (table.m_pairs[i].key == key)
                return table.m_pairs[i];
        return notFound;
    }

    // The value of the first pair with the key, or defaultValue.
    static constexpr int Lookup(char key, const CharCodeTable& table, int defaultValue) {
        return Find(table, key, Pair{key, defaultValue}).value;
    }

    constexpr std::size_t Size() const { return m_count; }
    constexpr const Pair& operator[](std::size_t i) const { return m_pairs[i]; }

private:
    std::array<Pair, kCapacity> m_pairs{};
    std::size_t m_count = 0;
};
