// vid-arer-bench: the download protocols against the virtual device, measured against the wire time
// of a paced link and the pseudo-terminal's own floor; the tool's CPU; several ports at once; the
// window's event path. Prints one table and, with --markdown FILE, writes it into that file.
//
//   vid-arer-bench [--quick] [--repeat N] [--markdown FILE] [--bin DIR] [--ui-bench PROGRAM]
//   vid-arer-bench [--quick] [--repeat N] --line      (the production line's rows alone)
//   vid-arer-bench --case PROTOCOL BAUD LIMIT TURNAROUND_US BYTES [unpaced|bare|pairs N [cli|json]]
//   vid-arer-bench --lookup [ALIASES]   (the port list's cost per call)
//   vid-arer-bench --records TARGET [COUNT]   (records per second into sqlite:PATH or a URL)
//
// scripts/bench.sh builds the Release tree and runs this; docs/performance.md says what each row
// means.
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/device_runs.h"
#include "bench/echo_floor.h"
#include "bench/harness.h"
#include "bench/line_runs.h"
#include "bench/lookup_runs.h"
#include "bench/record_runs.h"
#include "bench/process_runs.h"
#include "bench/report.h"
#include "platform/ui_language.h"

using namespace vid::bench;

namespace {

struct Settings {
  bool quick = false;
  bool lineOnly = false;
  int repeats = 2;
  std::string markdown;
  std::string binDir;
  std::string uiBench;
};

constexpr std::uint32_t kBauds[] = {9600, 115200, 256000, 921600};
constexpr std::uint32_t kLimits[] = {256, 1024, 4096};
constexpr std::uint32_t kTurnarounds[] = {0, 1000};
constexpr double kRatioTarget = 1.02;
constexpr double kBareTarget = 1.005;  // the tool's time over the bare client's, same case
constexpr double kSoftwareTargetUs = 50;
constexpr double kCpuTarget = 0.02;
constexpr double kPortsTarget = 1.15;
constexpr double kStallTargetMs = 50;

std::string Met(bool ok) {
  return ok ? "yes" : "NO";
}

std::string Kib(std::size_t bytes) {
  return bytes >= (1u << 20) && bytes % (1u << 20) == 0 ? Format("%zu MiB", bytes >> 20)
                                                        : Format("%zu KiB", bytes >> 10);
}

std::string TurnaroundText(std::uint32_t us) {
  return us == 0 ? "t=0" : Format("t=%gms", us / 1000.0);
}

void Progress(const std::string& text) {
  std::fprintf(stderr, "bench: %s\n", text.c_str());
}

std::string ProgramDir() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string(".") : self.parent_path().string();
}

// --- unpaced pty ---------------------------------------------------------------------------------

