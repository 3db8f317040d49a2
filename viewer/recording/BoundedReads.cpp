#include "BoundedReads.h"

#include <pthread.h>
#include <system_error>
#include <thread>

bool bounded_reads_detail::StartDetached(std::function<void()> work) {
    try {
        std::thread thread(std::move(work));
        // Named before it goes, so a reader is known by its name from the moment it runs (a thread that
        // has already ended has no name to set, and that is fine).
        pthread_setname_np(thread.native_handle(), "cardread");
        thread.detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}
