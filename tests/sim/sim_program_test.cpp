// The vid-arer-sim program as a user runs it: its first line names the port, the tool talks to it
// through the ports folder, it logs frames, and SIGTERM ends it with status 0 and its link gone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "device/response_handler.h"
#include "platform/radar_device.h"
#include "transport/tty_link.h"
#include "transport/port_list.h"
#include "sim/loader_wire.h"

// Runs the built simulator, and in some tests the command line tool, as child processes and judges
// them by what a user would see. Program starts a child with its output and error streams on
// pipes; ReadLine takes the announced port from the first line, and the test then talks to that
// port through the tool's library, a raw link or the second program. A signal ends the simulator,
// Wait collects its status, and only then are its log and the files it wrote examined. Each test
// that needs files makes its own temporary folder.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Built beside the test programs: <build>/tests/bin/sim_tests and <build>/bin/vid-arer-sim.
std::string SimProgram() {
  // Starts from the path of the running test binary, so the working directory does not matter:
  // /b/tests/bin/sim_tests leads to /b/tests/bin/../../bin/vid-arer-sim, which is normalised to
  // /b/bin/vid-arer-sim.
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "../../bin/vid-arer-sim")
      .lexically_normal()
      .string();
}

// The command line, built beside the virtual device.
std::string CliProgram() {
  return (std::filesystem::path(SimProgram()).parent_path() / "vid-arer-cli").string();
}

// Reads from fd until a newline or until timeoutMs has passed.
std::string ReadLine(int fd, int timeoutMs) {
  std::string line;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // Reads one byte at a time so that nothing after the newline is taken from the pipe; later
  // output stays there for the next reader. The time-out covers the whole line, and on time-out,
  // end of file or error the part read so far is returned, without a newline.
  while (line.empty() || line.back() != '\n') {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char c = 0;
    if (read(fd, &c, 1) != 1) break;
    line.push_back(c);
  }
  return line;
}