void UnpacedSection(const Settings& settings, std::vector<Row>& rows) {
  const int rounds = settings.quick ? 3 : 5;
  const int exchanges = settings.quick ? 1000 : 3000;
  {
    Progress("unpaced: bare echo and the command channel");
    const Samples echo = EchoRoundTrip(11, 17, exchanges, rounds);
    rows.push_back({"unpaced", "bare echo 11 B -> 17 B", Format("%.1f µs/exch", echo.Median()),
                    Format("best %.1f µs", echo.Best()), "", "", "", "", ""});
    const ExchangeRate rate = CommandChannelRate(exchanges, rounds);
    const double above = rate.wallUs.Median() - echo.Median();
    rows.push_back({"unpaced", "command channel, code 96",
                    rate.ok ? Format("%.1f µs/exch (%.0f/s)", rate.wallUs.Median(),
                                     1e6 / rate.wallUs.Median())
                            : "failed",
                    Format("%.1f µs echo", echo.Median()), Format("%+.1f µs", above), "",
                    Format("%.1f µs/exch", rate.cpuUs), Format("≤ %.0f µs", kSoftwareTargetUs),
                    Met(rate.ok && above <= kSoftwareTargetUs && rate.cpuUs <= kSoftwareTargetUs)});
  }
  for (const Protocol protocol : {Protocol::kCommand, Protocol::kPull, Protocol::kPush}) {
    for (const std::uint32_t limit : kLimits) {
      if (settings.quick && limit != 1024) continue;
      DownloadCase c;
      c.protocol = protocol;
      c.pace = false;
      c.packetLimit = limit;
      c.baud = protocol == Protocol::kCommand ? 256000 : 9600;
      c.imageSize = 1 << 20;
      const std::string name = Format("%s P%u (%s)", ProtocolName(protocol), limit,
                                      Kib(c.imageSize).c_str());
      Progress("unpaced: " + name);
      Samples wall, cpu;
      DownloadResult last;
      std::string failure;
      for (int round = 0; round < rounds; ++round) {
        last = RunDownload(c);
        if (!last.ok || last.exchanges < 2) {
          failure = last.failure.empty() ? "no progress seen" : last.failure;
          break;
        }
        wall.Add(last.transfer * 1e6 / static_cast<double>(last.exchanges - 1));
        cpu.Add(last.transferCpu.total() * 1e6 / static_cast<double>(last.exchanges));
      }
      if (!failure.empty()) {
        rows.push_back({"unpaced", name, "failed: " + failure, "", "", "", "", "", "NO"});
        continue;
      }
      // The same sizes through a bare echo, right after, under the same load.
      const std::size_t messages = std::max<std::uint64_t>(last.deviceMessages, 1);
      const std::size_t request = last.bytesToDevice / messages;
      const std::size_t reply = last.bytesFromDevice / messages;
      const Samples echo = EchoRoundTrip(request, reply, exchanges / 2, rounds);
      const double above = wall.Median() - echo.Median();
      rows.push_back({"unpaced", name,
                      Format("%.1f µs/exch (%.0f/s)", wall.Median(), 1e6 / wall.Median()),
                      Format("%.1f µs echo %zu->%zu B", echo.Median(), request, reply),
                      Format("%+.1f µs", above), "", Format("%.1f µs/exch", cpu.Median()),
                      Format("≤ %.0f µs", kSoftwareTargetUs),
                      Met(above <= kSoftwareTargetUs && cpu.Median() <= kSoftwareTargetUs)});
    }
  }
}

// --- paced link ----------------------------------------------------------------------------------

std::vector<DownloadCase> PacedCases(const Settings& settings) {
  std::vector<DownloadCase> cases;
  for (const Protocol protocol : {Protocol::kCommand, Protocol::kPull, Protocol::kPush}) {
    for (const std::uint32_t baud : kBauds) {
      // The device-requested loader always runs at 9600, whatever rate sent command 102.
      if (protocol == Protocol::kPull && baud != 9600) continue;
      if (settings.quick && baud != 9600 && baud != 921600) continue;
      for (const std::uint32_t limit : kLimits) {
        if (settings.quick && limit != 1024) continue;
        // A 4 KiB packet spends 4.3 s on a 9600 baud wire, longer than the tool waits for any
        // answer (3500 ms for an image packet, 2000 ms for a loader's): every protocol fails it.
        if (baud == 9600 && limit == 4096) continue;
        for (const std::uint32_t turnaround : kTurnarounds) {
          DownloadCase c;
          c.protocol = protocol;
          c.baud = baud;
          c.packetLimit = limit;
          c.turnaroundUs = turnaround;
          c.pace = true;
          c.imageSize = baud == 9600 ? (settings.quick ? 32 << 10 : 256 << 10)
                                     : (settings.quick ? 128 << 10 : 1 << 20);
          cases.push_back(c);
        }
      }
    }
  }
  return cases;
}

std::string CaseName(const DownloadCase& c) {
  return Format("%s %u P%u %s (%s)", ProtocolName(c.protocol), c.baud, c.packetLimit,
                TurnaroundText(c.turnaroundUs).c_str(), Kib(c.imageSize).c_str());
}

