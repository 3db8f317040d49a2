/*
 * Runs one bounded card read on a detached thread named cardread, and answers false when no thread
 * can start.
 */
#include "BoundedReads.h"

#include <pthread.h>
#include <system_error>
#include <thread>

bool bounded_reads_detail::StartDetached(std::function<void()> work) {
    try {
        std::thread([work = std::move(work)] {
            pthread_setname_np(pthread_self(), "cardread");
            work();
        }).detach();
        return true;
    } catch (const std::system_error&) {
        // The std::thread constructor throws this when no thread can be created.
        return false;
    }
}
