// The free space of the file system that holds a path (statvfs), and the watch of the device
// check that warns before the data's disk is full.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace oxv {

struct TDiskSpace {
    std::uint64_t freeBytes = 0;  // what an unprivileged writer may still use
    std::uint64_t totalBytes = 0; // the size of the file system
};

// Empty when the path's file system cannot be asked (the path is missing, ...).
std::optional<TDiskSpace> DiskSpaceOf(const std::string& path);

// Tests: answers DiskSpaceOf instead of the file system (null: the file system again).
void SetDiskSpaceProbe(std::function<std::optional<TDiskSpace>(const std::string& path)> probe);

// The free space below which the data's disk counts as low: the larger of `mb` megabytes and
// `percent` % of the file system (either 0: not that part; both 0: never low).
std::uint64_t LowDiskSpaceLimit(const TDiskSpace& space, int mb, int percent);

} // namespace oxv