// floor: the paced echo's figures for the same sizes, rate and turnaround (zero when not measured).
Row PacedRow(const DownloadCase& c, const DownloadResult& r, int runs, const PacedFloor& floor) {
  Row row;
  row.section = "paced";
  row.what = CaseName(c);
  if (runs > 1) row.what += Format(", best of %d", runs);
  const bool targeted = c.packetLimit >= 1024;
  row.target = targeted ? Format("≤ %.2f; CPU ≤ %.0f%%", kRatioTarget, kCpuTarget * 100)
                        : Format("CPU ≤ %.0f%%", kCpuTarget * 100);
  if (!r.ok) {
    row.measured = "failed: " + r.failure;
    row.met = "NO";
    return row;
  }
  const double ratio = r.elapsed / r.bound();
  const double efficiency = static_cast<double>(c.imageSize) / r.elapsed / (c.baud / 10.0);
  const double cpuShare = r.cpu.total() / r.elapsed;
  row.measured = Format("%.3f s", r.elapsed);
  row.reference = Format("%.3f s", r.bound());
  row.ratio = floor.ratio > 0 ? Format("%.4f (floor %.4f)", ratio, floor.ratio)
                              : Format("%.4f", ratio);
  row.efficiency = Format("%.3f", efficiency);
  row.cpu = floor.ratio > 0 ? Format("%.2f%% (floor %.2f%%)", cpuShare * 100, floor.cpuShare * 100)
                            : Format("%.2f%%", cpuShare * 100);
  const bool ratioMet = !targeted || ratio <= kRatioTarget;
  const bool cpuMet = cpuShare <= kCpuTarget;
  row.met = ratioMet && cpuMet ? "yes" : !ratioMet && !cpuMet ? "NO" : !ratioMet ? "NO (ratio)" : "NO (CPU)";
  return row;
}

// The pseudo-terminal's own figures for a case: a bare echo with its average message sizes, paced
// alike, for about two seconds. Cases at 9600 baud have none worth measuring (a hand-off is a
// ten-thousandth of an exchange there).
PacedFloor FloorOf(const DownloadCase& c, const DownloadResult& r) {
  if (!r.ok || c.baud <= 9600 || r.deviceMessages == 0) return {};
  const std::size_t request = r.bytesToDevice / r.deviceMessages;
  const std::size_t reply = r.bytesFromDevice / r.deviceMessages;
  const double exchange = (request + reply) * 10.0 / c.baud + c.turnaroundUs / 1e6;
  const int exchanges = std::clamp(static_cast<int>(2.0 / exchange), 10, 500);
  return PacedEcho(request, reply, c.baud, c.turnaroundUs, exchanges);
}

// The bare client's row under a case's: its time against the same bound, and the tool's time over
// it, which must stay within kBareTarget: the median of the ratios of the pairs of runs (tool, then
// bare, in turn) where there are pairs, else of the one run of each.
Row BareRow(const DownloadCase& c, const DownloadResult& tool, const DownloadResult& bare,
            int runs, const Samples& pairRatios) {
  Row row;
  row.section = "paced";
  row.what = CaseName(c) + ", bare client";
  if (runs > 1) row.what += Format(", best of %d", runs);
  row.target = Format("tool ≤ %.3f × bare", kBareTarget);
  if (!bare.ok) {
    row.measured = "failed: " + bare.failure;
    row.met = "NO";
    return row;
  }
  row.measured = Format("%.3f s", bare.elapsed);
  row.reference = Format("%.3f s", bare.bound());
  row.ratio = Format("%.4f", bare.elapsed / bare.bound());
  row.cpu = Format("%.2f%%", bare.cpu.total() / bare.elapsed * 100);
  if (!tool.ok) {
    row.met = "NO";
    return row;
  }
  const double overBare =
      pairRatios.values.empty() ? tool.elapsed / bare.elapsed : pairRatios.Median();
  row.efficiency = pairRatios.values.size() > 1
                       ? Format("tool ÷ bare %.4f (median of %zu pairs)", overBare,
                                pairRatios.values.size())
                       : Format("tool ÷ bare %.4f", overBare);
  row.met = Met(overBare <= kBareTarget);
  return row;
}

