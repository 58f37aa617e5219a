#include "clock.h"

#include <cmath>
#include <thread>

namespace tvk::sim {

namespace {
// How far the virtual clock may run ahead of real time before the driving
// thread sleeps.
constexpr std::chrono::milliseconds kSlack{1};
}  // namespace

void RealPace::keepUp(std::uint64_t virtualNs) {
  if (!on()) return;
  const auto now = std::chrono::steady_clock::now();
  const auto dueAfter = [&](std::chrono::steady_clock::time_point anchor, std::uint64_t since) {
    const double ns = factor_ * static_cast<double>(virtualNs - since);
    return anchor + std::chrono::nanoseconds(static_cast<std::int64_t>(std::ceil(ns)));
  };
  if (virtualNs < lastCheck_) lastCheck_ = virtualNs;
  auto due = dueAfter(realAnchor_, virtualAnchor_);
  if (!anchored_ || virtualNs < virtualAnchor_ || due <= now) {
    // First check, or real time is ahead: what came since the check before
    // starts now.
    anchored_ = true;
    realAnchor_ = now;
    virtualAnchor_ = lastCheck_;
    due = dueAfter(realAnchor_, virtualAnchor_);
  }
  lastCheck_ = virtualNs;
  if (due - now > kSlack) std::this_thread::sleep_until(due);
}

}  // namespace tvk::sim
