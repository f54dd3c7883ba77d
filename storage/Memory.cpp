#include "storage/Memory.h"

#include <fstream>
#include <limits>
#include <new>
#include <string>

namespace memory {
namespace {

std::size_t chosen = 0;

std::size_t machineDefault() {
    // The total memory of the machine, where the system reports it.
    std::ifstream info("/proc/meminfo");
    std::string key;
    std::size_t kib = 0;
    std::string unit;
    while (info >> key >> kib >> unit) {
        if (key == "MemTotal:") {
            return kib / 4 * 3 * 1024;
        }
    }
    return std::numeric_limits<std::size_t>::max();
}

}  // namespace

std::size_t budget() {
    static const std::size_t machine = machineDefault();
    return chosen != 0 ? chosen : machine;
}

void setBudget(std::size_t bytes) {
    chosen = bytes;
}

void reserve(std::size_t inUse, std::size_t more) {
    const std::size_t limit = budget();
    if (inUse > limit || more > limit - inUse) {
        throw std::bad_alloc();
    }
}

}  // namespace memory