// Keeps the better of two runs of one case.
void KeepBest(DownloadResult& best, const DownloadResult& r, bool first) {
  if (first || (r.ok && (!best.ok || r.elapsed < best.elapsed))) best = r;
}

// Cases at 921600 baud are the ones where microseconds show: they run alone, the tool and the bare
// client in turn (tool, bare, tool, bare: a drift of the machine's speed hits both alike), those
// with a target `repeats` times each, at least three times. The slower ones run all at once, bare clients
// beside them (each is waiting on its paced wire nearly all the time), so that the full set fits in
// minutes. Each case's floor is measured alone, right after.
void PacedSection(const Settings& settings, bool fast, std::vector<Row>& rows,
                  std::vector<double>& cpuShares) {
  std::vector<DownloadCase> cases;
  for (const DownloadCase& c : PacedCases(settings)) {
    if ((c.baud >= 921600) == fast) cases.push_back(c);
  }
  std::vector<DownloadResult> results(cases.size()), bare(cases.size());
  std::vector<Samples> pairRatios(cases.size());
  std::vector<int> runs(cases.size(), 1);
  std::vector<PacedFloor> floors(cases.size());
  if (fast) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      if (cases[i].packetLimit >= 1024) runs[i] = std::max(settings.repeats, 3);
      for (int run = 0; run < runs[i]; ++run) {
        Progress(Format("paced %zu/%zu, run %d: ", i + 1, cases.size(), run + 1) +
                 CaseName(cases[i]) + ", tool and bare client");
        const DownloadResult tool = RunDownload(cases[i], Client::kTool);
        const DownloadResult client = RunDownload(cases[i], Client::kBare);
        if (tool.ok && client.ok) pairRatios[i].Add(tool.elapsed / client.elapsed);
        KeepBest(results[i], tool, run == 0);
        KeepBest(bare[i], client, run == 0);
      }
      floors[i] = FloorOf(cases[i], results[i]);
    }
  } else {
    Progress(Format("paced: %zu cases at once, each with its bare client (the longest takes about "
                    "%.0f s)",
                    cases.size(), (settings.quick ? 32 << 10 : 256 << 10) * 10.0 / 9600 + 10));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      threads.emplace_back([&, i] { results[i] = RunDownload(cases[i], Client::kTool); });
      threads.emplace_back([&, i] { bare[i] = RunDownload(cases[i], Client::kBare); });
    }
    for (std::thread& t : threads) t.join();
    Progress("paced: the floors of those cases, one at a time");
    for (std::size_t i = 0; i < cases.size(); ++i) floors[i] = FloorOf(cases[i], results[i]);
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    rows.push_back(PacedRow(cases[i], results[i], runs[i], floors[i]));
    rows.push_back(BareRow(cases[i], results[i], bare[i], runs[i], pairRatios[i]));
    if (results[i].ok) cpuShares.push_back(results[i].cpu.total() / results[i].elapsed);
  }
}

// --- the real programs ---------------------------------------------------------------------------

std::vector<std::string> SimArguments(Protocol protocol, std::uint32_t limit) {
  std::vector<std::string> args = {"--quiet", "--pace"};
  if (protocol == Protocol::kPush) {
    args.insert(args.end(), {"--personality", "push", "--push-packet-size", std::to_string(limit)});
  } else {
    args.insert(args.end(), {"--mode", "1", "--packet-limit", std::to_string(limit)});
  }
  return args;
}