// Blocks until every write end of the pipe is closed, which for a child normally means that it has
// exited. Call it after Wait, or on a program that ends by itself.
std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = read(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

// Owns one child process and the read ends of its two pipes. A child that was not collected by
// Wait is killed on destruction, so a test that stops early at a failed ASSERT leaves no process
// behind.
class Program {
 public:
  explicit Program(const std::vector<std::string>& args, const std::string& program = SimProgram()) {
    int out[2], err[2];
    // Close-on-exec keeps these descriptors out of other children started meanwhile. The copies
    // that dup2 makes on 1 and 2 do not inherit the flag, so the child keeps just those.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings in all, which must not change or go away before
    // posix_spawn returns.
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // The program path is used as given, without a search in PATH, and the child gets this
    // process's environment. On failure pid_ is set back to -1, which makes started() false.
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its copies of the write ends, or ReadAll would never see the end of
    // file.
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Program() {
    // After a successful Wait pid_ is -1, so a process number the system may have given to another
    // process is not killed. The waitpid removes the zombie.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }

  bool started() const { return pid_ > 0; }
  int out() const { return out_; }
  int err() const { return err_; }

  // The exit status, or -1 when it has not ended within timeoutMs.
  int Wait(int timeoutMs) {
    // A pidfd becomes readable when the process ends, so poll can wait for that with a time-out,
    // which waitpid alone does not offer.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd < 0) return -1;
    pollfd p{pidfd, POLLIN, 0};
    const int ready = poll(&p, 1, timeoutMs);
    close(pidfd);
    int status = 0;
    // After a time-out pid_ is kept, so the destructor still kills and collects the child.
    if (ready <= 0 || waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    // A child ended by a signal also gives -1, so a crash cannot pass for status 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Call it only after started() was true and before Wait has collected the child: with pid_ at
  // -1, kill would address every process this user may signal.
  void Signal(int signal) { kill(pid_, signal); }

 private:
  // Holds -1 before the start, after a failed start and once the child has been collected.
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
};

TEST(SimProgram, ServesThroughItsLinkLogsFramesAndEndsCleanlyOnSigterm) {
  ASSERT_TRUE(std::filesystem::exists(SimProgram())) << "build the vid-arer-sim target first";
  // A writable array, because mkdtemp replaces the X characters in place.
  char folderName[] = "/tmp/vid-sim-program-XXXXXX";
  ASSERT_NE(mkdtemp(folderName), nullptr);
  const std::string folder = std::string(folderName) + "/ports";  // made by the program

  Program sim({"--link-dir", folder, "--first-number", "3", "--mode", "1", "--id", "0x1234",
               "--status", "97=9", "--fault", "drop@2"});
  ASSERT_TRUE(sim.started());
  const std::string line = ReadLine(sim.out(), 5000);
  ASSERT_EQ(line.rfind("COM3 /dev/pts/", 0), 0u) << line;
  // Cuts the 5 characters of the port name and space in front and the newline at the end: "COM3
  // /dev/pts/7" with its newline has 16 characters, and the 10 from position 5 are the path.
  const std::string slave = line.substr(5, line.size() - 6);
  EXPECT_EQ(std::filesystem::read_symlink(folder + "/COM3"), slave);

  // Lets the library in this process find port number 3 as COM3 in the simulator's folder.
  vid::SetSerialPortFolder(folder);
  TESK_DEVICE_HANDLE handle = Tesk_Interface_RadarDevice_Serial_Create();
  ASSERT_NE(Tesk_Interface_RadarDevice_Serial_OpenByPortNum(handle, 3, 256000, 2, 0, 0, 150), 0);
  std::uint32_t mode = 0, id = 0, mask = 0;
  // The order of the commands matters: this is the first frame, and drop@2 acts on the second. A
  // command returns the status from the device, while the value arrives through the response
  // handler.
  EXPECT_EQ(Tesk_Interface_RadarDevice_Protocol_SendCommand(handle, 96, nullptr, 0,
                                                            vid::ResponseHandler, &mode, 3500),
            0);
  EXPECT_EQ(Tesk_Interface_RadarDevice_Protocol_SendCommand(handle, 101, nullptr, 0,
                                                            vid::ResponseHandler, &id, 3500),
            0);  // its first answer was dropped
  // The 9 is the status that --status 97=9 sets for this command.
  EXPECT_EQ(Tesk_Interface_RadarDevice_Protocol_SendCommand(handle, 97, nullptr, 0,
                                                            vid::ResponseHandler, &mask, 3500),
            9);
  EXPECT_EQ(mode, 1u);
  EXPECT_EQ(id, 0x1234u);
  Tesk_Interface_RadarDevice_Serial_Destroy(handle);
  vid::SetSerialPortFolder("");

  sim.Signal(SIGTERM);
  EXPECT_EQ(sim.Wait(5000), 0);
  EXPECT_FALSE(std::filesystem::is_symlink(folder + "/COM3"));
  const std::string log = ReadAll(sim.err());
  // 0x60 is command 96 from above.
  EXPECT_NE(log.find("code 0x0060 (running mode)"), std::string::npos) << log;
  // Shows that the command with the dropped answer was sent again, and that the device gave its
  // remembered answer to the repeat.
  EXPECT_NE(log.find("repeated: answered from memory"), std::string::npos) << log;
  std::filesystem::remove_all(folderName);
}

TEST(SimProgram, PrintsItsSlavePathWithoutALinkAndStopsOnSigint) {
  ASSERT_TRUE(std::filesystem::exists(SimProgram())) << "build the vid-arer-sim target first";
  Program sim({"--quiet"});
  ASSERT_TRUE(sim.started());
  const std::string line = ReadLine(sim.out(), 5000);
  // Without a link folder there is no port name, and a dash takes its place in the line.
  ASSERT_EQ(line.rfind("- /dev/pts/", 0), 0u) << line;
  sim.Signal(SIGINT);
  EXPECT_EQ(sim.Wait(5000), 0);
  EXPECT_EQ(ReadAll(sim.err()), "");
}

TEST(SimProgram, PushLoaderWritesTheFlashFileAndComparesItWithTheExpectedFile) {
  ASSERT_TRUE(std::filesystem::exists(SimProgram())) << "build the vid-arer-sim target first";
  char folderName[] = "/tmp/vid-sim-flash-XXXXXX";
  ASSERT_NE(mkdtemp(folderName), nullptr);
  const std::string folder = folderName;
  const std::vector<std::uint8_t> image = {0x10, 0x20, 0x30, 0x40, 0x50};
  {
    // The inner block closes the file, and so writes it out, before the simulator is started with
    // it.
    std::ofstream expected(folder + "/app.bin", std::ios::binary);
    expected.write(reinterpret_cast<const char*>(image.data()), 5);
  }
  Program sim({"--personality", "push", "--push-packet-size", "3", "--flash", folder + "/flash.bin",
               "--expect", folder + "/app.bin"});
  ASSERT_TRUE(sim.started());
  const std::string line = ReadLine(sim.out(), 5000);
  ASSERT_EQ(line.rfind("- /dev/pts/", 0), 0u) << line;
  vid::TtyLink link;
  // Here 2 characters go in front and the newline at the end, hence the length minus 3.
  ASSERT_EQ(link.Open(line.substr(2, line.size() - 3), 9600), vid::LinkError::kNone);
  using vid::sim::EncodePushPacket;
  using Bytes = std::vector<std::uint8_t>;
  const Bytes packets[] = {
      EncodePushPacket(1, Bytes{0, 0, 0, 5}),
      EncodePushPacket(2, Bytes{0, 0, 0, 0, 0x10, 0x20, 0x30}),
      EncodePushPacket(2, Bytes{0, 0, 0, 3, 0x40, 0x50}),
      EncodePushPacket(3, Bytes{1}),
  };
  // The file information is answered with the packet size 3, the two data packets and the end with
  // 1. The 5 bytes go as 3 at offset 0 and 2 at offset 3.
  const std::uint32_t values[] = {3, 1, 1, 1};
  for (std::size_t i = 0; i < std::size(packets); ++i) {
    ASSERT_EQ(link.Write(packets[i].data(), static_cast<int>(packets[i].size()), 1000),
              static_cast<int>(packets[i].size()));
    // 9 bytes of framing around a 4-byte value.
    Bytes answer(13);
    ASSERT_EQ(link.Read(answer.data(), 13, 2000), 13);
    // Byte 3 of a packet is its type, which the answer has to repeat.
    EXPECT_EQ(answer, EncodePushPacket(packets[i][3],
                                       Bytes{0, 0, 0, static_cast<std::uint8_t>(values[i])}));
  }
  link.Close();
  sim.Signal(SIGTERM);
  EXPECT_EQ(sim.Wait(5000), 0);
  std::ifstream flash(folder + "/flash.bin", std::ios::binary);
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(flash), std::istreambuf_iterator<char>()), image);
  const std::string log = ReadAll(sim.err());
  EXPECT_NE(log.find("stored image: 5 bytes, checksum 0x000003ed"), std::string::npos) << log;
  EXPECT_NE(log.find("stored image equals " + folder + "/app.bin"), std::string::npos) << log;
  std::filesystem::remove_all(folder);
}

// Polls the link until it is there (or gone), at most timeoutMs.
bool WaitForLink(const std::string& path, bool present, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // is_symlink looks at the link itself, so a link whose terminal has already gone still counts as
  // present.
  while (std::filesystem::is_symlink(path) != present) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(SimProgram, PortGoesAwayOnResetAndComesBackUnderItsNumber) {
  ASSERT_TRUE(std::filesystem::exists(SimProgram())) << "build the vid-arer-sim target first";
  char folderName[] = "/tmp/vid-sim-loss-XXXXXX";
  ASSERT_NE(mkdtemp(folderName), nullptr);
  const std::string folder = folderName;
  const std::string link = folder + "/COM900";
  Program sim({"--link-dir", folder, "--first-number", "900", "--reset-delay-ms", "50",
               "--port-loss", "pull,reset", "--port-back-ms", "300"});
  ASSERT_TRUE(sim.started());
  ASSERT_EQ(ReadLine(sim.out(), 5000).rfind("COM900 /dev/pts/", 0), 0u);

  vid::SetSerialPortFolder(folder);
  TESK_DEVICE_HANDLE handle = Tesk_Interface_RadarDevice_Serial_Create();
  ASSERT_NE(Tesk_Interface_RadarDevice_Serial_OpenByPortNum(handle, 900, 256000, 2, 0, 0, 150), 0);
  // Command 100 sets off the reset. It is sent without waiting for an acknowledgement, and the
  // port closes about 50 ms later.
  ASSERT_EQ(Tesk_Interface_RadarDevice_Protocol_SendCommand_NoCheckAck(handle, 100, nullptr, 0), 0);
  // The disappearance has to be seen first: the old link stays during the reset delay, so waiting
  // only for its presence would succeed at once. The gap of 300 ms is long against the 5 ms
  // polling step.
  EXPECT_TRUE(WaitForLink(link, false, 2000));
  EXPECT_TRUE(WaitForLink(link, true, 2000));
  // The old terminal is gone, so the port must be opened again; the number is the same even if
  // another /dev/pts path now stands behind it.
  ASSERT_NE(Tesk_Interface_RadarDevice_Serial_OpenByPortNum(handle, 900, 256000, 2, 0, 0, 150), 0);
  std::uint32_t mode = 0;
  EXPECT_EQ(Tesk_Interface_RadarDevice_Protocol_SendCommand(handle, 96, nullptr, 0,
                                                            vid::ResponseHandler, &mode, 3500),
            0);
  EXPECT_EQ(mode, 1u);
  Tesk_Interface_RadarDevice_Serial_Destroy(handle);
  vid::SetSerialPortFolder("");

  sim.Signal(SIGTERM);
  EXPECT_EQ(sim.Wait(5000), 0);
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  const std::string log = ReadAll(sim.err());
  EXPECT_NE(log.find("closed, back in 300 ms"), std::string::npos) << log;
  EXPECT_NE(log.find("port back: /dev/pts/"), std::string::npos) << log;
  std::filesystem::remove_all(folder);
}

// The real-device behaviours as a user asks for them on the command line, each named in --help,
// against the real command line tool: a loader that answers its first packet late, in pieces and
// every answer twice still gets the exact image; refusing the last packet as well, it gets none
// and the tool says which packet failed.
TEST(SimProgram, RealDeviceBehavioursFromTheCommandLine) {
  ASSERT_TRUE(std::filesystem::exists(SimProgram())) << "build the vid-arer-sim target first";
  ASSERT_TRUE(std::filesystem::exists(CliProgram())) << "build the vid-arer-cli target first";
  {
    Program help({"--help"});
    ASSERT_TRUE(help.started());
    // The pipe is emptied before Wait, so a long help text cannot fill it and keep the program
    // from ending.
    const std::string text = ReadAll(help.out());
    EXPECT_EQ(help.Wait(5000), 0);
    for (const char* option : {"--first-answer-ms", "split=MS", "repeat[=N]", "lose[=N]@K",
                               "--port-loss", "--port-back-ms"}) {
      EXPECT_NE(text.find(option), std::string::npos) << option << " missing from --help";
    }
  }
  char folderName[] = "/tmp/vid-sim-real-XXXXXX";
  ASSERT_NE(mkdtemp(folderName), nullptr);
  const std::string folder = folderName;
  std::vector<std::uint8_t> image(1000);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
  {
    std::ofstream file(folder + "/fw.bin", std::ios::binary);
    file.write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
  }
  // Both cases share the late, split and repeated answers set below; faults adds to them. 1000
  // bytes in packets of 256 are numbered 0 to 3, so 3=5 refuses the last one, with 232 bytes,
  // using error code 5.
  const struct {
    const char* name;
    std::vector<std::string> faults;
    int exit;
    const char* shown;
  } cases[] = {
      {"late, in pieces, twice", {}, 0, "Download successful! "},
      {"and the last packet refused", {"--refuse-packet", "3=5"}, 1,
       "Failed to download, serial no.: 3, error code: 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string flash = folder + "/flash.bin";
    // Removes the image of the case before, which would otherwise look like one stored by the
    // refused transfer.
    std::filesystem::remove(flash);
    std::vector<std::string> args = {"--personality",   "push", "--push-packet-size", "256",
                                     "--first-answer-ms", "600", "--fault", "split=100",
                                     "--fault", "repeat", "--flash", flash, "--quiet"};
    args.insert(args.end(), c.faults.begin(), c.faults.end());
    Program sim(args);
    ASSERT_TRUE(sim.started());
    const std::string line = ReadLine(sim.out(), 5000);
    ASSERT_EQ(line.rfind("- /dev/pts/", 0), 0u) << line;
    const std::string port = line.substr(2, line.size() - 3);

    Program cli({"download", "-p", port, "--protocol", "push", folder + "/fw.bin"}, CliProgram());
    ASSERT_TRUE(cli.started());
    const int exit = cli.Wait(15000);
    // The two streams are joined, so the check does not depend on which of them carries the
    // message.
    const std::string out = ReadAll(cli.out()) + ReadAll(cli.err());
    EXPECT_EQ(exit, c.exit) << out;
    EXPECT_NE(out.find(c.shown), std::string::npos) << out;
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(5000), 0);
    std::ifstream stored(flash, std::ios::binary);
    // A file that does not exist reads as an empty vector, which is what the refused case expects.
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(stored),
                                          std::istreambuf_iterator<char>()};
    if (c.exit == 0) {
      EXPECT_EQ(bytes, image);
    } else {
      EXPECT_TRUE(bytes.empty()) << "a refused image was stored";
    }
  }
  std::filesystem::remove_all(folder);
}

// --pull-end-after: the loader ends with status 0 after part of the image, and the tool says so.
TEST(SimProgram, PullLoaderEndsEarlyWhereTold) {
  ASSERT_TRUE(std::filesystem::exists(CliProgram())) << "build the vid-arer-cli target first";
  char folderName[] = "/tmp/vid-sim-early-XXXXXX";
  ASSERT_NE(mkdtemp(folderName), nullptr);
  const std::string image = std::string(folderName) + "/fw.bin";
  {
    std::ofstream file(image, std::ios::binary);
    for (int i = 0; i < 1000; ++i) file.put(static_cast<char>(i * 7 + 3));
  }
  // 300 lies inside the second chunk of 256, so the tool must report the exact number of bytes
  // sent and not a whole number of chunks.
  Program sim(
      {"--personality", "pull", "--pull-chunk", "256", "--pull-end-after", "300", "--quiet"});
  ASSERT_TRUE(sim.started());
  const std::string line = ReadLine(sim.out(), 5000);
  ASSERT_EQ(line.rfind("- /dev/pts/", 0), 0u) << line;
  Program cli({"download", "-p", line.substr(2, line.size() - 3), "--protocol", "pull", image},
              CliProgram());
  ASSERT_TRUE(cli.started());
  const int exit = cli.Wait(20000);
  const std::string out = ReadAll(cli.out()) + ReadAll(cli.err());
  // The loader's own end status is 0, so the tool has to notice the missing 700 bytes by itself
  // and turn them into a failure.
  EXPECT_EQ(exit, 1) << out;
  EXPECT_NE(out.find("The device ended the transfer with only 300 of 1000 bytes sent!"),
            std::string::npos)
      << out;
  sim.Signal(SIGTERM);
  EXPECT_EQ(sim.Wait(5000), 0);
  std::filesystem::remove_all(folderName);
}

TEST(SimProgram, RejectsMalformedOptions) {
  ASSERT_TRUE(std::filesystem::exists(SimProgram())) << "build the vid-arer-sim target first";
  // Each entry breaks one option: a value is missing, has the wrong form or is out of range. For
  // example, 70000 does not fit a 16-bit status, 0x1FFFFFFFF needs 33 bits, and the range 2-1 runs
  // backwards.
  const std::vector<std::vector<std::string>> cases = {
      {"--fault", "flood@1"},      {"--fault", "hangup"},
      {"--status", "96"},          {"--status", "96=70000"},
      {"--mode", "two"},           {"--id", "0x1FFFFFFFF"},
      {"--no-such-option"},        {"--personality", "loader"},
      {"--refuse-packet", "3"},    {"--pull-extra", "code6@1"},
      {"--pull-bad-crc", "0"},     {"--push-no-answer", "2-1"},
      {"--pull-order", "random"},  {"--expect", "/nonexistent/image.bin"},
      {"--port-loss", "boot"},     {"--port-back-ms", "soon"},
      {"--fault", "split"},        {"--fault", "repeat=x"},
      {"--first-answer-ms", "-1"}, {"--pull-end-after", "half"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args.back() : ""));
    Program sim(args);
    ASSERT_TRUE(sim.started());
    // No signal is sent here: the program has to end by itself and report the failure in its
    // status.
    EXPECT_NE(sim.Wait(5000), 0);
    EXPECT_EQ(ReadLine(sim.out(), 0), "");  // no port was announced
  }
}

}  // namespace
