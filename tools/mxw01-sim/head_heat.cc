// SPDX-License-Identifier: Apache-2.0
#include "tools/mxw01-sim/head_heat.h"

#include <algorithm>

namespace vorn::sim {

HeadHeat::HeadHeat(HeatOptions options, Clock::time_point now)
    : options_(options), temperature_(options.room_c), since_(now) {}

double HeadHeat::CooledFrom(double temperature, Clock::duration elapsed) const {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  if (seconds <= 0) return temperature;
  return std::max(options_.room_c, temperature - options_.cooling_c_per_s * seconds);
}

double HeadHeat::TemperatureAt(Clock::time_point now) const {
  if (after_line_.empty()) return CooledFrom(temperature_, now - since_);
  if (now <= since_) return temperature_;
  const auto done = static_cast<std::size_t>((now - since_) / line_time_);
  if (done == 0) return temperature_;
  if (done <= after_line_.size()) return after_line_[done - 1];
  const auto ended = since_ + line_time_ * static_cast<std::int64_t>(after_line_.size());
  return CooledFrom(after_line_.back(), now - ended);
}

bool HeadHeat::OverheatedAt(Clock::time_point now) {
  if (!overheated_from_ || now < *overheated_from_) return false;
  if (TemperatureAt(now) <= options_.resume_at_c) overheated_from_.reset();
  return overheated_from_.has_value();
}

std::uint32_t HeadHeat::Print(Clock::time_point start, std::uint32_t lines_per_second,
                              const std::vector<double>& darkness) {
  double temperature = TemperatureAt(start);
  // A job that starts while the one before still prints: the lines that one has left
  // warm the head at once rather than not at all.
  if (!after_line_.empty() && start > since_) {
    const auto done = static_cast<std::size_t>((start - since_) / line_time_);
    if (done < after_line_.size()) {
      temperature += after_line_.back() - (done == 0 ? temperature_ : after_line_[done - 1]);
    }
  }
  temperature_ = temperature;
  since_ = start;
  line_time_ = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(1.0 / std::max<std::uint32_t>(lines_per_second, 1)));
  after_line_.clear();
  if (OverheatedAt(start)) return 0;
  const double cooling_a_line =
      options_.cooling_c_per_s * std::chrono::duration<double>(line_time_).count();
  for (double share : darkness) {
    temperature = std::max(options_.room_c, temperature - cooling_a_line) +
                  options_.per_black_line_c * std::clamp(share, 0.0, 1.0);
    after_line_.push_back(temperature);
    if (temperature >= options_.overheat_at_c) {
      overheated_from_ = since_ + line_time_ * static_cast<std::int64_t>(after_line_.size());
      break;
    }
  }
  return static_cast<std::uint32_t>(after_line_.size());
}

void HeadHeat::Cut(std::uint32_t lines) {
  if (lines >= after_line_.size()) return;
  after_line_.resize(lines);
  // Cut before the line that reached the limit: the head did not get there.
  if (overheated_from_ && *overheated_from_ > since_ + line_time_ * static_cast<std::int64_t>(lines)) {
    overheated_from_.reset();
  }
}

}  // namespace vorn::sim