std::vector<std::string> CliDownload(const std::vector<std::string>& ports, Protocol protocol,
                                     std::uint32_t baud, const std::string& file) {
  std::vector<std::string> args = {"download"};
  for (const std::string& p : ports) args.insert(args.end(), {"-p", p});
  args.insert(args.end(),
              {"-b", std::to_string(baud), "--protocol", ProtocolName(protocol), file});
  return args;
}

void CliCpuSection(const Settings& settings, std::vector<Row>& rows) {
  const std::string cli = settings.binDir + "/vid-arer-cli";
  const std::string sim = settings.binDir + "/vid-arer-sim";
  TempDir dir;
  const std::size_t size = settings.quick ? 128 << 10 : 1 << 20;
  const std::string file = dir.path() + "/image.bin";
  WriteFile(file, MakeImage(size, 7));
  for (const Protocol protocol : {Protocol::kCommand, Protocol::kPush}) {
    const std::uint32_t baud = 921600;
    const std::string name =
        Format("vid-arer-cli %s %u P1024 (%s)", ProtocolName(protocol), baud, Kib(size).c_str());
    Progress("cpu: " + name);
    SimProcess device(sim, SimArguments(protocol, 1024));
    ProgramRun run;
    if (device.ok()) {
      run = RunProgram(cli, CliDownload({device.slavePath()}, protocol, baud, file), false, 120);
    }
    if (run.exitStatus != 0) {
      rows.push_back({"cpu", name, Format("failed (exit %d)", run.exitStatus), "", "", "", "",
                      Format("≤ %.0f%%", kCpuTarget * 100), "NO"});
      continue;
    }
    const double mib = static_cast<double>(size) / (1 << 20);
    const double share = run.cpu.total() / run.wall;
    rows.push_back({"cpu", name,
                    Format("%.3f s CPU/MiB (user %.3f, sys %.3f)", run.cpu.total() / mib,
                           run.cpu.user / mib, run.cpu.system / mib),
                    Format("%.2f s wall", run.wall), "", "", Format("%.2f%%", share * 100),
                    Format("≤ %.0f%%", kCpuTarget * 100), Met(share <= kCpuTarget)});
  }
}

void PortsSection(const Settings& settings, std::vector<Row>& rows) {
  const std::string cli = settings.binDir + "/vid-arer-cli";
  const std::string sim = settings.binDir + "/vid-arer-sim";
  TempDir dir;
  const std::size_t size = settings.quick ? 128 << 10 : 512 << 10;
  const std::string file = dir.path() + "/image.bin";
  WriteFile(file, MakeImage(size, 11));
  const std::uint32_t baud = 921600;
  double one = 0;
  const std::vector<int> counts = settings.quick ? std::vector<int>{1, 8} : std::vector<int>{1, 4, 8};
  for (const int count : counts) {
    const std::string name = Format("%d port%s, vid-arer-cli command %u P1024 (%s)", count,
                                    count == 1 ? "" : "s", baud, Kib(size).c_str());
    Progress("ports: " + name);
    Samples wall;
    std::string failure;
    for (int run = 0; run < settings.repeats && failure.empty(); ++run) {
      std::vector<std::unique_ptr<SimProcess>> devices;
      std::vector<std::string> ports;
      for (int i = 0; i < count; ++i) {
        devices.push_back(std::make_unique<SimProcess>(sim, SimArguments(Protocol::kCommand, 1024)));
        if (!devices.back()->ok()) failure = "a virtual device did not start";
        ports.push_back(devices.back()->slavePath());
      }
      if (!failure.empty()) break;
      const ProgramRun r = RunProgram(cli, CliDownload(ports, Protocol::kCommand, baud, file), false,
                                      300);
      if (r.exitStatus != 0) {
        failure = Format("exit %d", r.exitStatus);
        break;
      }
      wall.Add(r.wall);
    }
    if (!failure.empty()) {
      rows.push_back({"ports", name, "failed: " + failure, "", "", "", "",
                      count == 1 ? "" : Format("≤ %.2f", kPortsTarget), "NO"});
      continue;
    }
    if (count == 1) one = wall.Best();
    const double ratio = one > 0 ? wall.Best() / one : 0;
    Row row{"ports", name + (settings.repeats > 1 ? Format(", best of %d", settings.repeats) : ""),
            Format("%.3f s", wall.Best()), count == 1 ? "" : Format("%.3f s one port", one),
            count == 1 ? "" : Format("%.3f", ratio), "", "", "", ""};
    if (count > 1) {
      row.target = Format("≤ %.2f", kPortsTarget);
      row.met = Met(one > 0 && ratio <= kPortsTarget);
    }
    rows.push_back(row);
  }
}

