#pragma once

// Helpers of the recording library's benchmarks: generated cards (written once into the build tree)
// and wall-clock timing.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace benchsupport {

// The folder of a generated card, with a trailing '/'; the card is written on first use.
inline std::string Card(const std::string& name, const std::string& args) {
    const std::string root = std::string(OSTRAKEL_BINARY_DIR) + "/benchcards/" + name;
    if (!std::filesystem::exists(root + "/manifest.json")) {
        std::printf("writing card %s (%s)...\n", name.c_str(), args.c_str());
        std::fflush(stdout);
        const std::string command = "python3 " + std::string(OSTRAKEL_SOURCE_DIR) + "/tools/make_test_card.py --out " +
                                    root + " --manifest " + args;
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "card generator failed: %s\n", command.c_str());
            std::exit(1);
        }
    }
    return root + "/";
}

inline nlohmann::json Manifest(const std::string& root) {
    std::ifstream in(root + "manifest.json");
    return nlohmann::json::parse(in);
}

// The best of runs wall-clock times of fn, in seconds.
template <class Fn>
double BestSeconds(int runs, Fn&& fn) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        fn();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

} // namespace benchsupport
