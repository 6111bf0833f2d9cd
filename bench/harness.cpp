#include "bench/harness.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "platform/text.h"

namespace vid::bench {

double SecondsSince(Clock::time_point start) {
  return Seconds(Clock::now() - start);
}

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

CpuTime CpuOf(const rusage& usage) {
  return {static_cast<double>(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec / 1e6,
          static_cast<double>(usage.ru_stime.tv_sec) + usage.ru_stime.tv_usec / 1e6};
}

CpuTime ThreadCpu() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return CpuOf(usage);
}

CpuTime operator-(const CpuTime& a, const CpuTime& b) {
  return {a.user - b.user, a.system - b.system};
}

double Samples::Best() const {
  return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

double Samples::Median() const {
  if (values.empty()) return 0;
  std::vector<double> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t n = sorted.size();
  return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vid-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::uint8_t> MakeImage(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> image(size);
  for (auto& b : image) b = static_cast<std::uint8_t>(random());
  return image;
}

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

void TimingEvents::AppendLog(const std::u16string& text) {
  log.push_back(Narrow(text));
}

void TimingEvents::ShowNoteBox(const std::u16string& text) {
  log.push_back("note: " + Narrow(text));
}

void TimingEvents::SetProgressValue(int value) {
  if (value <= 0) return;
  const auto now = Clock::now();
  if (progressEvents++ == 0) {
    firstProgress = now;
    firstCpu = ThreadCpu();
  }
  lastProgress = now;
  progressTimes.push_back(now);
}

void RunOnThread(const std::function<void()>& fn) {
  std::thread(fn).join();
}

}  // namespace vid::bench