void UiSection(const Settings& settings, std::vector<Row>& rows) {
  Progress("ui: the window's event path");
  const int runs = settings.quick ? 1 : 3;
  Samples stalls;
  std::string raised;
  for (int run = 0; run < runs; ++run) {
    const ProgramRun r =
        RunProgram(settings.uiBench, {"200000"}, true, 300, {"QT_QPA_PLATFORM=offscreen"});
    const auto at = r.output.find("longest UI stall");
    if (r.exitStatus != 0 || at == std::string::npos) break;
    stalls.Add(std::atof(r.output.c_str() + r.output.find_first_of("0123456789", at)));
    const auto events = r.output.find("events raised");
    if (events != std::string::npos) {
      raised = std::to_string(std::atoll(r.output.c_str() + r.output.find_first_of("0123456789", events)));
    }
  }
  const std::string name = "ui_event_path_bench, 200000 packets";
  if (stalls.values.empty()) {
    rows.push_back({"ui", name, "failed (is the window built?)", "", "", "", "",
                    Format("≤ %.0f ms", kStallTargetMs), "NO"});
    return;
  }
  const double worst = *std::max_element(stalls.values.begin(), stalls.values.end());
  rows.push_back({"ui", name + (runs > 1 ? Format(", median of %d", runs) : ""),
                  Format("%.1f ms longest stall", stalls.Median()),
                  Format("worst %.1f ms; %s events", worst, raised.c_str()), "", "", "",
                  Format("≤ %.0f ms", kStallTargetMs), Met(stalls.Median() <= kStallTargetMs)});
}

std::vector<std::string> Heading(const Settings& settings, double seconds) {
  utsname name{};
  uname(&name);
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  const std::time_t now = std::time(nullptr);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", std::gmtime(&now));
  return {
      Format("Run %s UTC, %s mode, %.0f s; %u cores, Linux %s, load average %.2f at the end.", date,
             settings.quick ? "quick" : "full", seconds, std::thread::hardware_concurrency(),
             name.release, load[0]),
  };
}

int Usage() {
  std::fprintf(stderr,
               "usage: vid-arer-bench [--quick] [--repeat N] [--markdown FILE] [--bin DIR] "
               "[--ui-bench PROGRAM] [--line]\n"
               "       vid-arer-bench --case command|pull|push BAUD LIMIT TURNAROUND_US BYTES "
               "[unpaced|bare|pairs N [cli|json]]\n"
               "       vid-arer-bench --lookup [ALIASES]\n"
               "       vid-arer-bench --records sqlite:PATH|postgresql://... [COUNT]\n");
  return 2;
}

}  // namespace

