#pragma once
// The status codes every layer returns (the numbers are the old program's error codes).
namespace toolkit {

inline constexpr int kOk = 0, kCancelled = 1, kNoMemory = 8, kBadFormat = 11, kWriteFault = 29,
                     kReadFault = 30, kOpenFailed = 110;

}  // namespace toolkit