namespace {

// The tool and the bare client in turn, pairs times (tool, bare, tool, bare: a drift of the
// machine's speed hits both alike): each pair's ratio and the median time between progress values.
// toolClient: the tool alone, or with the command line's sink (cli: plain, json: --json lines).
int RunPairs(const DownloadCase& c, int pairs, Client toolClient) {
  Samples ratios;
  bool ok = true;
  for (int i = 0; i < pairs && ok; ++i) {
    const DownloadResult tool = RunDownload(c, toolClient);
    const DownloadResult bare = RunDownload(c, Client::kBare);
    ok = tool.ok && bare.ok;
    if (!ok) {
      std::printf("pair %d failed: %s\n", i + 1, (tool.ok ? bare : tool).failure.c_str());
      break;
    }
    ratios.Add(tool.elapsed / bare.elapsed);
    const auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v.empty() ? 0.0 : v[v.size() / 2];
    };
    std::printf("pair %d: tool %.3f s (%.4f of the bound), bare %.3f s (%.4f), tool ÷ bare %.4f; "
                "median between progress values tool %.0f µs, bare %.0f µs\n",
                i + 1, tool.elapsed, tool.elapsed / tool.bound(), bare.elapsed,
                bare.elapsed / bare.bound(), tool.elapsed / bare.elapsed, median(tool.intervalsUs),
                median(bare.intervalsUs));
    std::fflush(stdout);
  }
  if (ok && !ratios.values.empty()) {
    std::printf("tool ÷ bare: median %.4f, worst %.4f of %zu pairs\n", ratios.Median(),
                *std::max_element(ratios.values.begin(), ratios.values.end()),
                ratios.values.size());
  }
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // English messages, chosen the way vid-arer-cli chooses them (its --lang default).
  vid::SetProcessPreferredUILanguages(vid::kMuiLanguageId, u"0409\0", nullptr);
  // One case alone, for looking into a figure (bare: the bare client instead of the tool):
  //   --case PROTOCOL BAUD LIMIT TURNAROUND_US BYTES [unpaced|bare]
  if (argc >= 7 && std::strcmp(argv[1], "--case") == 0) {
    DownloadCase c;
    const std::string protocol = argv[2];
    c.protocol = protocol == "pull"   ? Protocol::kPull
                 : protocol == "push" ? Protocol::kPush
                                      : Protocol::kCommand;
    c.baud = static_cast<std::uint32_t>(std::atol(argv[3]));
    c.packetLimit = static_cast<std::uint32_t>(std::atol(argv[4]));
    c.turnaroundUs = static_cast<std::uint32_t>(std::atol(argv[5]));
    c.imageSize = static_cast<std::size_t>(std::atol(argv[6]));
    c.pace = !(argc >= 8 && std::strcmp(argv[7], "unpaced") == 0);
    const bool bare = argc >= 8 && std::strcmp(argv[7], "bare") == 0;
    if (argc >= 9 && std::strcmp(argv[7], "pairs") == 0) {
      const char* sink = argc >= 10 ? argv[9] : "";
      return RunPairs(c, std::atoi(argv[8]),
                      std::strcmp(sink, "cli") == 0    ? Client::kToolCli
                      : std::strcmp(sink, "json") == 0 ? Client::kToolJson
                                                       : Client::kTool);
    }
    const DownloadResult r = RunDownload(c, bare ? Client::kBare : Client::kTool);
    PrintTable({PacedRow(c, r, 1, c.pace ? FloorOf(c, r) : PacedFloor{})});
    std::printf("bytes to the device %llu, from it %llu, its messages %llu; %llu progress values, "
                "transfer %.3f s; CPU user %.3f s, system %.3f s\n",
                static_cast<unsigned long long>(r.bytesToDevice),
                static_cast<unsigned long long>(r.bytesFromDevice),
                static_cast<unsigned long long>(r.deviceMessages),
                static_cast<unsigned long long>(r.exchanges), r.transfer, r.cpu.user,
                r.cpu.system);
    std::vector<double> v = r.intervalsUs;
    std::sort(v.begin(), v.end());
    if (!v.empty()) {
      std::printf("between progress values, µs: min %.0f, p10 %.0f, median %.0f, p90 %.0f, max %.0f\n",
                  v.front(), v[v.size() / 10], v[v.size() / 2], v[v.size() * 9 / 10], v.back());
    }
    return r.ok ? 0 : 1;
  }
  if (argc >= 3 && std::strcmp(argv[1], "--records") == 0) {
    return RunRecordRates(argv[2], argc >= 4 ? std::max(1, std::atoi(argv[3])) : 2000);
  }
  if (argc >= 2 && std::strcmp(argv[1], "--lookup") == 0) {
    return RunLookupCosts(argc >= 3 ? std::max(1, std::atoi(argv[2])) : 64);
  }
  Settings settings;
  settings.binDir = ProgramDir();
  settings.uiBench = settings.binDir + "/../tests/bin/ui_event_path_bench";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--quick") {
      settings.quick = true;
    } else if (arg == "--repeat" && hasValue) {
      settings.repeats = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--markdown" && hasValue) {
      settings.markdown = argv[++i];
    } else if (arg == "--bin" && hasValue) {
      settings.binDir = argv[++i];
    } else if (arg == "--line") {
      settings.lineOnly = true;
    } else if (arg == "--ui-bench" && hasValue) {
      settings.uiBench = argv[++i];
    } else {
      return Usage();
    }
  }
  if (settings.quick) settings.repeats = 1;
  LineSettings line;
  line.binDir = settings.binDir;
  line.quick = settings.quick;
  line.repeats = settings.repeats;
  if (settings.quick) {
    line.ports = 8;
    line.memoryImage = 8u << 20;
  }
  if (settings.lineOnly) {
    // The production line's rows alone: memory of many ports, many paced ports against one.
    const std::vector<Row> rows = LineSection(line);
    PrintTable(rows);
    return std::none_of(rows.begin(), rows.end(),
                        [](const Row& r) { return r.met.rfind("NO", 0) == 0; })
               ? 0
               : 1;
  }

  const auto start = Clock::now();
  std::vector<Row> unpaced, paced, slowPaced, cpu, ports, ui;
  std::vector<double> cpuShares;
  // Most sensitive first, longest last: nothing else of ours runs beside the timed parts.
  UnpacedSection(settings, unpaced);
  PacedSection(settings, true, paced, cpuShares);
  CliCpuSection(settings, cpu);
  PortsSection(settings, ports);
  const std::vector<Row> lineRows = LineSection(line);
  ports.insert(ports.end(), lineRows.begin(), lineRows.end());
  UiSection(settings, ui);
  PacedSection(settings, false, slowPaced, cpuShares);

  std::vector<Row> rows;
  // Slow rates first in the table, as in the matrix.
  rows.insert(rows.end(), slowPaced.begin(), slowPaced.end());
  rows.insert(rows.end(), paced.begin(), paced.end());
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    return a.what.substr(0, a.what.find(' ')) < b.what.substr(0, b.what.find(' '));
  });
  if (!cpuShares.empty()) {
    const double worst = *std::max_element(cpuShares.begin(), cpuShares.end());
    cpu.insert(cpu.begin(), Row{"cpu", "every paced case above, operation thread",
                                Format("%.2f%% of wall at most", worst * 100), "", "", "", "",
                                Format("≤ %.0f%%", kCpuTarget * 100), Met(worst <= kCpuTarget)});
  }
  rows.insert(rows.end(), unpaced.begin(), unpaced.end());
  rows.insert(rows.end(), cpu.begin(), cpu.end());
  rows.insert(rows.end(), ports.begin(), ports.end());
  rows.insert(rows.end(), ui.begin(), ui.end());

  PrintTable(rows);
  if (!settings.markdown.empty() &&
      !WriteMarkdown(settings.markdown, Heading(settings, SecondsSince(start)), rows)) {
    std::fprintf(stderr, "bench: cannot write %s\n", settings.markdown.c_str());
    return 1;
  }
  const bool allMet = std::none_of(rows.begin(), rows.end(), [](const Row& r) { return r.met.rfind("NO", 0) == 0; });
  return allMet ? 0 : 1;
}
